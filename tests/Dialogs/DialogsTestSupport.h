#pragma once
// Recording error displays for the dialog tests: the first line of each TError shown,
// and the Lua errors.

#include "Core/Error.h"
#include "Core/Services.h"
#include "Lua/LuaError.h"

#include <string>
#include <vector>

class TRecordingErrors : public TErrorDisplayService, public TLuaErrorDisplayService {
public:
  TRecordingErrors() {
    Services::SetErrorDisplay(this);
    LuaServices::SetLuaErrorDisplay(this);
  }
  ~TRecordingErrors() override {
    Services::SetErrorDisplay(nullptr);
    LuaServices::SetLuaErrorDisplay(nullptr);
  }
  void ShowError(const TError& error) override {
    Messages.push_back(error.Lines().empty() ? "" : error.Lines()[0]);
    All.push_back(error.Lines());
  }
  void ShowLuaTextError(const QString&, const std::string&, const QString&, const std::string&) override {}
  void ShowLuaError(const TLuaError& error) override {
    Messages.push_back("<lua error>");
    LuaMessages.push_back(error.Message());
  }
  std::vector<std::string> Messages;
  // The messages of the Lua errors shown.
  std::vector<std::string> LuaMessages;
  std::vector<std::vector<std::string>> All;
};
