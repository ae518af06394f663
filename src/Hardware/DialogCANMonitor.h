#pragma once
// TDialogCANMonitor: the window "CAN Monitor", one TFrameCANMonitor filling it, on a
// board's UDP port (51161 + board) or on a token. Shown without waiting; several may be
// open at once. Closing stops reception, detaches the pages and deletes the window, so
// that its recorder's memory is returned.
//
// GUI thread only.

#include <QDialog>

#include <string>

class TFrameCANMonitor;

class TDialogCANMonitor : public QDialog {
  Q_OBJECT

public:
  // A monitor of the token's frames.
  TDialogCANMonitor(QWidget* owner, const std::string& token);
  // A monitor of board 0 to 9.
  static TDialogCANMonitor* CreateNew(QWidget* owner, int board);

  int Board() const { return FBoard; }
  const std::string& Token() const { return FToken; }
  TFrameCANMonitor* Frame() const { return FFrame; }

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  TDialogCANMonitor(QWidget* owner, int board, const std::string& token);
  void FormCreate();

  int FBoard = 0;
  std::string FToken;
  TFrameCANMonitor* FFrame = nullptr;
};

// Makes and shows a board's monitor (the main menu's "DIVEza <n>" entries).
TDialogCANMonitor* ShowCANMonitorBoard(QWidget* owner, int board);
