#include "Frames/ValueBrowser.h"

#include "Core/Error.h"

#include <atomic>

namespace FramesServices {

namespace {
std::atomic<TValueBrowser> ValueBrowserSlot{nullptr};
}  // namespace

void SetValueBrowser(TValueBrowser browser) { ValueBrowserSlot.store(browser, std::memory_order_release); }

void ShowValueBrowser(QWidget* owner, TLua& lua, bool globals, const QString& find, int itemLimit, int depth) {
  const TValueBrowser browser = ValueBrowserSlot.load(std::memory_order_acquire);
  if (!browser) throw TError("Frames\\ValueBrowser", __LINE__, "The Lua value browser is not available in this build");
  browser(owner, lua, globals, find, itemLimit, depth);
}

}  // namespace FramesServices
