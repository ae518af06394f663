#pragma once
// The pool's face to the libraries below: block functions (isCOMAvail, getCOMDevice) and
// the COM-port drop-down of script-built GUIs.

#include "Core/COMPortService.h"
#include "Model/LuaLibBlock.h"

class TCOMPool;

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

// Registers the program's pool with the libraries below (once per process).
void RegisterHardwareServices();

// One tick of the main window's timer: rebuilds the program's pool and its ".COM." tokens
// (in the program's token store, when there is one).
void RefreshCOMPool();
