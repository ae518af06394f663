#pragma once
// The window of a save that waits for another vela's save of the same folder. The backups
// of a folder are saved by one process at a time; a save that finds another one at work
// there waits (at most a minute). A short wait shows nothing; from half a second on, a
// small window names the folder and the other process (and says where that process's save
// waits for its user to answer a question) and offers to give the save up.
// Given up, the save stops as any failed save does ("Nothing was saved"), so nothing is
// lost either way. The shell registers it as the save-wait service at start-up.
//
// GUI thread only: a save on another thread waits without a window, as in a headless run.

#include "Core/Services.h"

#include <QPointer>

#include <chrono>

class QDialog;
class QLabel;

class TSaveWait final : public TSaveWaitService {
public:
  // How long a wait goes without a window.
  static constexpr std::chrono::milliseconds ShowAfter{500};
  // The window's object name (for tests and style sheets).
  static constexpr const char* WindowName = "SaveWaitDialog";

  TSaveWait();
  ~TSaveWait() override;
  TSaveWait(const TSaveWait&) = delete;
  TSaveWait& operator=(const TSaveWait&) = delete;

  bool Waiting(const QString& folder, const QString& holder, bool holderAsksUser,
               std::chrono::milliseconds waited) override;
  void WaitEnded() override;

  // The window while it shows, else null.
  QDialog* Window() const { return FWindow; }

private:
  QPointer<QDialog> FWindow;
  QPointer<QLabel> FText;
  bool FGivenUp = false;
  long long FSecondsShown = -1;
  bool FAskingShown = false;
};
