// Library archives, block time stamps, installing blocks and the file comparison tool
// (see LibraryInstall.h).

#include "Libraries/LibraryInstall.h"

#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Libraries/LibraryProxy.h"
#include "Libraries/LibraryZip.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

#include <charconv>
#include <string_view>

namespace {

// Reads library zip archives, compares their blocks with the installed copies, writes chosen
// blocks to disk and starts an external comparison program. The TLibraryArchive constructor works
// in order: it checks the entry names, derives the folder names, adds up the listed sizes and only
// then inflates anything. TVersion::Read supplies the stamps that decide which blocks start out
// ticked. InstallLibraryBlocks needs no archive object: it takes plain names and bytes, so it
// checks the names again itself. Failures leave as TError, carrying the line they were thrown
// from.
const char* const SourceName = "Libraries\\LibraryInstall";
const char* const NotALibrary = "This is not a valid vela block library zip archive";

// A decimal integer (an optional sign, then digits only), -1 when the text is none.
int ToInt(const std::string& text) {
  std::string_view view(text);
  // from_chars takes a leading "-" but no "+", so the plus sign is removed by hand.
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  int value = -1;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The number must fill the whole field: "12a" stops early and gives -1, and so does a value too
  // large for int.
  if (view.empty() || error != std::errc() || end != view.data() + view.size()) return -1;
  return value;
}

// The text up to the first separator; the rest after it (empty when there is none).
std::string Cut(std::string& rest, char separator) {
  const std::size_t at = rest.find(separator);
  std::string field = rest.substr(0, at);
  // The separator itself is dropped. With ':' the text "08:30:00" returns "08" and leaves "30:00";
  // without a separator the whole text is the field and rest becomes empty.
  rest = at == std::string::npos ? std::string() : rest.substr(at + 1);
  return field;
}

// Strips blanks only; tabs stay and later make a number field fail. For "  ab " first is 2 and the
// last non-blank is 3, so 3 - 2 + 1 = 2 characters are kept.
std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A name below a folder that stays inside it: parts separated by "/", none empty, "."
// or "..", no "\", not absolute, no NUL.
bool IsPlainRelativeName(const QString& name) {
  if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)) || name.startsWith('/'))
    return false;
  // split keeps empty parts, so "a//b" and "a/" are refused here as well.
  for (const QString& part : name.split(QLatin1Char('/')))
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
  return true;
}

// A file's path stays inside folder once links on the way are followed.
bool StaysInside(const QString& folder, const QString& path) {
  // canonicalFilePath is empty for a path that does not exist, so both folder and path must exist
  // or the answer is false.
  const QString root = QFileInfo(folder).canonicalFilePath();
  const QString real = QFileInfo(path).canonicalFilePath();
  // The "/" added to root keeps a sibling out: with root "/data/lib" the path "/data/lib2/x" does
  // not match.
  return !root.isEmpty() && !real.isEmpty() && (real == root || real.startsWith(root + QLatin1Char('/')));
}

// Control characters (C0 and DEL) have no place in a block's or folder's name: a
// listing or console that shows such a name would act on them.
bool HasControlCharacter(std::string_view name) {
  // The bytes are taken as unsigned: where char is signed, the UTF-8 bytes from 0x80 up would be
  // negative and count as below 0x20.
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}
bool HasControlCharacter(const QString& name) { return HasControlCharacter(name.toStdString()); }

// The name for a message: control characters written as \xHH.
std::string Printable(std::string_view name) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      // High four bits first, then the low four: a line feed (0x0A) gives digits 0 and 10, written
      // as \x0A.
      out += Digits[c >> 4];
      out += Digits[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

// The caller passes its own __LINE__, because used in here it would name this function for every
// layout error.
TError LayoutError(int line, const char* text) {
  TError error(SourceName, line, text);
  error.AddLine(NotALibrary);
  return error;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would be private to this source.
const char* const NoDiffToolText =
    "No Diff tool defined. In the vela.ini file, section [Tool], set the 'Diff' option:\n\n[Tool]\nDiff="
    "\"C:Program Files (x86)ExamDiffExamDiff.exe\" %1 %2";

TVersion TVersion::Read(const std::string& text) {
  TVersion version;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    // The first line that does not start with "-- " ends the search, an empty line included, so
    // stamps further down in the block are not seen.
    if (line.compare(0, 3, "-- ") != 0) break;
    std::string rest = TrimBlanks(line.substr(3));
    const int day = ToInt(Cut(rest, '.'));
    const int month = ToInt(Cut(rest, '.'));
    // The year ends at the first blank and the hour must follow directly: a second blank would
    // stay in the hour field, which then gives -1 and no valid time.
    const int year = ToInt(Cut(rest, ' '));
    const int hour = ToInt(Cut(rest, ':'));
    const int minute = ToInt(Cut(rest, ':'));
    // Cutting at a blank lets a remark follow the seconds on the same line.
    const int second = ToInt(Cut(rest, ' '));
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, 0);
    // QDate accepts negative years, so a year of -1 from a failed field has to be refused by the
    // sign check. A bad line leaves an earlier stamp in place; a later good one replaces it.
    if (day >= 0 && month >= 0 && year >= 0 && date.isValid() && time.isValid()) version.Stamp = QDateTime(date, time);
    // CR LF is one break.
    pos = end;
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return version;
}

TLibraryArchive::TLibraryArchive(const QString& path, const QString& libraryFolder)
    : FPath(path), FLibraryFolder(libraryFolder) {
  const TZipDirectory archive(path);
  const std::vector<TZipEntry>& entries = archive.Entries();
  if (entries.size() > MaxEntries)
    throw TError(SourceName, __LINE__, "The zip archive has more than " + std::to_string(MaxEntries) + " entries");
  // Refused as a whole: nothing of an archive that names a way out is installed.
  for (const TZipEntry& entry : entries) {
    const std::string name = entry.Utf8Name();
    if (!IsSafeEntryName(name) || name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
      TError error(SourceName, __LINE__, "The zip archive holds an entry that leads outside its folder: '" + name + "'");
      error.AddLine(NotALibrary);
      throw error;
    }
    if (HasControlCharacter(name)) {
      TError error(SourceName, __LINE__, "The zip archive holds a name with control characters: '" + Printable(name) + "'");
      error.AddLine(NotALibrary);
      throw error;
    }
    if (entry.IsLink()) {
      TError error(SourceName, __LINE__, "The zip archive holds a link: '" + name + "'");
      error.AddLine(NotALibrary);
      throw error;
    }
  }
  // Entry 0 is the top folder, and LICENSE, README.md and at least one entry more must follow.
  if (entries.size() < 4) throw LayoutError(__LINE__, "No or not enought files found");
  FTopFolder = QString::fromStdString(entries[0].Utf8Name());
  if (!FTopFolder.startsWith(QLatin1String("Vela2-")))
    throw LayoutError(__LINE__, "Subfolder in zip archive must start with 'Vela2-'");
  // 14 is the 6 characters of "Vela2-" plus the 8 of "-master/". The length test comes first so
  // that size() - 8 cannot reach back into the prefix.
  if (FTopFolder.size() < 14 || FTopFolder.mid(FTopFolder.size() - 8, 7) != QLatin1String("-master") ||
      !FTopFolder.endsWith(QLatin1Char('/')))
    throw LayoutError(__LINE__, "Subfolder in zip archive must end with '-master'");
  // "Vela2-My-Blocks-master/" has 23 characters, so 23 - 6 - 8 = 9 are taken from position 6:
  // "My-Blocks". The folder name made from it is "My Blocks".
  FLibraryName = FTopFolder.mid(6, FTopFolder.size() - 6 - 8);
  FFolderName = QString(FLibraryName).replace(QLatin1Char('-'), QLatin1Char(' '));
  // The library's folder is one plain folder below the Library folder.
  if (FFolderName.trimmed().isEmpty() || FFolderName.contains(QLatin1Char('/')) || FFolderName.startsWith('.'))
    throw LayoutError(__LINE__, "The library name in the zip archive is no folder name");

  // The block bytes are counted from the listing before anything is inflated.
  const QString prefix = FTopFolder + FFolderName + QLatin1Char('/');
  std::vector<std::size_t> blocks;
  std::uint64_t total = 0;
  // entries.size() is no valid index and stands for "not found" until the loop meets the file.
  std::size_t license = entries.size(), readMe = entries.size();
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const QString name = QString::fromStdString(entries[i].Utf8Name());
    if (name == FTopFolder + QLatin1String("LICENSE")) license = i;
    if (name == FTopFolder + QLatin1String("README.md")) readMe = i;
    if (!name.startsWith(prefix)) continue;
    const QString block = name.mid(prefix.size());
    // lastIndexOf gives -1 when nothing is found, so the search for a dot then starts at 0 and
    // covers the whole name. A name with a dot after the last separator is not taken as a block;
    // "/" does not count as a separator here, so a dot in a subfolder's name excludes the block
    // too.
    const qsizetype separator = std::max(block.lastIndexOf(QLatin1Char('\\')), block.lastIndexOf(QLatin1Char(':')));
    if (block.isEmpty() || block.indexOf(QLatin1Char('.'), separator + 1) >= 0 || entries[i].Size == 0) continue;
    if (!IsPlainRelativeName(block)) continue;
    total += entries[i].Size;
    blocks.push_back(i);
  }
  if (license == entries.size()) throw TError(SourceName, __LINE__, "Can't find 'LICENSE' in the zip archive");
  if (readMe == entries.size()) throw TError(SourceName, __LINE__, "Can't find 'README.md' in the zip archive");
  // This has to stay ahead of the Read calls below, which do the inflating.
  if (total > MaxBlockBytes) throw TError(SourceName, __LINE__, "The blocks of the zip archive are too large");
  FLicense = archive.Read(license);
  FReadMe = archive.Read(readMe);

  for (const std::size_t i : blocks) {
    TLibraryArchiveBlock block;
    block.Name = QString::fromStdString(entries[i].Utf8Name()).mid(prefix.size());
    block.Source = archive.Read(i);
    if (block.Source.empty()) continue;
    block.Archive = TVersion::Read(block.Source);
    std::string installed;
    const QString file = TargetFolder() + QLatin1Char('/') + block.Name;
    // A copy that cannot be read counts as not installed, and so does an empty one.
    if (!ReadLibraryFile(file, MaxBlockFileBytes, installed)) installed.clear();
    block.IsInstalled = !installed.empty();
    if (!block.IsInstalled) {
      block.State = QStringLiteral("Not istalled yet");
      block.Image = 5;
      block.Ticked = true;
    } else {
      block.Installed = TVersion::Read(installed);
      const QDateTime a = block.Archive.Stamp, b = block.Installed.Stamp;
      // Without two stamps there is nothing to compare: the block is ticked and Image keeps its
      // default 0. Below, only an older installed copy gets a tick, so equal or newer copies are
      // replaced only when the user asks for it.
      if (!a.isValid() || !b.isValid()) {
        block.State = QStringLiteral("No timestamp(s) found");
        block.Ticked = true;
      } else if (a > b) {
        block.State = QStringLiteral("Zip file version is newer");
        block.Image = 5;
        block.Ticked = true;
      } else if (a < b) {
        block.State = QStringLiteral("Installed version is newer");
        block.Image = 3;
      } else {
        block.State = QStringLiteral("Versions are equal");
        block.Image = 1;
      }
    }
    FBlocks.push_back(std::move(block));
  }
}

void InstallLibraryBlocks(const QString& libraryFolder, const QString& folderName,
                          const std::vector<TInstallFile>& files) {
  if (folderName.trimmed().isEmpty() || folderName.contains(QLatin1Char('/')) || !IsPlainRelativeName(folderName) ||
      HasControlCharacter(folderName))
    throw TError(SourceName, __LINE__, "Can't install into the folder '" + Printable(folderName.toStdString()) + "'");
  const QString target = libraryFolder + QLatin1Char('/') + folderName;
  // exists follows links and is false for a link whose target is gone. The second test makes such
  // a link count as existing, so undo never touches it.
  const bool existed = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
  if (!existed && !QDir().mkpath(target))
    throw TError(SourceName, __LINE__, "Can't create directory '" + target.toStdString() + "'");
  // A new folder that receives nothing goes again, so a failure leaves no trace.
  auto undo = [&] {
    // rmdir removes an empty folder only, so a folder with anything in it survives.
    if (!existed) QDir(libraryFolder).rmdir(folderName);
  };
  if (!QFileInfo(target).isDir() || !StaysInside(libraryFolder, target)) {
    undo();
    throw TError(SourceName, __LINE__, "The folder '" + target.toStdString() + "' leads outside the Library folder");
  }
  // Every file is checked and written beside its target first; only then are they all
  // renamed into place. A link on the way out of the Library folder fails the write.
  const TWriteConfinement confinement(libraryFolder);
  TReplacingGroup group;
  for (const TInstallFile& file : files) {
    const QString path = target + QLatin1Char('/') + file.Name;
    std::string failure;
    // The tests run in this order so that a path reaches group.Add only after its name, its folder
    // and its real location have passed. The first failure ends the whole installation.
    if (!IsPlainRelativeName(file.Name))
      failure = "not a name inside the library";
    else if (HasControlCharacter(file.Name))
      failure = "its name holds control characters";
    else if (!QFileInfo(QFileInfo(path).path()).isDir())
      failure = "its folder does not exist";
    else if (!StaysInside(libraryFolder, QFileInfo(path).path()) || QFileInfo(path).isDir())
      failure = "it leads outside the library";
    else if (!group.Add(path, file.Bytes))
      failure = FileErrorText(group.Error()).toStdString();
    if (!failure.empty()) {
      // The error text was copied into failure before this. Discard comes before undo because
      // files still waiting in a new folder would keep rmdir from removing it.
      group.Discard();
      undo();
      throw TError(SourceName, __LINE__, "Can't install '" + Printable(file.Name.toStdString()) + "': " + failure);
    }
  }
  if (!group.Commit()) {
    undo();
    throw TError(SourceName, __LINE__, "Can't install the blocks: " + FileErrorText(group.Error()).toStdString());
  }
}

void StartDiffTool(const std::string& text, const QString& file) {
  if (!QFileInfo::exists(file)) throw TError(SourceName, __LINE__, "Can't find '" + file.toStdString() + "'");
  QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/velaXXXXXX"));
  // The tool runs on after this function returns and still needs the file, so the destructor must
  // not delete it.
  temporary.setAutoRemove(false);
  if (!temporary.open() || temporary.write(text.data(), qint64(text.size())) != qint64(text.size()))
    throw TError(SourceName, __LINE__, "Can't write a temporary file");
  const QString copy = temporary.fileName();
  // Closing writes out buffered bytes, so the tool finds the full text when it opens the copy.
  temporary.close();
  const QString command =
      GetUsul().SettingsFile().ReadString(QStringLiteral("Tool"), QStringLiteral("Diff"), QString());
  // An unset option reads as empty text and ends here too.
  if (command.size() < 7) throw TError(SourceName, __LINE__, NoDiffToolText);
  QString program, arguments;
  if (command.startsWith(QLatin1Char('"'))) {
    const qsizetype close = command.indexOf(QLatin1Char('"'), 1);
    // For "C:/My Tools/cmp.exe" %1 %2 the program is the text between the quotes and the arguments
    // are what follows the second quote. With no closing quote the length -1 takes all the rest,
    // and there are no arguments.
    program = command.mid(1, close < 0 ? -1 : close - 1);
    arguments = close < 0 ? QString() : command.mid(close + 1);
  } else {
    const qsizetype blank = command.indexOf(QLatin1Char(' '));
    // blank is -1 when the command has no arguments, and left(-1) returns the whole string.
    program = command.left(blank);
    arguments = blank < 0 ? QString() : command.mid(blank + 1);
  }
  // This tests a path: a bare program name is looked for in the current folder, not along PATH.
  if (!QFileInfo::exists(program)) throw TError(SourceName, __LINE__, "Can't find '" + program.toStdString() + "'");
  // The quotes keep a path with blanks together as one argument when splitCommand takes the text
  // apart.
  arguments.replace(QStringLiteral("%1"), QLatin1Char('"') + copy + QLatin1Char('"'));
  arguments.replace(QStringLiteral("%2"), QLatin1Char('"') + file + QLatin1Char('"'));
  // The argument text is split as a command line splits it, without a shell.
  if (!QProcess::startDetached(program, QProcess::splitCommand(arguments)))
    throw TError(SourceName, __LINE__, "Can't start '" + program.toStdString() + "'");
}
