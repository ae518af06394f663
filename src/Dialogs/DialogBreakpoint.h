#pragma once
// TDialogBreakpoint ("Breakpoint"): the small modal dialog a script's sys.breakpoint
// brings up. "&Continue" (Return) lets the script go on; "&Stop" (Escape, also the close
// box) stops the run; "List browser..." first opens the thread browser, after which the
// dialog stays open. The dialog names the place where the script stopped (source and
// line of the calling script, as the message carries them).
//
// GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;

class TDialogBreakpoint : public QDialog {
  Q_OBJECT

public:
  // Modal results.
  enum : int { Continue = 1, Stop = 2 };

  explicit TDialogBreakpoint(QWidget* owner, const QString& place = QString());

  void ButtonContinueClick();
  void ButtonStopClick();
  void ButtonListBrowserClick();

  QPushButton* ButtonContinue() const { return FButtonContinue; }
  QPushButton* ButtonStop() const { return FButtonStop; }
  QPushButton* ButtonListBrowser() const { return FButtonListBrowser; }
  QLabel* LabelPlace() const { return FLabelPlace; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QPushButton* FButtonListBrowser;
  QPushButton* FButtonStop;
  QPushButton* FButtonContinue;
  QLabel* FLabelPlace;
};
