#pragma once
// TDialogSettings ("Dialog Settings"): the program settings window with its one page
// "Token" (TFrameSettingsToken, empty). It stores nothing; OK and Cancel only close it.

#include <QDialog>

class QTabWidget;

class TFrameSettingsToken : public QWidget {
  Q_OBJECT

public:
  explicit TFrameSettingsToken(QWidget* owner);
  // Nothing to set up yet.
  void Init() {}
};

class TDialogSettings : public QDialog {
  Q_OBJECT

public:
  explicit TDialogSettings(QWidget* owner);

  QTabWidget* PageControl() const { return FPageControl; }
  TFrameSettingsToken* FrameSettingsToken() const { return FFrameToken; }

private:
  QTabWidget* FPageControl;
  TFrameSettingsToken* FFrameToken;
};
