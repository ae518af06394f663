#include "Core/ProjectWorkFolder.h"

#include "Core/Error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* Source = "Core\\ProjectWorkFolder";

QString AbsoluteClean(const QString& folder) { return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); }

// "<cache>": XDG_CACHE_HOME when absolute, else the home's ".cache".
QString CacheFolder() {
  const QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
  if (QDir::isAbsolutePath(cache)) return QDir::cleanPath(cache);
  QString home = QString::fromLocal8Bit(qgetenv("HOME"));
  if (!QDir::isAbsolutePath(home)) {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) home = QString::fromLocal8Bit(entry->pw_dir);
  }
  if (!QDir::isAbsolutePath(home)) return {};
  return QDir::cleanPath(home + QStringLiteral("/.cache"));
}

// Makes the folder when missing (mode 0700) and checks that it is the user's own real
// folder, set to 0700; raises TError otherwise.
void MakePrivateFolder(const QString& folder, const QString& project) {
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    throw TError(Source, __LINE__,
                 QStringLiteral("Can't make the folder '%1' for the run of the project '%2', which this account may "
                                "not write: %3")
                     .arg(folder, project, QString::fromLocal8Bit(std::strerror(error))));
  }
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    throw TError(Source, __LINE__,
                 QStringLiteral("Refused to run the project '%1' in '%2': it is not a folder of this account's own")
                     .arg(project, folder));
  if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
    const int error = errno;
    throw TError(Source, __LINE__,
                 QStringLiteral("Can't make the folder '%1' private (mode 0700): %2")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
  }
}

}  // namespace

QString WorkFolderName(TWorkFolder which) {
  return which == TWorkFolder::Run ? QStringLiteral(".run") : QStringLiteral(".remote");
}

bool MayWriteFolder(const QString& folder) {
  if (folder.isEmpty()) return false;
  const QByteArray path = QFile::encodeName(folder);
  struct stat info {};
  if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

QString PrivateWorkBase(const QString& projectFolder) {
  const QString cache = CacheFolder();
  if (cache.isEmpty() || projectFolder.isEmpty()) return {};
  const QByteArray hash =
      QCryptographicHash::hash(AbsoluteClean(projectFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  return cache + QStringLiteral("/vela/runs/") + QString::fromLatin1(hash);
}

bool IsPrivateWorkFolder(const QString& projectFolder, TWorkFolder which) {
  // A folder that is not there (yet) has nothing to protect: its own names stand.
  if (projectFolder.isEmpty() || !QFileInfo(projectFolder).isDir()) return false;
  const QString own = QDir(projectFolder).filePath(WorkFolderName(which));
  if (!MayWriteFolder(projectFolder)) return !PrivateWorkBase(projectFolder).isEmpty();
  // A folder there that this account may not write (another account's) cannot be built
  // new; a missing one is made by the writer.
  const QFileInfo info(own);
  if (!info.exists() && !info.isSymLink()) return false;
  return !MayWriteFolder(own) && !PrivateWorkBase(projectFolder).isEmpty();
}

QString ProjectWorkFolder(const QString& projectFolder, TWorkFolder which) {
  if (projectFolder.isEmpty()) return {};
  if (IsPrivateWorkFolder(projectFolder, which)) return PrivateWorkBase(projectFolder) + QLatin1Char('/') + WorkFolderName(which);
  return QDir(projectFolder).filePath(WorkFolderName(which));
}

QString PrepareProjectWorkFolder(const QString& projectFolder, TWorkFolder which) {
  if (projectFolder.isEmpty()) return {};
  if (!IsPrivateWorkFolder(projectFolder, which)) {
    if (QFileInfo(projectFolder).isDir() && !MayWriteFolder(projectFolder) && PrivateWorkBase(projectFolder).isEmpty())
      throw TError(Source, __LINE__,
                   QStringLiteral("The project '%1' is read-only to this account, and there is no cache folder (neither "
                                  "XDG_CACHE_HOME nor a home) to run it in. Use Project > Save as to run a copy.")
                       .arg(projectFolder));
    return ProjectWorkFolder(projectFolder, which);
  }
  const QString base = PrivateWorkBase(projectFolder);
  const QString cache = CacheFolder();
  // The cache itself may be missing on a fresh account; it is the user's own.
  if (!QFileInfo(cache).isDir() && !QDir().mkpath(cache))
    throw TError(Source, __LINE__, QStringLiteral("Can't make the cache folder '%1'").arg(cache));
  for (const QString& folder : {cache + QStringLiteral("/vela"), cache + QStringLiteral("/vela/runs"), base})
    MakePrivateFolder(folder, projectFolder);
  return base + QLatin1Char('/') + WorkFolderName(which);
}
