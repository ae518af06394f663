#include "Core/Utils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Core/Error.h"
#include "Core/Services.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void Put(const QString& path, const std::string& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text.data(), qint64(text.size()));
}

std::string Get(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<none>";
  return file.readAll().toStdString();
}

// Every file of the folder's ".backup" with its content, but its lock file.
std::map<std::string, std::string> Backups(const QString& folder) {
  std::map<std::string, std::string> result;
  const QDir dir(folder + "/.backup");
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
    if (name != ".lock") result[name.toStdString()] = Get(dir.filePath(name));
  return result;
}

struct TLayout {
  const char* Name;
  std::vector<int> Existing;  // backup numbers there before the save
  int Count;
};

// Files f0 .. f(n-1) in the folder, each with the given backups ("<file> <number>").
void Prepare(const QString& folder, int files, const TLayout& layout) {
  ASSERT_TRUE(QDir().mkpath(folder + "/.backup"));
  for (int f = 0; f < files; ++f) {
    const QString name = QStringLiteral("f%1").arg(f);
    Put(folder + "/" + name, "old " + std::to_string(f));
    for (int i : layout.Existing)
      Put(folder + "/.backup/" + name + QString::asprintf(".~%03d", i), name.toStdString() + " " + std::to_string(i));
  }
}

// The file-by-file functions' save of the files f0 .. f(n-1): "new" for each.
void SaveFileByFile(const QString& folder, int files, int count) {
  for (int f = 0; f < files; ++f) {
    const QString path = folder + QStringLiteral("/f%1").arg(f);
    const QString pending = KeepPendingBackup(path);
    ASSERT_FALSE(pending.isEmpty());
    ASSERT_TRUE(WriteTextFile(path, "new"));
    EXPECT_TRUE(CommitPendingBackup(path, count, pending));
  }
}

// A batch's save of the files f0 .. f(n-1) up to its commit: each file's pending copy
// linked and its backups moved ahead, then "new" written in its place where asked.
std::vector<TBackupBatch::TPending> QueueAhead(TBackupBatch& batch, const QString& folder, int files, int count,
                                               bool write) {
  std::vector<TBackupBatch::TPending> pending;
  for (int f = 0; f < files; ++f) {
    const QString path = folder + QStringLiteral("/f%1").arg(f);
    pending.push_back({path, count, batch.PendingPath(path)});
    EXPECT_TRUE(batch.LinkPending(path, pending.back().Pending));
    batch.RotateAhead(pending.back());
    if (write) {
      EXPECT_TRUE(WriteTextFile(path, "new"));
    }
  }
  return pending;
}

}  // namespace

// The forms of backups a folder's files may have before a save.
const TLayout AllLayouts[] = {
    {"none", {}, 10},           {"newest only", {1}, 10},        {"three", {1, 2, 3}, 10},
    {"gaps", {1, 3}, 10},       {"full", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
    {"beyond the count", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 10},
    {"top gap", {2, 4, 10}, 10}, {"count of three", {1, 2, 3, 5}, 3},
    {"count of one", {1}, 1},
    // What a move of a full set that was stopped leaves: a free number, the oldest
    // beyond the count.
    {"stopped move", {1, 2, 3, 4, 5, 6, 7, 9, 10, 11}, 10},
    {"moved up", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 10},
};

// A batch leaves the backups exactly as the file-by-file functions do, for a folder of
// few files (each rotated number by number) and of many (rotated from one listing).
TEST(BackupBatch, RotatesLikeTheFileByFileFunctions) {
  for (const int files : {2, 20}) {
    for (const TLayout& layout : AllLayouts) {
      SCOPED_TRACE(std::string(layout.Name) + ", " + std::to_string(files) + " files");
      QTemporaryDir dir;
      const QString one = dir.filePath("one"), batched = dir.filePath("batch");
      Prepare(one, files, layout);
      Prepare(batched, files, layout);
      SaveFileByFile(one, files, layout.Count);
      TBackupBatch batch;
      std::vector<QString> pendings;
      for (int f = 0; f < files; ++f) {
        const QString path = batched + QStringLiteral("/f%1").arg(f);
        pendings.push_back(batch.PendingPath(path));
        ASSERT_FALSE(pendings.back().isEmpty());
        ASSERT_TRUE(batch.LinkPending(path, pendings.back()));
      }
      for (int f = 0; f < files; ++f) ASSERT_TRUE(WriteTextFile(batched + QStringLiteral("/f%1").arg(f), "new"));
      for (int f = 0; f < files; ++f)
        EXPECT_TRUE(batch.Commit(batched + QStringLiteral("/f%1").arg(f), layout.Count, pendings[std::size_t(f)]));

      EXPECT_EQ(Backups(batched), Backups(one));
      EXPECT_EQ(Get(batched + "/.backup/f0.~001"), "old 0");
    }
  }
}

// A batch whose files' backups the backup thread moves up while the save writes
// (RotateAhead: a first few files, then chunks) ends, once committed, with the backups
// exactly as the file-by-file functions leave them, whatever form they had.
TEST(BackupBatch, BackupsMovedAheadEndAsFileByFile) {
  constexpr int Files = 50;
  for (const TLayout& layout : AllLayouts) {
    SCOPED_TRACE(layout.Name);
    QTemporaryDir dir;
    const QString one = dir.filePath("one"), ahead = dir.filePath("ahead");
    Prepare(one, Files, layout);
    Prepare(ahead, Files, layout);
    SaveFileByFile(one, Files, layout.Count);
    auto batch = std::make_shared<TBackupBatch>();
    TBackupBatch::CommitAll(batch, QueueAhead(*batch, ahead, Files, layout.Count, true));
    WaitForBackups();
    EXPECT_EQ(Backups(ahead), Backups(one));
  }
}

// A save that fails after its backups began to move ahead leaves them as they were
// before it (DropAll); a crash in between leaves them in order, the newest first, with
// ".~001" free and the oldest beyond the count; and a file whose pending copy is gone at
// the commit gets its backups back while the others rotate.
TEST(BackupBatch, BackupsMovedAheadGoBackWhenTheSaveFails) {
  constexpr int Files = 50;
  for (const TLayout& layout : AllLayouts) {
    SCOPED_TRACE(layout.Name);
    QTemporaryDir dir;
    const QString folder = dir.filePath("level");
    Prepare(folder, Files, layout);
    const std::map<std::string, std::string> before = Backups(folder);
    auto batch = std::make_shared<TBackupBatch>();
    const std::vector<TBackupBatch::TPending> pending = QueueAhead(*batch, folder, Files, layout.Count, false);
    if (std::string(layout.Name) == "full") {
      // What a crash at this point leaves: every backup kept and in order, one number
      // up, the oldest beyond the count.
      WaitForBackups(folder + "/.backup");
      EXPECT_EQ(Get(folder + "/.backup/f0.~001"), "<none>");
      for (int i = 2; i <= 11; ++i)
        EXPECT_EQ(Get(folder + "/.backup/f0" + QString::asprintf(".~%03d", i)), "f0 " + std::to_string(i - 1));
    }
    TBackupBatch::DropAll(batch, pending);
    EXPECT_EQ(Backups(folder), before);
  }

  QTemporaryDir dir;
  const QString folder = dir.filePath("level");
  Prepare(folder, Files, {"full", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10});
  const std::map<std::string, std::string> before = Backups(folder);
  auto batch = std::make_shared<TBackupBatch>();
  std::vector<TBackupBatch::TPending> pending = QueueAhead(*batch, folder, Files, 10, true);
  ASSERT_EQ(::unlink(QFile::encodeName(pending[3].Pending).constData()), 0);
  TBackupBatch::CommitAll(batch, std::move(pending));
  WaitForBackups();
  const std::map<std::string, std::string> after = Backups(folder);
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    const std::string number = QString::asprintf(".~%03d", i).toStdString();
    EXPECT_EQ(after.at("f3" + number), before.at("f3" + number));
    EXPECT_EQ(after.at("f4" + number), i == 1 ? "old 4" : "f4 " + std::to_string(i - 1));
  }
  EXPECT_EQ(after.size(), before.size()) << "no pending copy is left behind";
}

// In a folder of many files, a pending copy of another name than PendingPath gives, or one
// that is missing, is handled as file by file: the former becomes the newest backup, the
// latter leaves the backups as they were.
TEST(BackupBatch, RotatesAPendingCopyOfAnyNameInAFolderOfManyFiles) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("level");
  const TLayout full{"full", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10};
  Prepare(folder, 20, full);
  TBackupBatch batch;
  std::vector<QString> pendings;
  for (int f = 0; f < 20; ++f) {
    const QString path = folder + QStringLiteral("/f%1").arg(f);
    pendings.push_back(batch.PendingPath(path));
    ASSERT_FALSE(pendings.back().isEmpty());
    ASSERT_TRUE(batch.LinkPending(path, pendings.back()));
    ASSERT_TRUE(WriteTextFile(path, "new"));
  }
  // f1's old content waits under another name; f2's pending copy is gone.
  const QString other = folder + "/.backup/other copy";
  ASSERT_EQ(::rename(QFile::encodeName(pendings[1]).constData(), QFile::encodeName(other).constData()), 0);
  ASSERT_EQ(::unlink(QFile::encodeName(pendings[2]).constData()), 0);
  EXPECT_TRUE(batch.Commit(folder + "/f0", 10, pendings[0]));
  EXPECT_TRUE(batch.Commit(folder + "/f1", 10, other));
  EXPECT_FALSE(batch.Commit(folder + "/f2", 10, pendings[2]));

  const std::map<std::string, std::string> backups = Backups(folder);
  for (const int f : {0, 1}) {
    SCOPED_TRACE(f);
    const std::string name = "f" + std::to_string(f);
    EXPECT_EQ(backups.at(name + ".~001"), "old " + std::to_string(f));
    for (int i = 2; i <= 10; ++i)
      EXPECT_EQ(backups.at(name + QString::asprintf(".~%03d", i).toStdString()), name + " " + std::to_string(i - 1));
  }
  // f2: without its pending copy the backups stay as they were, as CommitPendingBackup
  // leaves them: nothing is pushed out for a version that is not there.
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(backups.at("f2" + QString::asprintf(".~%03d", i).toStdString()), "f2 " + std::to_string(i));
  EXPECT_EQ(backups.count("other copy"), 0u);
  EXPECT_EQ(backups.count(".f0.~new"), 0u);
}

// A path given in any form (with ".", ".." or doubled slashes) names the same pending copy
// and rotates the same backups as its clean form, in folders of few files and of many.
TEST(BackupBatch, PathsInAnyFormNameTheSameBackups) {
  for (const int files : {2, 20}) {
    SCOPED_TRACE(files);
    QTemporaryDir dir;
    const QString folder = dir.filePath("level");
    Prepare(folder, files, {"three", {1, 2, 3}, 10});
    ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
    const auto forms = [&](int f) {
      const QString name = QStringLiteral("f%1").arg(f);
      switch (f % 4) {
        case 0: return folder + "/" + name;
        case 1: return dir.path() + "/./level//" + name;
        case 2: return dir.path() + "/level/../level/" + name;
        default: return folder + "/sub/../" + name;
      }
    };
    TBackupBatch batch;
    std::vector<QString> pendings;
    for (int f = 0; f < files; ++f) {
      pendings.push_back(batch.PendingPath(forms(f)));
      EXPECT_EQ(pendings.back(), folder + QStringLiteral("/.backup/.f%1.~new").arg(f));
      ASSERT_TRUE(batch.LinkPending(forms(f), pendings.back()));
      ASSERT_TRUE(WriteTextFile(folder + QStringLiteral("/f%1").arg(f), "new"));
    }
    for (int f = 0; f < files; ++f) EXPECT_TRUE(batch.Commit(forms(f), 10, pendings[std::size_t(f)]));
    const std::map<std::string, std::string> backups = Backups(folder);
    EXPECT_EQ(backups.size(), std::size_t(4 * files));
    for (int f = 0; f < files; ++f) {
      const std::string name = "f" + std::to_string(f);
      EXPECT_EQ(backups.at(name + ".~001"), "old " + std::to_string(f));
      EXPECT_EQ(backups.at(name + ".~004"), name + " 3");
    }
  }
}

// The pending copy takes the place of the leftover of an interrupted save: under the
// name PendingPath gives, the leftover joins the numbered backups first; another name is
// the caller's own. A file that is not there gives none.
TEST(BackupBatch, LinksThePendingCopyOverALeftover) {
  for (const bool standard : {true, false}) {
    SCOPED_TRACE(standard);
    QTemporaryDir dir;
    const QString file = dir.filePath("Gain--g");
    Put(file, "before");
    TBackupBatch batch;
    const QString given = batch.PendingPath(file);
    ASSERT_FALSE(given.isEmpty());
    const QString pending = standard ? given : dir.filePath(".backup/another name");
    Put(pending, "leftover");
    ASSERT_TRUE(batch.LinkPending(file, pending));
    EXPECT_EQ(Get(pending), "before");
    // The leftover of an interrupted save under the name a save gives is an earlier
    // version: it became the newest backup.
    EXPECT_EQ(Get(dir.filePath(".backup/Gain--g.~001")), standard ? "leftover" : "<none>");
    ASSERT_TRUE(WriteTextFile(file, "after"));
    EXPECT_EQ(Get(pending), "before");

    const QString missing = dir.filePath("Gain--missing");
    const QString missingPending = batch.PendingPath(missing);
    EXPECT_FALSE(batch.LinkPending(missing, standard ? missingPending : dir.filePath(".backup/x")));
    EXPECT_EQ(Get(missingPending), "<none>");
  }
}

// Saves of a large folder rotate its backups after the save, on the backup thread; every
// later use of the folder's backups, file by file or in a batch, comes after them, so
// quick saves one after the other keep their versions in order.
TEST(BackupBatch, RotationsLeftToTheBackupThreadKeepTheirOrder) {
  for (const int files : {3, 40}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    QTemporaryDir dir;
    const QString folder = dir.filePath("level");
    Prepare(folder, files, {"none", {}, 10});
    const auto save = [&](const std::string& text) {
      auto batch = std::make_shared<TBackupBatch>();
      std::vector<TBackupBatch::TPending> pending;
      for (int f = 0; f < files; ++f) {
        const QString path = folder + QStringLiteral("/f%1").arg(f);
        pending.push_back({path, 3, batch->PendingPath(path)});
        ASSERT_TRUE(batch->LinkPending(path, pending.back().Pending));
      }
      for (int f = 0; f < files; ++f) ASSERT_TRUE(WriteTextFile(folder + QStringLiteral("/f%1").arg(f), text));
      TBackupBatch::CommitAll(batch, std::move(pending));
    };
    save("first");
    save("second");
    save("third");
    // The file-by-file functions wait for the folder as well.
    const QString last = folder + QStringLiteral("/f%1").arg(files - 1);
    const QString pending = KeepPendingBackup(last);
    ASSERT_TRUE(WriteTextFile(last, "fourth"));
    ASSERT_TRUE(CommitPendingBackup(last, 3, pending));
    WaitForBackups(folder + "/.backup");

    EXPECT_EQ(Get(folder + "/.backup/f0.~001"), "second");
    EXPECT_EQ(Get(folder + "/.backup/f0.~002"), "first");
    EXPECT_EQ(Get(folder + "/.backup/f0.~003"), "old 0");
    const std::string lastName = "f" + std::to_string(files - 1);
    EXPECT_EQ(Get(last), "fourth");
    EXPECT_EQ(Get(folder + "/.backup/" + QString::fromStdString(lastName) + ".~001"), "third");
    EXPECT_EQ(Get(folder + "/.backup/" + QString::fromStdString(lastName) + ".~003"), "first");
    EXPECT_EQ(Backups(folder).size(), std::size_t(files * 3)) << "no pending copy is left behind";
  }
}

// A confinement that ends waits for the rotations of its folder.
TEST(BackupBatch, AConfinementEndsOnlyAfterItsBackupsRotated) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("level");
  Prepare(folder, 30, {"full", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10});
  {
    TWriteConfinement confined(dir.path());
    auto batch = std::make_shared<TBackupBatch>();
    std::vector<TBackupBatch::TPending> pending;
    for (int f = 0; f < 30; ++f) {
      const QString path = folder + QStringLiteral("/f%1").arg(f);
      pending.push_back({path, 10, batch->PendingPath(path)});
      ASSERT_TRUE(batch->LinkPending(path, pending.back().Pending));
      ASSERT_TRUE(WriteTextFile(path, "new"));
    }
    TBackupBatch::CommitAll(batch, std::move(pending));
  }
  for (int f = 0; f < 30; ++f) {
    const QString name = folder + QStringLiteral("/.backup/f%1").arg(f);
    EXPECT_EQ(Get(name + ".~001"), "old " + std::to_string(f));
    EXPECT_EQ(Get(name + ".~010"), "f" + std::to_string(f) + " 9");
  }
}

// The old content is kept by a second name for the old file, not by a copy, and only
// for a plain file of one name.
TEST(BackupBatch, KeepsThePendingContentByALinkToPlainFilesOnly) {
  QTemporaryDir dir;
  const QString file = dir.filePath("Gain--g");
  Put(file, "before");
  TBackupBatch batch;
  const QString pending = batch.PendingPath(file);
  ASSERT_FALSE(pending.isEmpty());
  ASSERT_TRUE(batch.LinkPending(file, pending));
  struct stat a {}, b {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &a), 0);
  ASSERT_EQ(::stat(QFile::encodeName(pending).constData(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  ASSERT_TRUE(WriteTextFile(file, "after"));
  EXPECT_EQ(Get(pending), "before");

  // A link to another file, and a file with a second name, are copied by the caller.
  const QString target = dir.filePath("target");
  Put(target, "t");
  const QString link = dir.filePath("Gain--link");
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
  EXPECT_FALSE(batch.LinkPending(link, batch.PendingPath(link)));
  const QString twice = dir.filePath("Gain--twice");
  Put(twice, "2");
  ASSERT_EQ(::link(QFile::encodeName(twice).constData(), QFile::encodeName(dir.filePath("other")).constData()), 0);
  EXPECT_FALSE(batch.LinkPending(twice, batch.PendingPath(twice)));
}

// A ".backup" that leads out of a confined folder gets no pending backup from a batch.
TEST(BackupBatch, GivesNoPendingPathThroughALinkOutOfTheFolder) {
  QTemporaryDir inside, outside;
  ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(),
                      QFile::encodeName(inside.filePath(".backup")).constData()),
            0);
  const TWriteConfinement confined(inside.path());
  Put(inside.filePath("f"), "x");
  TBackupBatch batch;
  EXPECT_TRUE(batch.PendingPath(inside.filePath("f")).isEmpty());
  EXPECT_TRUE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The pending copies an interrupted save left: each joins the numbered backups as the
// newest, the others moving up as far as the first free number (a full set drops its
// oldest); a copy that holds the file's present content (a second name of the file, or
// the same bytes) or that of a numbered backup is removed; nothing else changes.
TEST(BackupBatch, RecoversThePendingCopiesAnInterruptedSaveLeft) {
  struct TCase {
    const char* Name;
    std::vector<int> Existing;      // numbered backups ("f <i>") before
    const char* Copy;               // the pending copy's content; "=file": a second name of the file
    std::map<int, std::string> After;  // every numbered backup afterwards
  };
  const TCase cases[] = {
      {"full", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "earlier",
       {{1, "earlier"}, {2, "f 1"}, {3, "f 2"}, {4, "f 3"}, {5, "f 4"}, {6, "f 5"}, {7, "f 6"}, {8, "f 7"},
        {9, "f 8"}, {10, "f 9"}}},
      // The copy joins as the newest; the oldest, now beyond the count, goes.
      {"moved up, the oldest beyond the count", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "earlier",
       {{1, "earlier"}, {2, "f 2"}, {3, "f 3"}, {4, "f 4"}, {5, "f 5"}, {6, "f 6"}, {7, "f 7"}, {8, "f 8"},
        {9, "f 9"}, {10, "f 10"}}},
      // Killed before the new file was in place: the ten versions before the file's own
      // stay, the oldest beyond the count included, moved down to ".~001" on.
      {"moved up, the file not replaced", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "=file",
       {{1, "f 2"}, {2, "f 3"}, {3, "f 4"}, {4, "f 5"}, {5, "f 6"}, {6, "f 7"}, {7, "f 8"}, {8, "f 9"},
        {9, "f 10"}, {10, "f 11"}}},
      // Killed after the commit's copy and before the oldest went: eleven, the oldest goes.
      {"eleven", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "=file",
       {{1, "f 1"}, {2, "f 2"}, {3, "f 3"}, {4, "f 4"}, {5, "f 5"}, {6, "f 6"}, {7, "f 7"}, {8, "f 8"},
        {9, "f 9"}, {10, "f 10"}}},
      {"a free number in the middle", {1, 2, 4}, "earlier", {{1, "earlier"}, {2, "f 1"}, {3, "f 2"}, {4, "f 4"}}},
      {"none", {}, "earlier", {{1, "earlier"}}},
      {"the file's own content", {1, 2}, "now", {{1, "f 1"}, {2, "f 2"}}},
      {"a second name of the file", {1, 2}, "=file", {{1, "f 1"}, {2, "f 2"}}},
      {"a backup's content", {1, 2, 3}, "f 2", {{1, "f 1"}, {2, "f 2"}, {3, "f 3"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    const QString folder = dir.path();
    ASSERT_TRUE(QDir().mkpath(folder + "/.backup"));
    Put(folder + "/f", "now");
    for (int i : c.Existing) Put(folder + "/.backup/f" + QString::asprintf(".~%03d", i), "f " + std::to_string(i));
    const QString copy = folder + "/.backup/.f.~new";
    if (std::string(c.Copy) == "=file") {
      ASSERT_EQ(::link(QFile::encodeName(folder + "/f").constData(), QFile::encodeName(copy).constData()), 0);
    } else {
      Put(copy, c.Copy);
    }
    EXPECT_EQ(RecoverPendingBackups(folder), 1);
    std::map<std::string, std::string> expected;
    for (const auto& [i, text] : c.After) expected["f" + QString::asprintf(".~%03d", i).toStdString()] = text;
    EXPECT_EQ(Backups(folder), expected);
    EXPECT_EQ(Get(folder + "/f"), "now");
  }

  // On the backup thread, for a folder just opened; a save of the folder waits for it.
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath(".backup")));
  Put(dir.filePath("f"), "now");
  Put(dir.filePath(".backup/.f.~new"), "earlier");
  RecoverPendingBackupsLater(dir.path());
  const QString pending = KeepPendingBackup(dir.filePath("f"));
  ASSERT_FALSE(pending.isEmpty());
  ASSERT_TRUE(WriteTextFile(dir.filePath("f"), "newer"));
  ASSERT_TRUE(CommitPendingBackup(dir.filePath("f"), 10, pending));
  EXPECT_EQ(Backups(dir.path()), (std::map<std::string, std::string>{{"f.~001", "now"}, {"f.~002", "earlier"}}));
}

// A file-by-file save over the pending copy an interrupted save left keeps that copy's
// version: it joins the backups before the file's own old content is kept.
TEST(BackupBatch, AFileByFileSaveKeepsALeftoverPendingCopy) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath(".backup")));
  Put(dir.filePath("f"), "v3");
  Put(dir.filePath(".backup/f.~001"), "v1");
  Put(dir.filePath(".backup/.f.~new"), "v2");
  const QString pending = KeepPendingBackup(dir.filePath("f"));
  ASSERT_FALSE(pending.isEmpty());
  ASSERT_TRUE(WriteTextFile(dir.filePath("f"), "v4"));
  ASSERT_TRUE(CommitPendingBackup(dir.filePath("f"), 10, pending));
  EXPECT_EQ(Backups(dir.path()),
            (std::map<std::string, std::string>{{"f.~001", "v3"}, {"f.~002", "v2"}, {"f.~003", "v1"}}));
}

// After a move of a full set that a kill stopped (a free number, the oldest beyond the
// count), the next save keeps exactly the count newest versions in order: the oldest
// goes, never a newer one, file by file and in a batch alike.
TEST(BackupBatch, AfterAStoppedMoveTheNextSaveKeepsExactlyTheCountNewest) {
  const TLayout stopped{"stopped move", {1, 2, 3, 4, 5, 6, 7, 9, 10, 11}, 10};
  for (const int files : {2, 20}) {
    SCOPED_TRACE(files);
    QTemporaryDir dir;
    const QString one = dir.filePath("one"), batched = dir.filePath("batch");
    Prepare(one, files, stopped);
    Prepare(batched, files, stopped);
    SaveFileByFile(one, files, 10);
    auto batch = std::make_shared<TBackupBatch>();
    TBackupBatch::CommitAll(batch, QueueAhead(*batch, batched, files, 10, true));
    WaitForBackups();
    for (const QString& folder : {one, batched}) {
      std::map<std::string, std::string> expected;
      for (int f = 0; f < files; ++f) {
        const std::string name = "f" + std::to_string(f);
        const auto number = [&](int i) { return name + QString::asprintf(".~%03d", i).toStdString(); };
        expected[number(1)] = "old " + std::to_string(f);
        for (int i = 2; i <= 8; ++i) expected[number(i)] = name + " " + std::to_string(i - 1);
        expected[number(9)] = name + " 9";
        expected[number(10)] = name + " 10";
      }
      EXPECT_EQ(Backups(folder), expected) << folder.toStdString();
    }
  }
}

namespace {

// A process id that no process has any more.
pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// The lock of a ".backup" folder as another process's save holds it: its lock file
// opened by a description of its own (locks of two descriptions exclude each other in
// one process as well), locked by the open-file-description lock of fcntl, as where the
// file can be written, or by flock only, as where it can only be read. It names this
// process as the holder, as a save does.
class TForeignLock {
public:
  enum class TForm { Record, Flock };
  explicit TForeignLock(const QString& backupFolder, TForm form = TForm::Record) : FForm(form) {
    const QByteArray path = QFile::encodeName(backupFolder + "/.lock");
    FHandle = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  ~TForeignLock() {
    if (FHandle >= 0) ::close(FHandle);
  }
  bool Take() {
    if (FHandle < 0) return false;
    bool taken = false;
    if (FForm == TForm::Record) {
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      taken = ::fcntl(FHandle, F_OFD_SETLK, &range) == 0;
    } else {
      taken = ::flock(FHandle, LOCK_EX | LOCK_NB) == 0;
    }
    if (taken) {
      char host[256] = {};
      ::gethostname(host, sizeof host - 1);
      const std::string text = std::to_string(::getpid()) + " " + host + "\n";
      EXPECT_EQ(::pwrite(FHandle, text.data(), text.size(), 0), ssize_t(text.size()));
      EXPECT_EQ(::ftruncate(FHandle, off_t(text.size())), 0);
    }
    return taken;
  }
  void Release() {
    struct flock range {};
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    ::fcntl(FHandle, F_OFD_SETLK, &range);
    ::flock(FHandle, LOCK_UN);
  }

private:
  TForm FForm;
  int FHandle = -1;
};

// Fails every move of a backup while set.
std::atomic<bool> FailMoves{false};
int FailingMoves(TSaveStep step) { return step == TSaveStep::BackupMove && FailMoves ? EIO : 0; }

struct TFailMoves {
  TFailMoves() {
    SetSaveFault(FailingMoves);
    FailMoves = true;
  }
  ~TFailMoves() {
    FailMoves = false;
    SetSaveFault(nullptr);
  }
};

}  // namespace

// A kill between the moves ahead of a save and the renames into place leaves a file's
// backups one number up with ".~001" free (and the file as before, its pending copy a
// second name of it). The opening's recovery closes every number that stopped moves
// left free: afterwards each file's backups stand at ".~001" on, in the same order, at
// most the count. A move that fails leaves them in order as they were.
TEST(BackupBatch, RecoveryClosesTheNumbersThatStoppedMovesLeftFree) {
  struct TCase {
    const char* Name;
    std::vector<int> Existing;  // numbered backups ("f <i>") before
    bool Pending;               // a pending copy that is a second name of the file
    std::vector<int> After;     // which of them stand at ".~001", ".~002", ... afterwards
  };
  const TCase cases[] = {
      {"moved ahead, killed before the renames", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true,
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"moved ahead, no pending copy", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"a move stopped in the middle", {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}, true, {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}},
      {"several free numbers", {2, 4, 7}, false, {2, 4, 7}},
      {"free numbers and one beyond the count", {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false,
       {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"in order already", {1, 2, 3}, false, {1, 2, 3}},
  };
  for (const TCase& c : cases) {
    for (const bool failing : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (failing ? ", moves failing" : ""));
      QTemporaryDir dir;
      const QString folder = dir.path();
      ASSERT_TRUE(QDir().mkpath(folder + "/.backup"));
      Put(folder + "/f", "now");
      for (int i : c.Existing) Put(folder + "/.backup/f" + QString::asprintf(".~%03d", i), "f " + std::to_string(i));
      if (c.Pending) {
        ASSERT_EQ(::link(QFile::encodeName(folder + "/f").constData(),
                         QFile::encodeName(folder + "/.backup/.f.~new").constData()),
                  0);
      }
      const auto before = Backups(folder);
      {
        std::unique_ptr<TFailMoves> fail = failing ? std::make_unique<TFailMoves>() : nullptr;
        EXPECT_EQ(RecoverPendingBackups(folder), c.Pending ? 1 : 0);
      }
      std::map<std::string, std::string> expected;
      if (failing) {
        expected = before;
        expected.erase(".f.~new");
        // Only what lies beyond the count goes without a move.
        if (c.Existing.size() > 10) expected.erase("f" + QString::asprintf(".~%03d", c.Existing.back()).toStdString());
      } else {
        for (std::size_t i = 0; i < c.After.size(); ++i)
          expected["f" + QString::asprintf(".~%03d", int(i + 1)).toStdString()] = "f " + std::to_string(c.After[i]);
      }
      EXPECT_EQ(Backups(folder), expected);
      EXPECT_EQ(Get(folder + "/f"), "now");
    }
  }
}

// The opening's recovery leaves a folder alone while a save holds its lock (the pending
// copies are that save's), and recovers it once the lock is free; it also removes the
// temporaries that killed saves left beside the files and in ".backup".
TEST(BackupBatch, RecoveryLeavesAFolderThatASaveHoldsAndRemovesLeftTemporaries) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  ASSERT_TRUE(QDir().mkpath(folder + "/.backup"));
  Put(folder + "/f", "now");
  Put(folder + "/.backup/.f.~new", "earlier");
  const pid_t gone = GonePid();
  const QString left = QStringLiteral("/.f.tmp-%1-3").arg(gone);
  Put(folder + left, "half");
  const QString mine = QStringLiteral("/.f.tmp-%1-4").arg(::getpid());
  Put(folder + mine, "mine");

  // What the writer leaves in ".backup": the temporary of a file's pending copy.
  const QString leftCopy = QStringLiteral("/.backup/..f.~new.tmp-%1-5").arg(gone);
  Put(folder + leftCopy, "half");
  // A user's files that merely look like temporaries, in the folder and in ".backup".
  const QStringList users = {"/data.tmp-2024-12-17", "/.x.tmp-4000000-1", "/notes.tmp-1-2-3",
                             QStringLiteral("/.backup/.g.tmp-%1-1").arg(gone)};
  for (const QString& name : users) Put(folder + name, "mine");

  {
    TForeignLock save(folder + "/.backup");
    ASSERT_TRUE(save.Take());
    EXPECT_EQ(RecoverPendingBackups(folder), 0);
    EXPECT_EQ(Get(folder + "/.backup/.f.~new"), "earlier");
    EXPECT_EQ(Get(folder + left), "half");
    EXPECT_EQ(Get(folder + leftCopy), "half");
    save.Release();
  }

  EXPECT_EQ(RecoverPendingBackups(folder), 1);
  EXPECT_EQ(Backups(folder), (std::map<std::string, std::string>{{".g.tmp-" + std::to_string(gone) + "-1", "mine"},
                                                                  {"f.~001", "earlier"}}));
  EXPECT_FALSE(QFile::exists(folder + left));
  EXPECT_FALSE(QFile::exists(folder + leftCopy));
  EXPECT_EQ(Get(folder + mine), "mine") << "a temporary of a running process stays";
  for (const QString& name : users) EXPECT_EQ(Get(folder + name), "mine") << name.toStdString();
  // And a save of the folder leaves them too.
  TReplacingGroup group;
  ASSERT_TRUE(group.Add(folder + "/f", "newer"));
  ASSERT_TRUE(group.Commit());
  for (const QString& name : users) EXPECT_EQ(Get(folder + name), "mine") << name.toStdString();
}

namespace {

// The save-wait service of a test: records each call and answers through Answer.
class TRecordingSaveWait final : public TSaveWaitService {
public:
  TRecordingSaveWait() { Services::SetSaveWait(this); }
  ~TRecordingSaveWait() override { Services::SetSaveWait(nullptr); }
  bool Waiting(const QString& folder, const QString& holder, bool, std::chrono::milliseconds) override {
    ++Calls;
    Folder = folder;
    Holder = holder;
    return Answer ? Answer(Calls) : true;
  }
  void WaitEnded() override { ++Ended; }
  std::function<bool(int)> Answer;
  std::atomic<int> Calls{0};
  int Ended = 0;
  QString Folder, Holder;
};

// Makes the lock calls fail with the error numbers set (0: as the system answers).
std::atomic<int> FlockError{0}, RecordLockError{0};
int FailingLocks(TSaveStep step) {
  if (step == TSaveStep::Flock) return FlockError;
  if (step == TSaveStep::RecordLock) return RecordLockError;
  return 0;
}
struct TFailLocks {
  TFailLocks(int flock, int record) {
    FlockError = flock;
    RecordLockError = record;
    SetSaveFault(FailingLocks);
  }
  ~TFailLocks() {
    SetSaveFault(nullptr);
    FlockError = 0;
    RecordLockError = 0;
  }
};

}  // namespace

// A save holds the lock of each ".backup" folder from its first pending copy until the
// backup thread has committed them; a save of another process waits for it. flock plays
// no part (whoever can read a file can flock it): a holder of flock keeps no save out,
// and a save holds no flock.
TEST(BackupBatch, ASaveHoldsItsFoldersLockUntilItsBackupsAreCommitted) {
  struct TCase {
    const char* Name;
    TForeignLock::TForm Form;
    int FlockError;
  };
  const TCase cases[] = {{"record lock", TForeignLock::TForm::Record, 0},
                         {"record lock, flock failing as on NFS", TForeignLock::TForm::Record, EBADF}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    const QString folder = dir.filePath("level");
    Prepare(folder, 20, {"full", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10});
    const TFailLocks fail(c.FlockError, 0);
    {
      auto batch = std::make_shared<TBackupBatch>();
      std::vector<TBackupBatch::TPending> pending = QueueAhead(*batch, folder, 20, 10, true);
      TForeignLock other(folder + "/.backup", c.Form);
      EXPECT_FALSE(other.Take());
      TForeignLock flock(folder + "/.backup", TForeignLock::TForm::Flock);
      EXPECT_TRUE(flock.Take()) << "a save holds no flock";
      TBackupBatch::CommitAll(batch, std::move(pending));
    }
    WaitForBackups();
    TForeignLock other(folder + "/.backup", c.Form);
    ASSERT_TRUE(other.Take()) << "the lock went with the commit's work";

    // While the other holds it, a save waits (the service hears whose save into which
    // folder); it goes on once the lock is free.
    TRecordingSaveWait wait;
    wait.Answer = [&other](int calls) {
      if (calls == 3) other.Release();
      return true;
    };
    // A holder of flock beside it keeps no save out.
    TForeignLock flock(folder + "/.backup", TForeignLock::TForm::Flock);
    ASSERT_TRUE(flock.Take());
    const QString pending = KeepPendingBackup(folder + "/f0");
    EXPECT_GE(wait.Calls, 3);
    EXPECT_EQ(wait.Ended, 1);
    EXPECT_EQ(wait.Folder, folder);
    // The other bears no holder's mark (as a program of an older kind): no one is named.
    EXPECT_EQ(wait.Holder, QString());
    EXPECT_TRUE(WriteTextFile(folder + "/f0", "newer"));
    EXPECT_TRUE(CommitPendingBackup(folder + "/f0", 10, pending));
    EXPECT_EQ(Get(folder + "/.backup/f0.~001"), "new");
    EXPECT_EQ(Get(folder + "/.backup/f0.~002"), "old 0");
    EXPECT_EQ(Get(folder + "/.backup/f0.~010"), "f0 8");
  }
}

// A save that waits for another process's save can be given up (the service answers
// false): the save stops with words that say so and name the folder, shown as a notice
// (the user's own choice, no fault), and the file, its backups and the other's lock stay
// as they were.
TEST(BackupBatch, AWaitingSaveCanBeGivenUp) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("level");
  Prepare(folder, 2, {"three", {1, 2, 3}, 10});
  const auto before = Backups(folder);
  TForeignLock other(folder + "/.backup");
  ASSERT_TRUE(other.Take());
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched);
    TRecordingSaveWait wait;
    wait.Answer = [](int calls) { return calls < 2; };
    QString message;
    TError::TKind kind = TError::TKind::Error;
    std::string caption;
    try {
      TBackupBatch batch;
      if (batched)
        batch.PendingPath(folder + "/f0");
      else
        KeepPendingBackup(folder + "/f0");
    } catch (const TError& error) {
      message = QString::fromStdString(error.Message());
      kind = error.Kind();
      caption = error.Caption();
    }
    EXPECT_EQ(wait.Calls, 2);
    EXPECT_EQ(wait.Ended, 1);
    EXPECT_TRUE(message.startsWith(QLatin1String("You gave the save up while it waited: another vela was saving")))
        << message.toStdString();
    EXPECT_TRUE(message.contains("'" + folder + "'")) << message.toStdString();
    EXPECT_EQ(kind, TError::TKind::Notice);
    EXPECT_EQ(caption, "Save given up");
    EXPECT_EQ(Get(folder + "/f0"), "old 0");
    EXPECT_EQ(Backups(folder), before);
  }
  TForeignLock again(folder + "/.backup");
  EXPECT_FALSE(again.Take()) << "the other still holds its lock";
}

// Where no lock can be had at all (flock and fcntl both fail), a save goes on as before,
// but the opening's recovery cannot tell a save of another vela there from one that was
// killed: it leaves every pending copy, free number and backup as it is, and says that
// nothing is lost and where the copies are. Once a lock can be had, it recovers them.
TEST(BackupBatch, WithoutAnyLockTheRecoveryMovesNothingAndSaysNothingIsLost) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  ASSERT_TRUE(QDir().mkpath(folder + "/.backup"));
  Put(folder + "/f", "now");
  Put(folder + "/.backup/.f.~new", "earlier");
  for (int i = 2; i <= 11; ++i) Put(folder + "/.backup/f" + QString::asprintf(".~%03d", i), "f " + std::to_string(i));
  Put(folder + "/g", "g now");
  for (int i : {2, 3}) Put(folder + "/.backup/g" + QString::asprintf(".~%03d", i), "g " + std::to_string(i));
  const auto before = Backups(folder);
  TakeBackupFailures();
  {
    const TFailLocks fail(ENOLCK, ENOLCK);
    EXPECT_EQ(RecoverPendingBackups(folder), 0);
    EXPECT_EQ(Backups(folder), before);
    const QStringList reports = TakeBackupFailures();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QLatin1String("nothing is lost"))) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(folder + "/f\n") || reports[0].endsWith(folder + "/f")) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains(QString::fromLocal8Bit(std::strerror(ENOLCK)))) << reports[0].toStdString();
    // A save still goes through, unlocked.
    const QString pending = KeepPendingBackup(folder + "/g");
    ASSERT_FALSE(pending.isEmpty());
    ASSERT_TRUE(WriteTextFile(folder + "/g", "g newer"));
    EXPECT_TRUE(CommitPendingBackup(folder + "/g", 10, pending));
    EXPECT_EQ(Get(folder + "/.backup/g.~001"), "g now");
  }
  EXPECT_EQ(RecoverPendingBackups(folder), 1);
  EXPECT_EQ(Get(folder + "/.backup/f.~001"), "earlier");
  EXPECT_EQ(Get(folder + "/.backup/f.~010"), "f 10");
  EXPECT_TRUE(TakeBackupFailures().isEmpty());
}

// The holder line of a lock file in words: only the process that the lock reports as its
// holder, on this host; anything else names no one.
TEST(BackupBatch, TheLockFileNamesItsHolder) {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::string self = host;
  struct TCase {
    std::string Text;
    long Holding;
    QString Words;
  };
  const TCase cases[] = {
      {"4711 " + self + "\n", 4711, "process 4711"},
      {"4711 " + self + "\n trailing", 4711, "process 4711"},
      {"4711 " + self + "\n", 4712, ""},   // an earlier holder's words
      {"4711 " + self + "\n", 0, ""},      // the lock reports no process
      {"4711 " + self + "\n", -1, ""},     // an open-file-description lock: no process
      {"4711 build-07.lab\n", 4711, ""},   // another host's process of that number
      {"4711 \n", 4711, ""},
      {"4711 " + self, 4711, ""},          // no line end: a holder still writing
      {"04711 " + self + "\n", 4711, ""},  // not as the program writes numbers
      {"12345678901 " + self + "\n", 4711, ""},
      {"x4711 " + self + "\n", 4711, ""},
      {"", 4711, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(LockHolderText(c.Text, c.Holding), c.Words) << c.Text << " " << c.Holding;

  // The line below a holder that is named tells whether its save waits for its user; a
  // reader that knows only the first line names the holder all the same.
  struct TAsking {
    std::string Text;
    long Holding;
    bool Named;
    bool Asks;
  };
  const TAsking asking[] = {
      {"4711 " + self + "\nwaits for its user\n", 4711, true, true},
      {"4711 " + self + "\n", 4711, true, false},
      {"4711 " + self + "\nwaits for its user", 4711, true, false},    // still being written
      {"4711 " + self + "\nwaits for its users\n", 4711, true, false},  // not the program's line
      {"4711 " + self + "\n\nwaits for its user\n", 4711, true, false},
      {"4711 " + self + "\nwaits for its user\n", 4712, false, false},  // an earlier holder's words
      {"4711 build-07.lab\nwaits for its user\n", 4711, false, false},
      {"waits for its user\n", 4711, false, false},
  };
  for (const TAsking& c : asking) {
    bool asks = !c.Asks;
    EXPECT_EQ(LockHolderText(c.Text, c.Holding, &asks).isEmpty(), !c.Named) << c.Text;
    EXPECT_EQ(asks, c.Asks) << c.Text;
  }
}

// Moves that fail on the backup thread after the save returned leave each previous
// version as its pending copy, and the report says so and where; the next opening puts
// them in place.
TEST(BackupBatch, ACommitThatFailsOnTheBackupThreadIsReported) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("level");
  Prepare(folder, 20, {"three", {1, 2, 3}, 10});
  TakeBackupFailures();
  {
    auto batch = std::make_shared<TBackupBatch>();
    std::vector<TBackupBatch::TPending> pending;
    for (int f = 0; f < 20; ++f) {
      const QString path = folder + QStringLiteral("/f%1").arg(f);
      pending.push_back({path, 10, batch->PendingPath(path)});
      ASSERT_TRUE(batch->LinkPending(path, pending.back().Pending));
      ASSERT_TRUE(WriteTextFile(path, "new"));
    }
    const TFailMoves fail;
    TBackupBatch::CommitAll(batch, std::move(pending));
    WaitForBackups();
  }
  const QStringList reports = TakeBackupFailures();
  ASSERT_EQ(reports.size(), 1);
  EXPECT_TRUE(reports[0].contains(QLatin1String("20 of them"))) << reports[0].toStdString();
  EXPECT_TRUE(reports[0].contains(folder + "/f0\n")) << reports[0].toStdString();
  EXPECT_TRUE(reports[0].contains(QLatin1String("\".<name>.~new\""))) << reports[0].toStdString();
  EXPECT_EQ(Get(folder + "/.backup/.f0.~new"), "old 0");
  EXPECT_EQ(Get(folder + "/.backup/f0.~001"), "f0 1");

  EXPECT_EQ(RecoverPendingBackups(folder), 20);
  EXPECT_EQ(Get(folder + "/.backup/f0.~001"), "old 0");
  EXPECT_EQ(Get(folder + "/.backup/f0.~004"), "f0 3");
}

// Where the moves of a failed save cannot be put back, DropAll says so and where the
// versions are: in order, one number up from a free one.
TEST(BackupBatch, AnUndoThatCannotFinishSaysWhereTheVersionsAre) {
  constexpr int Files = 50;
  QTemporaryDir dir;
  const QString folder = dir.filePath("level");
  Prepare(folder, Files, {"full", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10});
  auto batch = std::make_shared<TBackupBatch>();
  const std::vector<TBackupBatch::TPending> pending = QueueAhead(*batch, folder, Files, 10, false);
  WaitForBackups();
  QString words;
  {
    const TFailMoves fail;
    words = TBackupBatch::DropAll(batch, pending);
  }
  // Each file's backups as before the save, or (moved ahead) in order one number up.
  int moved = 0;
  for (int f = 0; f < Files; ++f) {
    SCOPED_TRACE(f);
    const QString name = folder + QStringLiteral("/.backup/f%1").arg(f);
    const bool up = Get(name + ".~001") == "<none>";
    moved += up ? 1 : 0;
    for (int i = 1; i <= 10; ++i) {
      const QString number = QString::asprintf(".~%03d", up ? i + 1 : i);
      EXPECT_EQ(Get(name + number), "f" + std::to_string(f) + " " + std::to_string(i));
    }
    EXPECT_EQ(Get(folder + QStringLiteral("/.backup/.f%1.~new").arg(f)), "<none>");
  }
  EXPECT_GE(moved, Files / 2);
  EXPECT_TRUE(words.contains(QStringLiteral("The backups of %1 file(s) could not all be moved back").arg(moved)))
      << words.toStdString();
  EXPECT_TRUE(words.contains(QLatin1String("stand in order"))) << words.toStdString();
  // Nothing to undo: no words.
  auto clean = std::make_shared<TBackupBatch>();
  EXPECT_TRUE(TBackupBatch::DropAll(clean, QueueAhead(*clean, dir.filePath("other"), 0, 10, false)).isEmpty());
}

// A leftover pending copy that cannot join the numbered backups stops the save of its
// file, file by file and in a batch alike: the leftover and the file stay as they are.
TEST(BackupBatch, ALeftoverThatCannotJoinStopsTheSaveOnBothPaths) {
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched);
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(".backup")));
    const QString file = dir.filePath("f");
    Put(file, "v3");
    Put(dir.filePath(".backup/f.~001"), "v1");
    Put(dir.filePath(".backup/.f.~new"), "v2");
    TBackupBatch batch;
    QString message;
    try {
      const TFailMoves fail;
      if (batched)
        batch.LinkPending(file, batch.PendingPath(file));
      else
        KeepPendingBackup(file);
    } catch (const TError& error) {
      message = QString::fromStdString(error.Message());
    }
    EXPECT_TRUE(message.contains(QLatin1String("could not join the numbered backups"))) << message.toStdString();
    EXPECT_EQ(Get(file), "v3");
    EXPECT_EQ(Backups(dir.path()), (std::map<std::string, std::string>{{".f.~new", "v2"}, {"f.~001", "v1"}}));
  }
}
