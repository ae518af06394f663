#pragma once
// What the injector library needs of the windows above the targets layer: Lua console
// windows, the modal tree window and the open project's simulation flags. The shell
// registers an implementation at start-up; the headless default opens nothing and
// knows no project.

#include <QString>

#include <string>

class TFlags;
struct TFatTreeNode;

class TInjectorWindowService {
public:
  virtual ~TInjectorWindowService() = default;
  // Opens a Lua console window without blocking; returns a number that names it (0
  // when none was opened). Colours are 0x00BBGGRR values; 0 width or height is the
  // default size.
  virtual int OpenLuaConsole(const std::string& name, const std::string& source, int fontColor, int backColor,
                             int width, int height, const std::string& emulation);
  // Closes every open window whose caption is the name.
  virtual void CloseLuaConsole(const QString& name);
  // The tree in a modal window with the caption, every node expanded.
  virtual void ShowTree(const QString& caption, const TFatTreeNode& root);
  // The flags of the open project's simulation settings; null without a project.
  virtual TFlags* ProjectFlags();
};

namespace TargetsServices {
TInjectorWindowService& InjectorWindows();
// Registers an implementation; null restores the default. The caller keeps ownership.
void SetInjectorWindows(TInjectorWindowService* service);
}  // namespace TargetsServices
