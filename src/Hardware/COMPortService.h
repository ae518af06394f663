#pragma once
// The pool's face to the libraries below: block functions (isCOMAvail, getCOMDevice) and
// the COM-port drop-down of script-built GUIs.

#include "Core/COMPortService.h"
#include "Model/LuaLibBlock.h"

#include <string>
#include <vector>

class TCOMPool;
class TIniFile;

class TCOMPortServiceHardware : public TComPortService, public TCOMPortListService {
public:
  // pool: null for the program's pool.
  explicit TCOMPortServiceHardware(TCOMPool* pool = nullptr);

  bool IsAvailable(int port) override;
  std::string GetDevice(int port) override;
  void FillComboBox(QComboBox& box, const QString& mask) override;

private:
  TCOMPool& FPool;
};

// Registers the program's pool and the CAN monitor with the libraries below (once per
// process).
void RegisterHardwareServices();

// The user-named devices from the settings: section "COMPool", key "Device" followed by i
// (1 to 127) holds the path that gets port 128 + i; a missing or empty key leaves its
// port unused, so the other devices keep their numbers.
std::vector<std::string> COMPoolUserDevices(const TIniFile& settings);
// Hands them to the program's pool.
void LoadCOMPoolSettings(const TIniFile& settings);

// One tick of the main window's timer: rebuilds the program's pool and its ".COM." tokens
// (in the program's token store, when there is one).
void RefreshCOMPool();
