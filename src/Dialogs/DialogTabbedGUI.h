#pragma once
// TDialogTabbedGUI ("Tabbed GUI"): the tabbed GUI of the open model in a window of its
// own, opened maximised, with the quick-start list beside the pages when the settings
// name an existing quick-start folder (section "QuickStart", key "Directory"). The
// caller sets the caption, shows the window modally only when the build succeeded
// (Built), and deletes it afterwards; the pages, the program and the timer go first.
//
// GUI thread only.

#include "Dialogs/FrameTabbedGUI.h"

#include <QDialog>

class TIniFile;

class TDialogTabbedGUI : public QDialog {
  Q_OBJECT

public:
  // Builds the frame on the host at once; settings may be null (no quick-start list).
  TDialogTabbedGUI(QWidget* owner, TFrameTabbedGUI::THost host, TIniFile* settings = nullptr);
  ~TDialogTabbedGUI() override;

  // False when the build failed: the window is not to be shown.
  bool Built() const { return FBuilt; }
  TFrameTabbedGUI* Frame() const { return FFrame; }

private:
  TFrameTabbedGUI* FFrame;
  bool FBuilt = false;
};
