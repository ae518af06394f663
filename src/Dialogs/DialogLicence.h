#pragma once
// TDialogLicence ("vela Licence"): the licence notice. It states the program's licence
// (GPL-3.0-or-later), where the full terms are, and the user level the interface shows.
// It keeps the user-level object its creator passes, without owning it. "&Close" (also
// Escape and a click on the text) closes it with OK.
//
// GUI thread only.

#include <QDialog>

class QLabel;
class QPushButton;
class TLicence;

class TDialogLicence : public QDialog {
  Q_OBJECT

public:
  // seconds: how long the notice waits before it can be closed (0: at once).
  TDialogLicence(QWidget* owner, int seconds, TLicence& licence);

  QLabel* Label() const { return FLabel; }
  QPushButton* ButtonClose() const { return FButtonClose; }

  // A link of the text: opened by the desktop; a failure is shown as the program's error.
  void HTMLabelAnchorClick(const QString& anchor);

private:
  TLicence& FLicence;
  QLabel* FLabel;
  QPushButton* FButtonClose;
};
