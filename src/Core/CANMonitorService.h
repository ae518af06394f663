#pragma once
// The CAN monitor as lower code reaches it: the token page decodes a token's bytes as
// CAN frames in a monitor window that lives in the hardware library above it. The shell
// registers the monitor at start-up; until then opening one raises TError "The CAN
// monitor is not available here".

#include <string>

class QWidget;

class TCANMonitorService {
public:
  virtual ~TCANMonitorService() = default;
  // Opens a monitor window (not waiting) that takes its frames from the token.
  virtual void OpenToken(QWidget* owner, const std::string& token) = 0;
};

namespace Services {
TCANMonitorService& CANMonitor();
// Null restores the default; the caller keeps ownership.
void SetCANMonitor(TCANMonitorService* service);
}  // namespace Services
