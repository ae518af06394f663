/*
 * Passes requests for the Lua value browser to the registered service, or to a default that raises
 * TError when there is none.
 */
#include "Frames/ValueBrowser.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"

namespace {

class THeadlessValueBrowser final : public TValueBrowserService {
public:
  void Show(QWidget*, TLua&, bool, const QString&, int, int) override {
    throw TError("Frames\\ValueBrowser", __LINE__, "The Lua value browser is not available here");
  }
};

TServiceSlot<TValueBrowserService, THeadlessValueBrowser> ValueBrowserSlot;

}  // namespace

namespace FramesServices {

TValueBrowserService& ValueBrowser() { return ValueBrowserSlot.Get(); }
void SetValueBrowser(TValueBrowserService* service) { ValueBrowserSlot.Set(service); }

// Fetches the service anew on each call, so a change made by SetValueBrowser applies from the next
// call.
void ShowValueBrowser(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) {
  ValueBrowser().Show(owner, lua, globals, find, itemLimit, depth);
}

}  // namespace FramesServices
