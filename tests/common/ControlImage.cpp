#include "common/ControlImage.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

void SaveControlImage(const QImage& image) {
  const QString target = qEnvironmentVariable("VELA_SCREENSHOT");
  if (target.isEmpty()) return;
  QDir().mkpath(QFileInfo(target).path());
  EXPECT_TRUE(image.save(target)) << target.toStdString();
}

void SaveControlImageOf(QWidget& window) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::qWait(50);  // a short settle for late paints before the picture
  const QImage image = window.grab().toImage();
  ASSERT_FALSE(image.isNull());
  SaveControlImage(image);
}
