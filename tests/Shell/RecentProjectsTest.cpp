// The recent-projects menu: age icons and which history folders it lists.
#include "Shell/RecentProjects.h"

#include "Base/DirectoryHistory.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "common/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(RecentProjects, AgeIconsByDays) {
  struct TCase {
    double Days;
    int Icon;
  };
  const TCase cases[] = {
      {1.0 / 24, 0}, {0.4999, 0}, {-2, 0},  // a stamp in the future counts as new
      {0.5, 3},      {18.0 / 24, 3}, {1, 5},  {3.5, 7}, {4.99, 8},
      {5, 9},        {5.01, 9},      {10, 9}, {29.9, 9}, {30, 10},
      {45, 10},      {364.9, 10},    {365, 11}, {730, 11},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Days);
    EXPECT_EQ(AgeIconIndex(c.Days), c.Icon);
  }
  EXPECT_EQ(AgeIcons().size(), 12);
}

TEST(RecentProjects, OnlyFoldersWithAProjectFileAreListed) {
  QTemporaryDir dir;
  const QDateTime now = QDateTime::currentDateTime();
  auto project = [&](const QString& name, double ageDays) {
    const QString folder = dir.filePath(name);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/Project.vela"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.setFileTime(now.addSecs(qint64(-ageDays * 86400)), QFileDevice::FileModificationTime));
    return folder;
  };
  const QString fresh = project(QStringLiteral("Fresh"), 1.0 / 24);
  const QString old = project(QStringLiteral("Old & gone"), 45);
  const QString empty = dir.filePath(QStringLiteral("Empty"));
  QDir().mkpath(empty);
  const QString missing = dir.filePath(QStringLiteral("Missing"));

  const QList<TRecentProject> entries = RecentProjects({fresh, empty, old, missing}, now);
  EXPECT_EQ(entries, (QList<TRecentProject>{{fresh, 0}, {old, 10}}));

  QMenu menu;
  menu.addAction(QStringLiteral("stale"));
  QStringList opened;
  FillRecentProjectsMenu(&menu, entries, [&](const QString& folder) { opened.append(folder); });
  const QList<QAction*> items = menu.actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_TRUE(items[0]->isSeparator());
  EXPECT_EQ(items[1]->text(), fresh);
  EXPECT_FALSE(items[2]->icon().isNull());
  items[2]->trigger();
  EXPECT_EQ(opened, QStringList{old});  // the folder, not the menu caption with "&&"
}

}  // namespace

namespace {

// A message box that keeps what it was given, the flags too.
class TBoxes final : public TMessageBoxService {
public:
  int ShowMessageBox(const QString& text, const QString& caption, unsigned flags) override {
    Shown.push_back({text, caption, flags});
    return 1;
  }
  struct TBox {
    QString Text, Caption;
    unsigned Flags;
  };
  std::vector<TBox> Shown;
};

// What the start shows of the dropped recent projects is a notice (what became of the
// user's list, no fault of the program): an information box of its own caption with the
// texts alone, never the error window with a place in the source.
void NoticeShowsAsAnInformationBox(const QStringList& dropped) {
  const TError notice = DroppedRecentProjectsNotice(dropped);
  EXPECT_EQ(notice.Kind(), TError::TKind::Notice);
  TScopedServices services;
  TBoxes boxes;
  Services::SetMessageBox(&boxes);
  TError::Show(notice);
  Services::SetMessageBox(&services.MessageBox);
  EXPECT_TRUE(services.ErrorDisplay.Errors.empty()) << services.ErrorDisplay.Errors.front();
  ASSERT_EQ(boxes.Shown.size(), 1u);
  EXPECT_EQ(boxes.Shown[0].Text, dropped.join(QStringLiteral("\n\n")));
  EXPECT_EQ(boxes.Shown[0].Caption, QStringLiteral("Recent projects"));
  EXPECT_EQ(boxes.Shown[0].Flags, 64u) << "the information sign, OK alone";
}

// Guards: a recent project that is the leftover of a Save as copy is told once and then
// gone from the settings for good, so that the next start does not tell it again; a
// history that dropped no such folder leaves the settings as they are (a folder on a disk
// that is not mounted comes back with it).
TEST(RecentProjects, ALeftoverOfASaveAsCopyIsToldOnceAndGoneFromTheSettings) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto project = [&](const QString& name) {
    const QString folder = QDir::cleanPath(dir.filePath(name));
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/Project.vela"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return folder;
  };
  // A copy whose process has ended.
  const QString left = project(QStringLiteral(".Demo.vela-copy-%1-0123456789ab").arg(EndedProcess()));
  const QString kept = project(QStringLiteral("Kept"));
  const QString unmounted = dir.filePath(QStringLiteral("Unmounted"));
  const QString section = QStringLiteral("DirectoryHistory");

  TIniFile settings(dir.filePath(QStringLiteral("settings.ini")));
  settings.WriteString(section, QStringLiteral("0"), unmounted);
  settings.WriteString(section, QStringLiteral("1"), kept);
  {
    TDirectoryHistory history(settings);
    EXPECT_TRUE(TakeDroppedRecentProjects(history).isEmpty());
  }
  EXPECT_EQ(settings.ReadString(section, QStringLiteral("0"), QString()), unmounted);

  settings.WriteString(section, QStringLiteral("2"), left);
  {
    TDirectoryHistory history(settings);
    const QStringList dropped = TakeDroppedRecentProjects(history);
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_TRUE(dropped[0].startsWith("'" + left + "' is dropped from the recent projects: ")) << dropped[0].toStdString();
    NoticeShowsAsAnInformationBox(dropped);
  }
  for (const QString& key : settings.ReadSection(section))
    EXPECT_NE(settings.ReadString(section, key, QString()), left) << key.toStdString();
  TDirectoryHistory next(settings);
  EXPECT_TRUE(TakeDroppedRecentProjects(next).isEmpty());
  EXPECT_EQ(next.Entries(), QStringList{kept});
}

}  // namespace
