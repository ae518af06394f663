/*
 * Resolves paths below the test data folder, reads single lines of the program's own sources
 * through such a path, and takes snapshots of the files in a folder. Snapshots are maps, so a test
 * can compare one from before an action with one from after it, and the stream operator makes a
 * difference readable.
 */
#include "common/TestSupport.h"

QString TestDataPath(const QString& relative) {
  return QStringLiteral(VELA_TEST_DATA_DIR) + "/" + relative;
}

#include <QFile>

std::string OwnSourceLine(const QString& file, int line) {
  QFile source(TestDataPath("../../src/" + file));
  if (line < 1 || !source.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  for (int n = 1; !source.atEnd(); ++n) {
    const QByteArray text = source.readLine();
    if (n == line) return text.trimmed().toStdString();
  }
  return {};
}

#include <QDirIterator>

#include <sys/stat.h>

std::ostream& operator<<(std::ostream& out, const TFileLookNow& look) {
  return out << "{inode " << look.Inode << ", size " << look.Size << ", modified " << look.Modified << ", changed "
             << look.Changed << "}";
}

std::map<std::string, TFileLookNow> FileLooks(const QString& folder) {
  std::map<std::string, TFileLookNow> files;  // by path, readable in a failure
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    // lstat describes a symbolic link itself, not its target. A file that vanishes between the
    // listing and this call is left out.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
      files[path.toStdString()] = {st.st_ino, qint64(st.st_size),
                                   qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                                   qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  }
  return files;
}
