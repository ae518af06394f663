// The Lua console as a user sees it: the output of its script in the terminal view,
// with colours, the send line and buttons, and the state line. Run under Xvfb by the
// test "DialogLuaConsole_screenshot".
#include "Dialogs/DialogLuaConsole.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Frames/FrameVT100.h"
#include "common/ControlImage.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(DialogLuaConsoleScreenshot, TheConsoleIsSavedAsAPicture) {
  GetUsul().SettingsFile().EraseSection(QStringLiteral("LuaConsole.Target_console"));
  TDialogLuaConsole dialog(nullptr, "Target console",
                           "print('Connecting to 192.168.0.10 ...')\n"
                           "print('\\27[32mconnected\\27[0m')\n"
                           "for i = 1, 3 do\n"
                           "  print(string.format('step %d: \\27[1;33m%5.2f\\27[0m V', i, i * 1.25))\n"
                           "end\n"
                           "print('\\27[31merror: pin 7 is an input\\27[0m')\n"
                           "print('done')\n",
                           0, 0xFFFFFF, 0, 0, "");
  dialog.EditSend()->setText(QStringLiteral("dofile('startup.lua')"));
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.FrameVT100()->LineCount() >= 7; }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.EditState()->text().endsWith(QStringLiteral("finished")); }, 10000));
  QTest::qWait(200);  // a short settle for late paints before the picture
  const QImage image = dialog.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
  dialog.setAttribute(Qt::WA_DeleteOnClose, false);
  GetUsul().SettingsFile().EraseSection(QStringLiteral("LuaConsole.Target_console"));
}

}  // namespace
