// The Lua error dialog of a runtime error as a user sees it: the error page with its
// headline, message and hint, and the trace page. Run under Xvfb by the tests
// "DialogLuaError2_screenshot" and "DialogLuaError2Trace_screenshot".
#include "Dialogs/DialogLuaError.h"

#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "common/ControlImage.h"

#include <QImage>
#include <QPushButton>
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

// The error of an Upload whose model ended at its start, as the local target raises it:
// the model's message names its run folder (here below a runtime folder of 32
// characters) and the program that holds the port. The box wraps the long line and
// fits the screen with its Close button whole.
TEST(DialogLuaError2UploadScreenshot, AModelThatEndedAtItsStartWithALongFolderFitsTheScreen) {
  const std::string folder = "/run/user/1000/vela-0123456789ab/vela-target";
  TLua lua("TLuaInjector",
           "local function fail(reason)\n  error(reason, 0)\nend\n"
           "fail('model process 48213 ended at its start: Lua error in Model " + folder +
               ": The command loop cannot listen on 127.0.0.1 port 11111 (address already in use); the port is held "
               "by another account (uid 65534)')\n",
           TLua::MaskRestricted);
  std::optional<TLuaError> error;
  try {
    lua.Run(0);
  } catch (const TLuaError& e) {
    error = e;
  }
  ASSERT_TRUE(error);
  // The message as it was raised, without a place in the script.
  const std::string shown = LuaErrorShownMessage(*error);
  EXPECT_EQ(shown.rfind("model process 48213 ended at its start: Lua error in Model " + folder, 0), 0u) << shown;
  EXPECT_EQ(shown.find(" line "), std::string::npos) << shown;
  TDialogLuaError2 dialog(nullptr, *error);
  SaveControlImageOf(dialog);
  EXPECT_LE(dialog.frameGeometry().width(), 1280);
  const QPushButton* close = dialog.findChild<QPushButton*>(QStringLiteral("ButtonClose"));
  ASSERT_TRUE(close);
  EXPECT_GE(close->width(), close->sizeHint().width());
}

TEST(DialogLuaError2TraceScreenshot, TheTracePageIsSavedAsAPicture) {
  const auto error = RuntimeError();
  ASSERT_TRUE(error);
  TDialogLuaError2 dialog(nullptr, *error);
  dialog.PageControl()->setCurrentIndex(TDialogLuaError2::PageTrace);
  Save(dialog);
}

}  // namespace
