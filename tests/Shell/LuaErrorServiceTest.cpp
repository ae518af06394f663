// While the shell's services are registered, a Lua error goes to the Lua error dialog
// (answered here by the test); on a platform without a screen and without an answerer
// it goes to standard error, so that nothing waits for a window nobody can close.
#include "Shell/ShellServices.h"

#include "Core/Usul.h"
#include "Dialogs/DialogLuaError.h"
#include "Frames/FrameConsole.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Base/ModalAnswerer.h"

#include <QDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(LuaErrorService, ALuaErrorOpensTheLuaErrorDialogWhileTheShellIsRegistered) {
  QTemporaryDir temp;
  TUsul usul(temp.filePath("vela"), temp.filePath("user"), temp.filePath("docs"));
  SetUsul(&usul);
  TLua lua("Test", "error('broken')", TLua::MaskRestricted);
  std::optional<TLuaError> error;
  try {
    lua.Run(0);
  } catch (const TLuaError& e) {
    error = e;
  }
  ASSERT_TRUE(error);
  TFrameConsole console;
  {
    auto services = RegisterShellServices(console);
    QString shown;
    {
      TScopedModalAnswerer answerer([&](QDialog& dialog) {
        shown = dialog.objectName();
        return true;
      });
      ShowLuaError(*error);
    }
    EXPECT_EQ(shown, "DialogLuaError2");
    // Offscreen and unanswered: not shown, nothing waits.
    testing::internal::CaptureStderr();
    ShowLuaError(*error);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("broken"), std::string::npos);
  }
  SetUsul(nullptr);
}

}  // namespace
