// Control images of two panels of the main window: the name pool and the run files.
#include "Core/NamePool.h"
#include "Frames/FrameModelStructure.h"
#include "Frames/FrameRunFiles.h"
#include "common/ControlImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(FrameNamePoolScreenshot, ThePoolsNamesAfterRefresh) {
  TNamePool pool;
  // The pool is a local reached through a global pointer, so the test sets the pointer back to
  // null before the pool goes out of scope.
  SetNamePool(&pool);
  for (const char* name : {"gain", "integrator", "source", "sink", "chart", "controller"}) pool.Add(name);
  TFrameNamePool frame;
  frame.resize(260, 320);
  frame.ButtonRefreshClick();
  SaveControlImageOf(frame);
  SetNamePool(nullptr);
}

TEST(FrameRunFilesScreenshot, ARunFolderWithItsFiles) {
  QTemporaryDir temp;
  const QString run = temp.filePath(QStringLiteral("Run"));
  // QFile::open creates no folders, so Run and Modules must exist before the loop; mkpath makes
  // both at once.
  ASSERT_TRUE(QDir().mkpath(run + QStringLiteral("/Modules")));
  for (const char* name : {"Run.lua", "Model.lua", "Tokens.json", "Modules/Chart.lua"}) {
    QFile file(run + QLatin1Char('/') + QString::fromUtf8(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-- generated\n");
  }
  TFrameRunFiles frame;
  frame.resize(260, 360);
  // The folder is handed over only after the loop, when each QFile has been closed by its
  // destructor and its content is on disk.
  frame.SetDirectory(run);
  SaveControlImageOf(frame);
}

}  // namespace
