#pragma once
// The Lua value browser as the frames reach it: the dialog lives above them, so the
// shell registers the service that opens it. Headless (nothing registered) opening it
// raises TError "The Lua value browser is not available here".
//
// GUI thread only.

class QString;
class QWidget;
class TLua;

class TValueBrowserService {
public:
  virtual ~TValueBrowserService() = default;
  // Opens the value browser modally over a state that the caller owns and does not run
  // meanwhile: the value on top of its stack, or its global table when globals is set;
  // the find text, the entries shown per table and the depth.
  virtual void Show(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) = 0;
};

namespace FramesServices {

TValueBrowserService& ValueBrowser();
// Registers an implementation (null: the headless default); the caller keeps ownership.
void SetValueBrowser(TValueBrowserService* service);
// ValueBrowser().Show.
void ShowValueBrowser(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth);

}  // namespace FramesServices
