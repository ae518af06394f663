// Ctrl+S in the main window on a level large enough that its backups rotate on the
// backup thread: every block file is whole and new, each keeps the versions before it
// as its numbered backups (a save right behind another waits for the first one's
// rotation), no temporary or pending copy is left over, and a save with nothing changed
// writes nothing at all.
#include "Avatar/Avatar.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Forms/BlockPaste.h"
#include "Blocks/ShowSubSystem.h"
#include "Core/NamePool.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Model/Model.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "SampleWindow.h"
#include "Shell/FormMain.h"
#include "Shell/MainModel.h"

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include <sys/stat.h>

namespace {

constexpr int Blocks = 40;

QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SaveShortcut : public TSampleWindowSuite {
protected:
  // The sample in the window, its sub-system level grown to Blocks gain blocks chained
  // by signals, shown and active so that the key reaches the window's shortcut.
  void SetUp() override {
    PrepareSample(4);
    if (HasFatalFailure()) return;
    CreateWindow();
    TProject* project = Window->MainModel().Project();
    ASSERT_NE(project, nullptr);
    Top = dynamic_cast<TBlockShowSubSystem*>(project->GetModel()->GetBlockPool()->FindByName("ShowSubSystem"));
    ASSERT_NE(Top, nullptr);
    Level = Top->GetNestedBlockPool();
    TBlock* gain = Level->FindByName("gain");
    ASSERT_NE(gain, nullptr);
    for (int i = Level->Count(); i < Blocks; ++i) {
      std::unique_ptr<TBlock> copy = CloneBlock(*gain, GetNamePool().MakeUnique("g"), TUUID());
      copy->RenewPinUUIDs();
      const int x = 20 + (i % 10) * 60, y = 140 + (i / 10) * 60;
      Top->GetAvatarPool()->Add(new TAvatar(TRect{x, y, x + 51, y + 51}, copy->GetUUID()));
      Level->Add(std::move(copy));
    }
    Window->show();
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    Saves = 0;
    QObject::connect(Window->MenuAction(QStringLiteral("MenuItemProjectSave")), &QAction::triggered, Window.get(),
                     [this] { ++Saves; });
  }

  void PressCtrlS() {
    const int before = Saves;
    QTest::keyClick(Window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(Saves, before + 1) << "Ctrl+S saved the project";
  }

  // Every block of the level that has an output gets a new signal name there.
  void ChangeEveryBlock(int round) {
    for (int i = 0; i < Level->Count(); ++i)
      if (Level->Get(i)->Outputs().Count() > 0)
        Level->Get(i)->Outputs().GetPin(0)->SetSignal("r" + std::to_string(round) + "s" + std::to_string(i), 0);
  }

  QString FileOf(TBlock* block) const {
    return Project + QStringLiteral("/.ShowSubSystem--ShowSubSystem/") +
           QString::fromStdString(block->GetClassName() + "--" + block->GetName());
  }
  QString BackupOf(TBlock* block, int number) const {
    return Project + QStringLiteral("/.ShowSubSystem--ShowSubSystem/.backup/") +
           QString::fromStdString(block->GetClassName() + "--" + block->GetName()) +
           QStringLiteral(".~%1").arg(number, 3, 10, QLatin1Char('0'));
  }

  // Every file of the project, hidden ones and backups too: inode, size and the time of
  // the last change to the nanosecond.
  std::map<QString, std::tuple<ino_t, qint64, long long>> Snapshot() const {
    std::map<QString, std::tuple<ino_t, qint64, long long>> files;
    QDirIterator it(Project, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      struct stat st {};
      if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
      files[path] = {st.st_ino, qint64(st.st_size), st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    }
    return files;
  }

  TBlockShowSubSystem* Top = nullptr;
  TBlockPool* Level = nullptr;
  int Saves = 0;
};

TEST_F(SaveShortcut, EveryBlockChangedTwiceKeepsWholeFilesAndTheirBackupsInOrder) {
  ASSERT_GE(Level->Count(), Blocks);
  PressCtrlS();
  if (HasFatalFailure()) return;
  std::map<TBlock*, QByteArray> first, second;
  for (int i = 0; i < Level->Count(); ++i) first[Level->Get(i)] = ReadBytes(FileOf(Level->Get(i)));

  ChangeEveryBlock(1);
  PressCtrlS();
  if (HasFatalFailure()) return;
  for (int i = 0; i < Level->Count(); ++i) second[Level->Get(i)] = ReadBytes(FileOf(Level->Get(i)));
  // Right behind it, before anything waited for the first save's backups.
  ChangeEveryBlock(2);
  PressCtrlS();
  if (HasFatalFailure()) return;
  WaitForBackups();

  int changed = 0;
  for (int i = 0; i < Level->Count(); ++i) {
    TBlock* block = Level->Get(i);
    SCOPED_TRACE(block->GetName());
    const TBlock::TFileText text = block->FileText();
    const QByteArray now = ReadBytes(FileOf(block));
    // Whole: exactly the text the block writes, nothing cut off.
    EXPECT_EQ(now.toStdString(), text.Bytes);
    if (second[block] == now) continue;  // a block without an output did not change
    ++changed;
    EXPECT_EQ(ReadBytes(BackupOf(block, 1)), second[block]);
    EXPECT_EQ(ReadBytes(BackupOf(block, 2)), first[block]);
    EXPECT_FALSE(QFile::exists(BackupOf(block, 3))) << "three saves make two backups of a new block";
  }
  EXPECT_GE(changed, Blocks - 2);
  QDirIterator it(Project, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString name = it.next();
    EXPECT_FALSE(name.contains(QStringLiteral(".tmp-")) || name.endsWith(QStringLiteral(".~new")))
        << name.toStdString() << " was left behind";
  }
}

TEST_F(SaveShortcut, NothingChangedWritesNothing) {
  ChangeEveryBlock(1);
  PressCtrlS();
  if (HasFatalFailure()) return;
  ChangeEveryBlock(2);
  PressCtrlS();
  if (HasFatalFailure()) return;
  WaitForBackups();
  ASSERT_FALSE(Window->MainModel().IsProjectModified());
  const auto before = Snapshot();
  ASSERT_GT(before.size(), std::size_t(2 * Blocks));
  // A file's time moves on only where the clock has moved on.
  QTest::qWait(20);

  PressCtrlS();
  if (HasFatalFailure()) return;
  WaitForBackups();
  const auto after = Snapshot();
  EXPECT_EQ(before.size(), after.size());
  for (const auto& [path, look] : before) {
    const auto it = after.find(path);
    ASSERT_NE(it, after.end()) << path.toStdString() << " is gone";
    // The project file's time is renewed in place (the recent projects tell its age): the
    // same file with the same size.
    if (path == Project + QStringLiteral("/Project.vela")) {
      EXPECT_EQ(std::get<0>(it->second), std::get<0>(look)) << "the project file was replaced";
      EXPECT_EQ(std::get<1>(it->second), std::get<1>(look)) << "the project file was written";
      EXPECT_GT(std::get<2>(it->second), std::get<2>(look)) << "the project file's time was not renewed";
      continue;
    }
    EXPECT_EQ(it->second, look) << path.toStdString() << " was written";
  }
}

}  // namespace
