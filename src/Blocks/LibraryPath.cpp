/*
 * Converts between full library file paths and the short form that blocks store. Relative strips a
 * folder prefix and Resolve puts one back, both walking Folders() in its order. The folder itself
 * is not part of the short form, so that order decides which file a short path finds.
 */
#include "Blocks/LibraryPath.h"

#include "Core/Usul.h"

#include <QDir>
#include <QFileInfo>

namespace {

QStringList& Others() {
  static QStringList folders;
  return folders;
}

QString Clean(const QString& folder) { return QDir::cleanPath(QDir(folder).absolutePath()); }

// Stored paths may carry either separator.
QString Slashed(const QString& path) { return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')); }

}  // namespace

QStringList LibraryPath::Folders() {
  QStringList folders{Clean(GetLibraryPath())};
  // AddFolder compares only with Others(), so the program's own folder may be in there too and is
  // skipped here.
  for (const QString& folder : Others())
    if (!folders.contains(folder)) folders << folder;
  return folders;
}

void LibraryPath::AddFolder(const QString& folder) {
  if (folder.isEmpty()) return;
  const QString clean = Clean(folder);
  if (!Others().contains(clean)) Others() << clean;
}

QString LibraryPath::Relative(const QString& file) {
  if (file.isEmpty()) return file;
  const QString path = Slashed(file);
  if (QDir::isRelativePath(path)) return path;
  const QString clean = QDir::cleanPath(path);
  for (const QString& folder : Folders()) {
    // The closing slash keeps folder /lib/Math from matching /lib/Math2/Gain; a root folder
    // already ends in one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (clean.startsWith(prefix) && clean.size() > prefix.size()) return clean.mid(prefix.size());
  }
  return file;
}

QString LibraryPath::Resolve(const QString& stored) {
  if (stored.isEmpty()) return {};
  const QString path = Slashed(stored);
  if (!QDir::isRelativePath(path)) return QFileInfo(path).isFile() ? QDir::cleanPath(path) : QString();
  // Whole path parts are compared, so Math/../Gain is refused while Math/a..b passes.
  if (path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) return {};
  for (const QString& folder : Folders()) {
    const QString candidate = QDir(folder).filePath(path);
    if (QFileInfo(candidate).isFile()) return QDir::cleanPath(candidate);
  }
  return {};
}
