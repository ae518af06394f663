#pragma once
// What `find -ls` tells of a folder, for tests that show that something wrote nothing
// into it: every entry below it (hidden ones too; links listed, not followed) with its
// kind, mode, size, inode and modification time in nanoseconds, sorted. And the write
// bits of a whole folder tree taken away or the owner's given back (`chmod -R a-w`,
// `chmod -R u+w`), for tests that play a project this account may only read. The pieces
// tests list folders with in their own ways: every entry below a folder, and the fields
// `find -ls` gives of one.
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

// Every folder and file below the folder, the folder first, hidden ones too.
inline QStringList EntriesBelow(const QString& folder) {
  QStringList entries{folder};
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) entries << it.next();
  return entries;
}

// An entry's kind and mode (octal), owner:group, size, modification time in seconds and
// nanoseconds, and inode.
inline QString StatFields(const struct stat& st) {
  return QStringLiteral("%1 %2:%3 %4 %5.%6 %7")
      .arg(st.st_mode, 0, 8)
      .arg(st.st_uid)
      .arg(st.st_gid)
      .arg(qint64(st.st_size))
      .arg(qint64(st.st_mtim.tv_sec))
      .arg(qint64(st.st_mtim.tv_nsec))
      .arg(quint64(st.st_ino));
}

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
