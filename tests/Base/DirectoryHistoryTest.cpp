// The recent project folders and their settings section.
#include "Base/DirectoryHistory.h"

#include "Core/IniFile.h"
#include "Core/Utils.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString Section = QStringLiteral("DirectoryHistory");

class DirectoryHistoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    FSettings = std::make_unique<TIniFile>(FTemp.filePath("settings.ini"));
  }

  // A folder with the project file.
  QString Project(const QString& name) {
    const QString folder = FTemp.filePath(name);
    QDir().mkpath(folder);
    QFile file(folder + "/Project.vela");
    file.open(QIODevice::WriteOnly);
    return folder;
  }

  QStringList Keys() const { return FSettings->ReadSection(Section); }
  QString Key(int n) const { return FSettings->ReadString(Section, QString::number(n), "<none>"); }

  QTemporaryDir FTemp;
  std::unique_ptr<TIniFile> FSettings;
};

TEST_F(DirectoryHistoryTest, ReadingDropsStaleMissingAndRepeatedEntries) {
  const QString a = Project("a"), b = Project("b");
  QDir().mkpath(FTemp.filePath("plain"));
  FSettings->WriteString(Section, "0", a);
  FSettings->WriteString(Section, "1", FTemp.filePath("gone"));
  FSettings->WriteString(Section, "2", FTemp.filePath("plain"));  // no project file
  FSettings->WriteString(Section, "3", a);
  FSettings->WriteString(Section, "5", b);  // gaps close up
  FSettings->WriteString(Section, "10", Project("c"));  // beyond the ten keys
  TDirectoryHistory history(*FSettings);
  EXPECT_EQ(history.Entries(), (QStringList{a, b}));
  EXPECT_EQ(history.Latest(), a);
  EXPECT_EQ(TDirectoryHistory(*FSettings).Latest(), a);
}

TEST_F(DirectoryHistoryTest, AddMovesToTheFrontAndKeepsTen) {
  TDirectoryHistory history(*FSettings);
  EXPECT_EQ(history.Latest(), "");
  QStringList folders;
  for (int i = 0; i < 11; ++i) folders << Project(QString("p%1").arg(i));
  for (int i = 0; i < 3; ++i) history.Add(folders[i]);
  history.Add(folders[0]);  // third in the list
  EXPECT_EQ(history.Entries(), (QStringList{folders[0], folders[2], folders[1]}));

  for (int i = 3; i < 11; ++i) history.Add(folders[i]);
  ASSERT_EQ(history.Entries().size(), 10);
  EXPECT_EQ(history.Latest(), folders[10]);
  EXPECT_FALSE(history.Entries().contains(folders[1]));  // the oldest went
  for (int n = 0; n < 10; ++n) EXPECT_EQ(Key(n), history.Entries()[n]);
  EXPECT_EQ(TDirectoryHistory(*FSettings).Entries(), history.Entries());
}

TEST_F(DirectoryHistoryTest, NoProjectFolderChangesNothingButRewritesTheKeys) {
  const QString a = Project("a");
  TDirectoryHistory history(*FSettings);
  history.Add(a);
  FSettings->WriteString(Section, "0", "edited by hand");
  for (const QString& text : {QString(), FTemp.filePath("gone")}) {
    history.Add(text);
    EXPECT_EQ(history.Entries(), QStringList{a});
    EXPECT_EQ(Key(0), a);
  }
}

TEST_F(DirectoryHistoryTest, KeysBeyondTheListAreRemoved) {
  // Protects: a stale key above the list could bring a dropped folder back at a later start.
  const QString a = Project("a"), b = Project("b"), c = Project("c");
  FSettings->WriteString(Section, "0", a);
  FSettings->WriteString(Section, "1", FTemp.filePath("gone"));
  FSettings->WriteString(Section, "2", b);
  FSettings->WriteString(Section, "7", c);
  FSettings->WriteString(Section, "note", "x");
  TDirectoryHistory history(*FSettings);
  ASSERT_EQ(history.Entries().size(), 3);
  history.Add(b);
  EXPECT_EQ(Keys(), (QStringList{"0", "1", "2"}));
  EXPECT_EQ(Key(0), b);
  EXPECT_EQ(Key(1), a);
  EXPECT_EQ(Key(2), c);
  EXPECT_EQ(Key(7), "<none>");
}

TEST_F(DirectoryHistoryTest, FillComboBox) {
  TDirectoryHistory history(*FSettings);
  QComboBox box;
  box.setEditable(true);
  box.addItem("old");
  history.FillComboBox(&box);
  EXPECT_EQ(box.count(), 0);
  EXPECT_EQ(box.currentText(), "");
  const QString a = Project("a"), b = Project("b");
  history.Add(a);
  history.Add(b);
  history.FillComboBox(&box);
  ASSERT_EQ(box.count(), 2);
  EXPECT_EQ(box.itemText(0), b);
  EXPECT_EQ(box.currentText(), b);
}

}  // namespace

namespace {

// The hidden folder of a folder copy that a kill left holds a part of a project: it is no
// project folder, so that neither the history, nor a drop, nor opening takes it for one;
// a folder of the user's that only looks alike stays a project.
TEST_F(DirectoryHistoryTest, AHiddenFolderCopyIsNoProject) {
  const QString left = Project(".Demo 1.vela-copy-4711-0123456789ab");
  const QString mine = Project(".Demo 1.vela-copy-mine");
  EXPECT_FALSE(IsProjectFolder(left));
  EXPECT_FALSE(IsProjectFolder(left + "/"));
  EXPECT_TRUE(IsProjectFolder(mine));
  EXPECT_TRUE(IsProjectFolder(Project("Demo 1")));
  FSettings->WriteString(Section, "0", left);
  FSettings->WriteString(Section, "1", mine);
  TDirectoryHistory history(*FSettings);
  EXPECT_EQ(history.Entries(), QStringList{mine});
  history.Add(left);
  EXPECT_EQ(history.Entries(), QStringList{mine});
}

// Guards: a recent project that is, or lies in, the hidden folder of a Save as copy is
// dropped with a word that names it and says what it is, once; a missing one or a plain
// folder drops without a word, as before.
TEST_F(DirectoryHistoryTest, ARecentProjectInAHiddenFolderCopyIsDroppedWithWhatItIs) {
  // A copy whose process has ended.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const QString name = ".Demo 1.vela-copy-" + QString::number(child) + "-0123456789ab";
  const QString left = QDir::cleanPath(Project(name));
  const QString inner = QDir::cleanPath(Project(name + "/Nested"));
  const QString gone = FTemp.filePath(".Gone.vela-copy-4711-0123456789ab");
  const QString kept = Project("Kept");
  FSettings->WriteString(Section, "0", left);
  FSettings->WriteString(Section, "1", inner);
  FSettings->WriteString(Section, "2", gone);
  FSettings->WriteString(Section, "3", kept);
  TDirectoryHistory history(*FSettings);
  EXPECT_EQ(history.Entries(), QStringList{kept});
  const QStringList refused = history.TakeRefused();
  ASSERT_EQ(refused.size(), 2) << refused.join('\n').toStdString();
  EXPECT_EQ(refused[0], "'" + left + "' is dropped from the recent projects: " + FolderCopyWords(left));
  EXPECT_EQ(refused[1], "'" + inner + "' is dropped from the recent projects: " + FolderCopyWords(inner));
  EXPECT_TRUE(refused[0].contains("it is the leftover of a Save as copy to '" + QDir::cleanPath(FTemp.filePath("Demo 1")) +
                                  "' that was stopped before it was whole"))
      << refused[0].toStdString();
  EXPECT_TRUE(refused[1].contains("it lies in '" + left + "', ")) << refused[1].toStdString();
  EXPECT_TRUE(history.TakeRefused().isEmpty()) << "told once";
}

}  // namespace
