/*
 * Connects the COM pool and the CAN monitor window to the service interfaces of the libraries.
 * Registration hands out pointers to the service objects, whose port queries go straight to the
 * pool. The settings supply only the pool's user paths; RefreshCOMPool rebuilds the table before
 * copying it into the tokens.
 */
#include "Hardware/COMPortService.h"

#include "Core/IniFile.h"
#include "Core/Tokens.h"
#include "Core/CANMonitorService.h"
#include "Hardware/COMPool.h"
#include "Hardware/DialogCANMonitor.h"
#include "Hardware/DialogSelectCOM.h"

TCOMPortServiceHardware::TCOMPortServiceHardware(TCOMPool* pool) : FPool(pool ? *pool : TCOMPool::Instance()) {}

bool TCOMPortServiceHardware::IsAvailable(int port) { return FPool.IsAvailable(port); }

std::string TCOMPortServiceHardware::GetDevice(int port) { return FPool.GetDevice(port); }

void TCOMPortServiceHardware::FillComboBox(QComboBox& box, const QString& mask) { FillCOMComboBox(box, mask, FPool); }

namespace {

// The token page's "CAN..." entry: a monitor window on the token.
class TCANMonitorServiceHardware : public TCANMonitorService {
public:
  void OpenToken(QWidget* owner, const std::string& token) override {
    // The dialog sets itself to be deleted on close, so no pointer is kept here.
    auto* window = new TDialogCANMonitor(owner, token);
    window->show();
  }
};

}  // namespace

void RegisterHardwareServices() {
  // Static because the registered pointers must stay valid after this function returns.
  static TCOMPortServiceHardware service;
  BlockScript::SetComPorts(&service);
  Services::SetCOMPorts(&service);
  static TCANMonitorServiceHardware canMonitor;
  Services::SetCANMonitor(&canMonitor);
}

void RefreshCOMPool() {
  TCOMPool& pool = TCOMPool::Instance();
  pool.Refresh();
  if (TTokens* tokens = ProgramTokens()) pool.UpdateTokens(*tokens);
}

std::vector<std::string> COMPoolUserDevices(const TIniFile& settings) {
  std::vector<std::string> paths;
  int last = 0;
  for (int i = 1; i <= TCOMPool::MaxUserDevices; ++i) {
    const QString path =
        settings.ReadString(QStringLiteral("COMPool"), QStringLiteral("Device%1").arg(i), QString()).trimmed();
    paths.push_back(path.toStdString());
    if (!path.isEmpty()) last = i;
  }
  // Trailing empty entries are cut but inner ones kept: with only Device3 set the list has three
  // entries, and that path lands on port 131.
  paths.resize(last);
  return paths;
}

void LoadCOMPoolSettings(const TIniFile& settings) { TCOMPool::Instance().SetUserDevices(COMPoolUserDevices(settings)); }
