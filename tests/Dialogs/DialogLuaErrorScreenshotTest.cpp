// The Lua error dialog of a runtime error as a user sees it: the error page with its
// headline, message and hint, and the trace page. Run under Xvfb by the tests
// "DialogLuaError2_screenshot" and "DialogLuaError2Trace_screenshot".
#include "Dialogs/DialogLuaError.h"

#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "common/ControlImage.h"

#include <QImage>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

std::optional<TLuaError> RuntimeError() {
  TLua lua("Gain", "local gain = 2\nlocal function step(u)\n  return u * gain + offset.value\nend\nstep(1)\n",
           TLua::MaskRestricted);
  try {
    lua.Run(0);
  } catch (const TLuaError& e) {
    return e;
  }
  return std::nullopt;
}

void Save(TDialogLuaError2& dialog) {
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(100);  // a short settle for late paints before the picture
  const QImage image = dialog.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

TEST(DialogLuaError2Screenshot, TheErrorPageIsSavedAsAPicture) {
  const auto error = RuntimeError();
  ASSERT_TRUE(error);
  TDialogLuaError2 dialog(nullptr, *error);
  Save(dialog);
}

TEST(DialogLuaError2TraceScreenshot, TheTracePageIsSavedAsAPicture) {
  const auto error = RuntimeError();
  ASSERT_TRUE(error);
  TDialogLuaError2 dialog(nullptr, *error);
  dialog.PageControl()->setCurrentIndex(TDialogLuaError2::PageTrace);
  Save(dialog);
}

}  // namespace
