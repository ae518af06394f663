#pragma once
// TDialogBarTest: a developer's window that shows the stacked bars as they look. Each
// button adds one bar to the window's bar container: three HTML information bars that
// number themselves, a separator, a progress bar and an animated one. The three numbers
// count for the whole run of the program, not per window: the next window goes on where
// the last one ended. The main window opens it modally (a double click on the empty
// panel of the simulation button bar).
//
// GUI thread only.

#include <QDialog>

class QPushButton;
class TFrameBarContainer;

class TDialogBarTest : public QDialog {
  Q_OBJECT

public:
  explicit TDialogBarTest(QWidget* owner);

  TFrameBarContainer* FrameBarContainer() const { return FContainer; }
  QPushButton* Button(int number) const;
  // The numbers the next bar of each HTML button shows (from 1).
  static int Counter(int index);

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();

private:
  TFrameBarContainer* FContainer = nullptr;
};
