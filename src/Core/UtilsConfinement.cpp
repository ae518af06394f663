// Writes confined to folders: the folders of the live TWriteConfinement objects, and the
// test every writing file utility makes before it writes.
//
// A path is inside a confined folder when its absolute, cleaned form lies below the
// folder's. Such a path is allowed when, with every symbolic link on it followed (the
// final one too, when it leads to something that exists: that is what a write would
// replace), it still lies below the folder's own real path. Parts that do not exist yet
// are taken as written.

#include "Core/Utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::mutex ConfinedMutex;
std::vector<QString>& ConfinedFolders() {
  static std::vector<QString> folders;
  return folders;
}

QString Cleaned(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool IsBelow(const QString& path, const QString& folder) {
  if (path == folder) return true;
  if (folder == QLatin1String("/")) return path.startsWith(u'/');
  return path.startsWith(folder) && path.size() > folder.size() && path[folder.size()] == u'/';
}

// The path with every link that leads somewhere followed; parts that do not exist stay
// as written. Empty when the system cannot say.
QString Resolved(const QString& path) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(fs::path(QFile::encodeName(path).toStdString()), ec);
  if (ec) return {};
  return QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(resolved.string())));
}

// The plain folders a TConfinementScope of this thread remembers (native paths).
struct TPlainFolders {
  int Scopes = 0;
  std::unordered_set<std::string> Folders;
};
thread_local TPlainFolders PlainFolders;

// Whether the part of the path below the folder holds no symbolic link: then the path
// lies in the folder whatever the folder itself resolves to, and nothing needs resolving.
// One lstat per part below the folder, up to the first part that does not exist (the
// parts after it do not exist either and are taken as written). False when a part is a
// link or the system cannot say: the full resolution decides then.
bool PlainBelow(const QString& path, const QString& folder) {
  if (path.size() <= folder.size()) return true;
  const QByteArray native = QFile::encodeName(path);
  const qsizetype start = QFile::encodeName(folder).size() + (folder == QLatin1String("/") ? 0 : 1);
  QByteArray prefix = native;
  for (qsizetype slash = start; slash <= native.size(); ++slash) {
    if (slash < native.size() && native[slash] != '/') continue;
    prefix.truncate(slash);
    // A folder on the way that this scope found plain before is not asked again; the
    // final part always is (it may be the very file a write replaces).
    const bool onTheWay = slash < native.size() && PlainFolders.Scopes > 0;
    if (onTheWay && PlainFolders.Folders.count(std::string(prefix.constData(), std::size_t(prefix.size())))) {
      prefix = native;
      continue;
    }
    struct stat st {};
    if (::lstat(prefix.constData(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (S_ISLNK(st.st_mode)) return false;
    if (onTheWay && S_ISDIR(st.st_mode)) PlainFolders.Folders.emplace(prefix.constData(), std::size_t(prefix.size()));
    prefix = native;
  }
  return true;
}

}  // namespace

TConfinementScope::TConfinementScope() { ++PlainFolders.Scopes; }

TConfinementScope::~TConfinementScope() {
  if (--PlainFolders.Scopes == 0) PlainFolders.Folders.clear();
}

TWriteConfinement::TWriteConfinement(const QString& folder) : FFolder(Cleaned(folder)) {
  const std::lock_guard<std::mutex> lock(ConfinedMutex);
  ConfinedFolders().push_back(FFolder);
}

TWriteConfinement::~TWriteConfinement() {
  // The folder's backups still rotating are done before its writes are free again.
  WaitForBackups();
  const std::lock_guard<std::mutex> lock(ConfinedMutex);
  auto& folders = ConfinedFolders();
  for (auto it = folders.begin(); it != folders.end(); ++it)
    if (*it == FFolder) {
      folders.erase(it);
      break;
    }
}

QString ConfinementError(const QString& path) {
  std::vector<QString> folders;
  {
    const std::lock_guard<std::mutex> lock(ConfinedMutex);
    if (ConfinedFolders().empty()) return {};
    folders = ConfinedFolders();
  }
  if (path.isEmpty()) return {};
  const QString absolute = Cleaned(path);
  QString resolved;
  for (const QString& folder : folders) {
    if (!IsBelow(absolute, folder)) continue;
    if (PlainBelow(absolute, folder)) continue;
    if (resolved.isEmpty()) resolved = Resolved(absolute);
    QString real = Resolved(folder);
    if (real.isEmpty()) real = folder;
    if (resolved.isEmpty() || !IsBelow(resolved, real))
      return QStringLiteral("'%1' leads out of the folder '%2' through a symbolic link%3")
          .arg(path, folder, resolved.isEmpty() ? QString() : QStringLiteral(" (to '%1')").arg(resolved));
  }
  return {};
}

QString FileErrorText(int error) {
  if (error == ErrorOutsideFolder) return QStringLiteral("the path leads out of the project folder through a symbolic link");
  return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}
