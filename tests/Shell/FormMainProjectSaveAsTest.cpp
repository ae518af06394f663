// Save as right after a change, on a level large enough that its backups rotate on the
// backup thread, which moves slowly as on a slow disk: the copy waits for that work, so
// that it holds every block file and every backup byte for byte, and the copy is the open
// project afterwards.
#include "Avatar/Avatar.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/BlockPaste.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/NamePool.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Dialogs/DialogNewProject.h"
#include "Model/Main.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "SampleWindow.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr int Blocks = 1000;
constexpr int Count = 10;  // numbered backups per block file

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every file below the folder (hidden ones and backups too) by its path relative to it.
std::map<QString, QByteArray> FilesBelow(const QString& folder) {
  std::map<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(folder).relativeFilePath(path)] = ReadBytes(path);
  }
  return files;
}

std::atomic<std::thread::id> GuiThread;
std::atomic<int> SlowMoves{0};

// The backup thread's moves take their time, as on a slow disk; the save itself (on the
// GUI thread) goes at its own pace.
int SlowBackupThread(TSaveStep step) {
  if (step == TSaveStep::BackupMove && std::this_thread::get_id() != GuiThread.load()) {
    ++SlowMoves;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return 0;
}

class FormMainProjectSaveAs : public TSampleWindowSuite {
protected:
  // The sample in the window, its sub-system level grown to Blocks gain blocks, saved
  // once; every block file then gets a full set of numbered backups.
  void SetUp() override {
    PrepareSample(4);
    if (HasFatalFailure()) return;
    CreateWindow();
    TProject* project = Window->MainModel().Project();
    ASSERT_NE(project, nullptr);
    auto* top = dynamic_cast<TBlockShowSubSystem*>(project->GetModel()->GetBlockPool()->FindByName("ShowSubSystem"));
    ASSERT_NE(top, nullptr);
    Level = top->GetNestedBlockPool();
    TBlock* gain = Level->FindByName("gain");
    ASSERT_NE(gain, nullptr);
    for (int i = Level->Count(); i < Blocks; ++i) {
      std::unique_ptr<TBlock> copy = CloneBlock(*gain, GetNamePool().MakeUnique("g"), TUUID());
      copy->RenewPinUUIDs();
      const int x = 20 + (i % 40) * 60, y = 140 + (i / 40) * 60;
      top->GetAvatarPool()->Add(new TAvatar(TRect{x, y, x + 51, y + 51}, copy->GetUUID()));
      Level->Add(std::move(copy));
    }
    Window->MainModel().SetProjectModified(true);
    Window->SaveProject();
    WaitForBackups();
    ASSERT_FALSE(Window->MainModel().IsProjectModified());
    LevelFolder = Project + QStringLiteral("/.ShowSubSystem--ShowSubSystem");
    const QDir level(LevelFolder);
    const QStringList blockFiles = level.entryList(QStringList{QStringLiteral("*--*")}, QDir::Files);
    ASSERT_GE(blockFiles.size(), Blocks);
    ASSERT_TRUE(QDir().mkpath(LevelFolder + QStringLiteral("/.backup")));
    for (const QString& name : blockFiles)
      for (int n = 1; n <= Count; ++n) {
        const QString backup =
            LevelFolder + QStringLiteral("/.backup/%1.~%2").arg(name).arg(n, 3, 10, QLatin1Char('0'));
        ASSERT_TRUE(WriteBytes(backup, QStringLiteral("version %1 of %2\n").arg(Count + 1 - n).arg(name).toUtf8()));
      }
  }

  void TearDown() override {
    SetSaveFault(nullptr);
    TSampleWindowSuite::TearDown();
  }

  TBlockPool* Level = nullptr;
  QString LevelFolder;
};

TEST_F(FormMainProjectSaveAs, RightAfterAChangeCopiesEveryBlockFileAndBackupWhileTheBackupThreadIsSlow) {
  for (int i = 0; i < Level->Count(); ++i)
    if (Level->Get(i)->Outputs().Count() > 0)
      Level->Get(i)->Outputs().GetPin(0)->SetSignal("changed" + std::to_string(i), 0);
  Window->Main()->GetProject().GetSettings().EndTimeS += 1;  // the project file changes too
  Window->MainModel().SetProjectModified(true);

  Answerer.reset();
  QStringList shown;
  Answerer = std::make_unique<TScopedModalAnswerer>([&](QDialog& dialog) {
    shown << dialog.windowTitle();
    if (auto* d = qobject_cast<TDialogNewProject*>(&dialog))
      d->ButtonOk()->click();
    else
      dialog.reject();
    return true;
  });
  GuiThread = std::this_thread::get_id();
  SetSaveFault(&SlowBackupThread);
  Window->MenuAction(QStringLiteral("MenuItemProjectSaveAs"))->trigger();
  WaitForBackups();
  SetSaveFault(nullptr);
  // The save left the level's rotation to the backup thread, as the test means it to.
  EXPECT_GT(SlowMoves.load(), Blocks);

  const QString copy = Folder.filePath(QStringLiteral("FirstRun 1"));
  EXPECT_EQ(shown.join(", ").toStdString(), "Save project as") << "no error";
  EXPECT_EQ(QDir::cleanPath(Window->MainModel().ProjectDirectory()).toStdString(), QDir::cleanPath(copy).toStdString());
  EXPECT_FALSE(Window->MainModel().IsProjectModified());

  // The original as the save and its backups left it, against the copy.
  const std::map<QString, QByteArray> original = FilesBelow(Project);
  const std::map<QString, QByteArray> copied = FilesBelow(copy);
  int blockFiles = 0, backups = 0, missing = 0, different = 0;
  for (const auto& [name, bytes] : original) {
    if (!name.startsWith(QStringLiteral(".ShowSubSystem--ShowSubSystem/"))) continue;
    // The backups' lock file is no part of a copy.
    if (name.endsWith(QStringLiteral("/.backup/.lock"))) continue;
    if (name.contains(QStringLiteral("/.backup/")))
      ++backups;
    else
      ++blockFiles;
    const auto it = copied.find(name);
    if (it == copied.end()) {
      if (++missing <= 10) ADD_FAILURE() << name.toStdString() << " is missing in the copy";
    } else if (it->second != bytes) {
      if (++different <= 10) ADD_FAILURE() << name.toStdString() << " differs in the copy";
    }
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(different, 0);
  EXPECT_GE(blockFiles, Blocks);
  EXPECT_GE(backups, Blocks * Count);
  // The copy holds nothing of the level that the original lacks (no half-moved backup).
  for (const auto& [name, bytes] : copied) {
    if (name.startsWith(QStringLiteral(".ShowSubSystem--ShowSubSystem/")))
      EXPECT_TRUE(original.count(name)) << name.toStdString() << " is in the copy only";
  }
  for (const char* file : {"Project.vela", "ShowSubSystem--ShowSubSystem", ".backup/Project.vela.~001"})
    EXPECT_EQ(copied.count(QString::fromLatin1(file)), 1u) << file;
}

}  // namespace
