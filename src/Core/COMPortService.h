#pragma once
// The COM-port pool as lower code reaches it: the COM-port drop-down of script-built GUIs
// lives below the hardware library that keeps the pool. The shell registers the pool at
// start-up; until then the drop-down lists no ports.

class QComboBox;
class QString;

class TCOMPortListService {
public:
  virtual ~TCOMPortListService() = default;
  // Replaces the drop-down's items with "COM<n>" for each available port whose device
  // path the mask selects (wildcards ? and *, no case; empty lists all); the edit text
  // is kept.
  virtual void FillComboBox(QComboBox& box, const QString& mask) = 0;
};

namespace Services {
TCOMPortListService& COMPorts();
// Null restores the default; the caller keeps ownership.
void SetCOMPorts(TCOMPortListService* service);
}  // namespace Services
