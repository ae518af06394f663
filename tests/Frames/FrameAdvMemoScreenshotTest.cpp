// The code editor as a user sees it: coloured Lua, a long bracket tinted and folded, a
// bookmark, and a syntax error marked by the live check. Run under Xvfb by the test
// "FrameAdvMemo_screenshot"; offscreen it still checks that the frame paints.
#include "Frames/FrameAdvMemo.h"

#include "common/ControlImage.h"

#include <Qsci/qsciscintilla.h>

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(FrameAdvMemoScreenshot, TheEditorIsSavedAsAPicture) {
  TFrameAdvMemo memo(nullptr);
  memo.resize(720, 420);
  memo.SetSource(
      "-- Gain block: scales its input\n"
      "local gain = 2.5\n"
      "\n"
      "function block.init()\n"
      "  block.help = [[\n"
      "Multiplies the input by the gain.\n"
      "Set the gain in the parameters.\n"
      "]]\n"
      "end\n"
      "\n"
      "function block.step(u)\n"
      "  local y = u * gain\n"
      "  if y > 10 then y = = 10 end\n"
      "  print(string.format(\"y = %g\", y))\n"
      "  return y\n"
      "end\n");
  memo.SetCursor(10, 0);
  memo.ToggleBookmark(1);
  memo.LiveCheck();
  ASSERT_EQ(memo.ErrorLine(), 13);
  memo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
  QTest::qWait(100);  // a short settle for late paints before the picture
  const QImage image = memo.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
