#pragma once
// TScopedEnvironment: variables of the process's environment set or unset for the
// object's lifetime (a model process that starts from it, a home that is not there); each
// variable is back as it was when the object goes.
#include <QByteArray>
#include <QtGlobal>

#include <map>
#include <string>
#include <utility>

class TScopedEnvironment {
public:
  void Set(const char* name, const QByteArray& value) {
    Save(name);
    qputenv(name, value);
  }
  void Unset(const char* name) {
    Save(name);
    qunsetenv(name);
  }
  ~TScopedEnvironment() {
    for (const auto& [name, saved] : FSaved) {
      if (saved.first)
        qputenv(name.c_str(), saved.second);
      else
        qunsetenv(name.c_str());
    }
  }

private:
  void Save(const char* name) {
    if (!FSaved.count(name)) FSaved[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
  }

  std::map<std::string, std::pair<bool, QByteArray>> FSaved;
};
