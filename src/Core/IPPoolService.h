#pragma once
// The IP pool as lower code reaches it: the script-built GUI's address control and its
// script functions (ipPoolAdd, ipPoolWrite) live below the library that keeps the pool.
// The shell registers the pool's implementation at start-up; until then every call
// raises TError "The IP pool is not available here".

#include <string>

class QComboBox;
class QString;
class QWidget;

class TIPPoolService {
public:
  virtual ~TIPPoolService() = default;
  // Adds the address (when it is an IPv4 address) under the group.
  virtual void Add(const std::string& address, const std::string& group) = 0;
  // Writes a free value of the address (when it is an IPv4 address).
  virtual void Write(const std::string& address, const std::string& key, const std::string& value) = 0;
  // Fills the address control's drop-down with the pooled addresses that the mask
  // (wildcards ? and *, no case) selects; an empty mask lists all.
  virtual void FillComboBox(QComboBox& box, const QString& mask) = 0;
  // The IP pool window in select mode; true with the chosen address when it closed
  // with OK.
  virtual bool SelectAddress(QWidget* parent, QString& address) = 0;
};

namespace Services {
TIPPoolService& IPPool();
// Null restores the default; the caller keeps ownership.
void SetIPPool(TIPPoolService* service);
}  // namespace Services
