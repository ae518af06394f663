#include "common/ControlImage.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

void SaveControlImage(const QImage& image) {
  const QString target = qEnvironmentVariable("VELA_SCREENSHOT");
  if (target.isEmpty()) return;
  QDir().mkpath(QFileInfo(target).path());
  EXPECT_TRUE(image.save(target)) << target.toStdString();
}
