// The COM port selection window as a user sees it: three ports of a fake device folder,
// the first selected. Run under Xvfb by the test "DialogSelectCOM_screenshot"; offscreen
// it still checks that the window paints.
#include "Hardware/COMPool.h"
#include "Hardware/DialogSelectCOM.h"

#include "common/ControlImage.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(DialogSelectCOMScreenshot, TheSelectionWindowIsSavedAsAPicture) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QDir(root.path()).mkpath(QStringLiteral("dev"));
  const std::string dev = (root.path() + "/dev").toStdString();
  for (const char* name : {"ttyUSB0", "ttyUSB1", "ttyACM0"}) std::ofstream(dev + "/" + name) << "";
  TCOMPool pool;
  pool.SetFolders(dev, dev + "/nosys");
  pool.Refresh();

  TDialogSelectCOM dialog(nullptr, QString(), &pool);
  ASSERT_EQ(dialog.Entries().size(), 3u);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::qWait(100);  // a short settle for late paints before the picture
  const QImage image = dialog.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}

}  // namespace
