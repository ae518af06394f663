#pragma once
// What `find -ls` tells of a folder, for tests that show that something wrote nothing
// into it: every entry below it (hidden ones too; links listed, not followed) with its
// kind, mode, size, inode and modification time in nanoseconds, sorted. And the write
// bits of a whole folder tree taken away or the owner's given back (`chmod -R a-w`,
// `chmod -R u+w`), for tests that play a project this account may only read.
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

inline QStringList FolderListing(const QString& folder) {
  QStringList lines;
  const auto line = [&](const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
      lines << path.mid(folder.size()) + QStringLiteral(" gone");
      return;
    }
    lines << QStringLiteral("%1 %2 %3 %4 %5.%6")
                 .arg(path.mid(folder.size()))
                 .arg(info.st_mode, 0, 8)
                 .arg(qlonglong(info.st_size))
                 .arg(qlonglong(info.st_ino))
                 .arg(qlonglong(info.st_mtim.tv_sec))
                 .arg(qlonglong(info.st_mtim.tv_nsec));
  };
  line(folder);
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) line(it.next());
  lines.sort();
  return lines;
}

inline void SetFolderWritable(const QString& folder, bool writable) {
  QStringList paths{folder};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths << it.next();
  for (const QString& path : paths) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    const mode_t mode = writable ? (info.st_mode | S_IWUSR) : (info.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
    ::chmod(QFile::encodeName(path).constData(), mode & 07777);
  }
}
