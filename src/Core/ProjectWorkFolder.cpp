#include "Core/ProjectWorkFolder.h"

#include "Core/Error.h"
#include "Core/Usul.h"
#include "Core/Utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* Source = "Core\\ProjectWorkFolder";

QString AbsoluteClean(const QString& folder) { return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); }

// The home folder: HOME, else (HOME not set) the one of the account's entry; empty where
// there is none. named says where it comes from, for a message.
QString HomeFolder(QString* named = nullptr) {
  QString home = QString::fromLocal8Bit(qgetenv("HOME"));
  if (named) *named = QStringLiteral("HOME names");
  if (!QDir::isAbsolutePath(home)) {
    if (named) *named = QStringLiteral("HOME is not set, and the account's entry names");
    home.clear();
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) home = QString::fromLocal8Bit(entry->pw_dir);
  }
  return QDir::isAbsolutePath(home) ? QDir::cleanPath(home) : QString();
}

// "<cache>": XDG_CACHE_HOME when absolute, else the home's ".cache". A home that does not
// exist gives no cache, and why says so: an account whose home is not there (such as a
// service account's "/nonexistent") must not have its cache made.
QString CacheFolder(QString* why = nullptr) {
  const QString cache = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
  if (QDir::isAbsolutePath(cache)) return QDir::cleanPath(cache);
  QString named;
  const QString home = HomeFolder(&named);
  if (home.isEmpty()) {
    if (why) *why = QStringLiteral("XDG_CACHE_HOME is not set, and there is no home folder");
    return {};
  }
  if (!QFileInfo(home).isDir()) {
    if (why)
      *why = QStringLiteral("XDG_CACHE_HOME is not set, and %1 the home folder '%2', which does not exist")
                 .arg(named, home);
    return {};
  }
  return home + QStringLiteral("/.cache");
}

// What to do where a folder of the user's cache cannot be made or used.
QString CacheAdvice(const QString& cache, int error) {
  const QString what = error == ENOSPC || error == EDQUOT
                           ? QStringLiteral("The cache '%1' is full (%2): make room there, or set XDG_CACHE_HOME to "
                                            "a folder with room")
                                 .arg(cache, FileErrorText(error))
                           : QStringLiteral("Set XDG_CACHE_HOME to a folder of this account's own");
  return what + QStringLiteral(", or use Project > Save as to run a copy.");
}

// Why the path is no folder of this account's own, in words, or empty where it is one;
// info gets what lstat said of it.
QString NotOwnFolder(const QString& folder, struct stat& info) {
  if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) return FileErrorText(errno);
  if (S_ISLNK(info.st_mode)) {
    const QString target = QFileInfo(folder).symLinkTarget();
    return QStringLiteral("it is a symbolic link (to '%1'), not a folder of this account's own. Remove the link: the "
                          "next start makes the folder anew")
        .arg(target);
  }
  if (!S_ISDIR(info.st_mode)) return QStringLiteral("it is a file, not a folder of this account's own");
  if (info.st_uid != ::geteuid())
    return QStringLiteral("it belongs to another account (uid %1), not a folder of this account's own").arg(info.st_uid);
  return {};
}

// Makes the cache folder with the folders above it where missing (they are the user's
// own, with the system's modes); raises TError with the reason and what to do otherwise.
void MakeCacheFolder(const QString& cache, const QString& project) {
  if (QFileInfo(cache).isDir()) return;
  const QStringList parts = cache.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString folder;
  for (const QString& part : parts) {
    folder += QLatin1Char('/') + part;
    if (QFileInfo(folder).isDir()) continue;
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) == 0) continue;
    const int error = errno;
    QString reason = FileErrorText(error);
    if (QFileInfo(folder).isSymLink())
      reason = QStringLiteral("'%1' is a symbolic link to '%2', which is no folder")
                   .arg(folder, QFileInfo(folder).symLinkTarget());
    else if (error == EEXIST)
      reason = QStringLiteral("'%1' is a file, not a folder").arg(folder);
    throw TError(Source, __LINE__,
                 QStringLiteral("Can't make the cache folder '%1' for the run of the project '%2', which this account "
                                "may only read: %3.\n%4")
                     .arg(cache, project, reason, CacheAdvice(cache, error)));
  }
}

// Makes the folder when missing (mode 0700) and checks that it is the user's own real
// folder, set to 0700; raises TError otherwise.
void MakePrivateFolder(const QString& folder, const QString& project, const QString& cache) {
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    throw TError(Source, __LINE__,
                 QStringLiteral("Can't make the folder '%1' for the run of the project '%2', which this account may "
                                "not write: %3.\n%4")
                     .arg(folder, project, FileErrorText(error), CacheAdvice(cache, error)));
  }
  struct stat info {};
  if (const QString why = NotOwnFolder(folder, info); !why.isEmpty())
    throw TError(Source, __LINE__,
                 QStringLiteral("Refused to run the project '%1' in '%2' of this account's cache: %3.")
                     .arg(project, folder, why));
  if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
    const int error = errno;
    throw TError(Source, __LINE__,
                 QStringLiteral("Can't make the folder '%1' private (mode 0700): %2").arg(folder, FileErrorText(error)));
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
    QString why;
    if (QFileInfo(projectFolder).isDir() && !MayWriteFolder(projectFolder) && CacheFolder(&why).isEmpty())
      throw TError(Source, __LINE__,
                   QStringLiteral("The project '%1' is read-only to this account, and there is no cache folder to run "
                                  "it in: %2. Use Project > Save as to run a copy.")
                       .arg(projectFolder, why));
    return QDir(projectFolder).filePath(WorkFolderName(which));
  }
  const QString base = PrivateWorkBase(projectFolder);
  const QString cache = CacheFolder();
  // The cache itself may be missing on a fresh account; it is the user's own.
  MakeCacheFolder(cache, projectFolder);
  for (const QString& folder : {cache + QStringLiteral("/vela"), cache + QStringLiteral("/vela/runs"), base})
    MakePrivateFolder(folder, projectFolder, cache);
  return base + QLatin1Char('/') + WorkFolderName(which);
}

void AddWorkFolderAdvice(TError& error, const QString& projectFolder, TWorkFolder which) {
  if (!IsPrivateWorkFolder(projectFolder, which)) return;
  const QString cache = CacheFolder();
  const QString text = QString::fromStdString(error.Message());
  // Only a failure in the cache's folders, which the message names.
  if (cache.isEmpty() || !text.contains(cache + QLatin1Char('/'))) return;
  int cause = 0;
  for (const int full : {ENOSPC, EDQUOT})
    if (text.contains(FileErrorText(full))) cause = full;
  error.AddLine(QStringLiteral("The project '%1' is read-only to this account, so that its %2 lies in this account's "
                               "cache '%3'. %4")
                    .arg(projectFolder,
                         which == TWorkFolder::Run ? QStringLiteral("run folder") : QStringLiteral("upload folder"),
                         cache, CacheAdvice(cache, cause)));
}

QString WritableFolderFor(const QString& wanted, QString& why) {
  why.clear();
  QStringList reasons;
  const auto check = [&reasons](const QString& folder, const QString& what, bool make) {
    if (folder.isEmpty()) return false;
    if (make && !QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink()) QDir().mkpath(folder);
    if (MayWriteFolder(folder)) return true;
    const QFileInfo info(folder);
    reasons << QStringLiteral("%1 '%2' %3")
                   .arg(what, folder,
                        !info.exists() ? (make ? QStringLiteral("can't be made") : QStringLiteral("does not exist"))
                        : !info.isDir() ? QStringLiteral("is no folder")
                                        : QStringLiteral("may not be written by this account"));
    return false;
  };
  if (check(wanted, QStringLiteral("the folder"), false)) return QDir::cleanPath(wanted);
  const QString documents = GetUsul().DocumentsFolder();
  if (check(documents, QStringLiteral("the documents folder"), true)) return documents;
  const QString home = HomeFolder();
  if (home.isEmpty()) reasons << QStringLiteral("there is no home folder");
  else if (check(home, QStringLiteral("the home folder"), false)) return home;
  why = reasons.join(QStringLiteral(", "));
  return {};
}
