/*
 * Holds an ini file in memory as sections of raw lines and writes it back with untouched lines as
 * they were read. Calls that use the content lock the mutex and let Refresh reload the file if its
 * stamp on disk differs; they then search or edit the lines through a case-folded section index.
 * An edit marks the data dirty, and Save joins the lines and replaces the file, at once or later.
 * Dirty data is not reloaded, so pending edits win over what another writer stored meanwhile.
 */
#include "Core/IniFile.h"
#include "Core/IntegerText.h"

#include "Core/Utils.h"

#include "Core/Error.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr char SourceName[] = "Core\\IniFile";

// A line feed is missing here because lines are already split at it; a carriage return counts, so
// a stray one at a line's end is trimmed.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The bytes [begin, end) of text without blanks at either end.
QByteArray TrimmedBytes(const QByteArray& text, qsizetype begin, qsizetype end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// A name without the blanks that the file's parser strips.
QString TrimBlanks(const QString& name) {
  // The test for values below 128 must come before the narrowing to char: U+0120 would otherwise
  // become 0x20 and be cut off as a space.
  qsizetype begin = 0;
  qsizetype end = name.size();
  while (begin < end && name[begin].unicode() < 128 && IsBlank(char(name[begin].unicode()))) ++begin;
  while (end > begin && name[end - 1].unicode() < 128 && IsBlank(char(name[end - 1].unicode()))) --end;
  return name.mid(begin, end - begin);
}

// Look-ups must fold names exactly as TLine and TSection do for their Folded fields, or existing
// names would not be found.
QString Fold(const QString& name) { return TrimBlanks(name).toCaseFolded(); }

// A name of the file: decoded first, then trimmed once. Decoding drops a byte-order
// mark at the start; trimming the bytes first would keep the blanks behind it.
QString DecodeName(const QByteArray& text, qsizetype begin, qsizetype end) {
  return TrimBlanks(QString::fromUtf8(text.constData() + begin, end - begin));
}

// One line of the file without its line end. Key lines carry their parsed name.
struct TLine {
  // What Save writes. The other fields are derived from it, so Parse must run again after each
  // change to it.
  QByteArray Raw;
  bool IsKey = false;
  QString Key;        // the name as written (trimmed)
  QString Folded;     // the name for look-ups
  qsizetype ValueStart = 0;  // first byte of the value (after "=" and the blanks behind it)

  explicit TLine(QByteArray raw) : Raw(std::move(raw)) { Parse(); }

  void Parse() {
    IsKey = false;
    qsizetype begin = 0;
    while (begin < Raw.size() && IsBlank(Raw[begin])) ++begin;
    // A line that starts with a bracket or a semicolon is no key even when it holds "=".
    if (begin == Raw.size() || Raw[begin] == ';' || Raw[begin] == '[') return;
    // The first "=" separates, so "a=b=c" is key "a" with value "b=c".
    const qsizetype eq = Raw.indexOf('=', begin);
    if (eq < 0) return;
    const QString name = DecodeName(Raw, begin, eq);
    if (name.isEmpty()) return;
    IsKey = true;
    Key = name;
    Folded = Key.toCaseFolded();
    // For "key = 5" the "=" is at 4 and ValueStart becomes 6. With an empty value it ends up equal
    // to the line's size.
    ValueStart = eq + 1;
    while (ValueStart < Raw.size() && IsBlank(Raw[ValueStart])) ++ValueStart;
  }

  QString Value() const { return QString::fromUtf8(TrimmedBytes(Raw, ValueStart, Raw.size())); }
};

// A section: its header line and the lines up to the next header. The first section of
// a file is the text before any header (no header, never a section of its own).
struct TSection {
  bool HasHeader = false;
  // The whole header line, including text behind the closing bracket, so that Save can write it
  // back unchanged.
  QByteArray Header;
  QString Name;
  QString Folded;
  std::vector<TLine> Lines;
};

// Whether "line" is a section header, and its name.
bool ParseHeader(const QByteArray& line, QString& name) {
  qsizetype begin = 0;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  if (begin == line.size() || line[begin] != '[') return false;
  qsizetype end = line.indexOf(']', begin + 1);
  // A header without a closing bracket takes the rest of the line as its name: "[Tool" is section
  // "Tool".
  if (end < 0) end = line.size();
  name = DecodeName(line, begin + 1, end);
  return true;
}

// What identifies one state of the file on disk.
struct TStamp {
  bool Exists = false;
  bool Regular = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  timespec Changed{};

  // Size and modification time alone could miss a replaced file; the inode and the change time
  // also reveal a rename over it or a reset modification time.
  bool operator==(const TStamp& o) const {
    return Exists == o.Exists && Regular == o.Regular && Device == o.Device && Inode == o.Inode && Size == o.Size &&
           Modified.tv_sec == o.Modified.tv_sec && Modified.tv_nsec == o.Modified.tv_nsec &&
           Changed.tv_sec == o.Changed.tv_sec && Changed.tv_nsec == o.Changed.tv_nsec;
  }
};

TStamp StampOf(const QString& fileName) {
  TStamp s;
  struct stat st {};
  // A failed stat gives the default stamp, so two looks at an absent file compare equal and cause
  // no reload.
  if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) return s;
  s.Exists = true;
  s.Regular = S_ISREG(st.st_mode);
  s.Device = st.st_dev;
  s.Inode = st.st_ino;
  s.Size = st.st_size;
  s.Modified = st.st_mtim;
  s.Changed = st.st_ctim;
  return s;
}

void CheckSection(const QString& section) {
  // ParseHeader ends the name at the first "]", so a name holding one would read back shortened.
  if (section.contains(QLatin1Char('\n')) || section.contains(QLatin1Char('\r')) || section.contains(QLatin1Char(']')))
    throw TError(SourceName, __LINE__, "Invalid ini section name '" + section + "'");
}

void CheckKey(const QString& key) {
  // The trimmed name is tested because that is what Write puts in the file; blanks in front of ";"
  // or "[" must not hide them.
  const QString name = TrimBlanks(key);
  if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QLatin1Char('\n')) ||
      name.contains(QLatin1Char('\r')) || name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char(';')))
    throw TError(SourceName, __LINE__, "Invalid ini key name '" + key + "'");
}

void CheckValue(const QString& key, const QString& value) {
  if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
    throw TError(SourceName, __LINE__, "Line break in the value of ini key '" + key + "'");
}

bool ParseFloat(const QString& text, double& result) {
  QByteArray t = text.trimmed().toUtf8();
  const char* begin = t.constData();
  const char* end = begin + t.size();
  // std::from_chars takes no leading plus sign, so it is skipped here.
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  const auto [ptr, ec] = std::from_chars(begin, end, result);
  // The whole text must be used up: "1.5x" fails, and so does "1e999", which is out of range.
  return ec == std::errc() && ptr == end;
}

// Replaces the file by "bytes" through WriteTextFile (a new file renamed over the old
// one, which stays as it was on failure). A file without write permission (for the
// user, or for everybody) is not replaced, although the rename could do it.
bool ReplaceFile(const QString& fileName, const QByteArray& bytes, QString& error) {
  const QByteArray path = QFile::encodeName(fileName);
  struct stat old {};
  // The mode bits are tested as well because access() grants root writing even to a file without
  // any write bit. A missing file passes, so a new one can be created.
  if (::stat(path.constData(), &old) == 0 && ((old.st_mode & 0222) == 0 || ::access(path.constData(), W_OK) != 0)) {
    error = QString::fromLocal8Bit(std::strerror(EACCES));
    return false;
  }
  int code = 0;
  if (WriteTextFile(fileName, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), code)) return true;
  error = code == ErrorOutsideFolder ? ConfinementError(fileName) : QStringLiteral("the file could not be written completely");
  return false;
}

}  // namespace

// The methods here don't lock: the caller must hold Mutex. It isn't recursive, so a public method
// must not call another locking one while holding it.
struct TIniFile::TData {
  QString FileName;
  std::mutex Mutex;
  // After a load the first element is the text before any header, so back() is valid even for an
  // empty file.
  std::vector<TSection> Sections;
  // Positions go stale when a section is inserted or removed; RebuildIndex must follow such a
  // change.
  QHash<QString, std::vector<int>> SectionIndex;  // folded name -> indices in Sections
  TStamp Stamp;
  bool Loaded = false;
  bool LoadFailed = false;  // the file exists but could not be read: never replace it
  bool Dirty = false;       // changes that are not on disk yet
  bool AutoUpdate = true;
  bool Bom = false;
  bool LineBreakChosen = false;
  QByteArray LineBreak = "\n";

  void Refresh() {
    // A reload would throw away the changes that still wait in memory.
    if (Dirty) return;
    // Taken before the file is read: if another writer changes it during the read, the next stamp
    // differs and the file is read again.
    const TStamp now = StampOf(FileName);
    if (Loaded && now == Stamp) return;
    Load(now);
  }

  void Load(const TStamp& stamp) {
    Sections.assign(1, TSection{});
    Bom = false;
    LoadFailed = false;
    Loaded = true;
    Stamp = stamp;
    if (stamp.Exists) {
      QFile file(FileName);
      QByteArray bytes;
      // Something that is not a regular file is not even opened; opening a FIFO, for instance,
      // could block.
      if (!stamp.Regular || !file.open(QIODevice::ReadOnly)) {
        LoadFailed = true;
      } else {
        bytes = file.readAll();
        // A read that broke off counts as failed, so a partial text is neither parsed nor written
        // back over the file.
        if (file.error() != QFileDevice::NoError) LoadFailed = true;
      }
      if (LoadFailed) {
        DebugTrace(SourceName, __LINE__, "Can't read '" + FileName + "'");
      } else {
        Parse(bytes);
      }
    }
    // Also needed after a failed or empty load, since the old index would point to sections that
    // are gone.
    RebuildIndex();
  }

  void Parse(const QByteArray& bytes) {
    qsizetype pos = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
      Bom = true;
      pos = 3;
    }
    if (!LineBreakChosen) {
      // The first line decides for the whole file: "a=1\r\nb=2\n" is written back with CR LF on
      // both lines. The test lf > pos keeps the look at the byte before within the text when the
      // first line is empty.
      const qsizetype lf = bytes.indexOf('\n', pos);
      LineBreak = (lf > pos && bytes[lf - 1] == '\r') ? QByteArray("\r\n") : QByteArray("\n");
    }
    while (pos < bytes.size()) {
      qsizetype end = bytes.indexOf('\n', pos);
      // A last line without a line feed ends at the text's end. "a=1\n" gives one line, as the
      // loop stops before an empty second one.
      const qsizetype next = end < 0 ? bytes.size() : end + 1;
      if (end < 0) end = bytes.size();
      qsizetype lineEnd = end;
      if (lineEnd > pos && bytes[lineEnd - 1] == '\r') --lineEnd;
      QByteArray raw = bytes.mid(pos, lineEnd - pos);
      QString name;
      if (ParseHeader(raw, name)) {
        TSection section;
        section.HasHeader = true;
        section.Header = std::move(raw);
        // Must come before the name is moved into the section on the next line.
        section.Folded = name.toCaseFolded();
        section.Name = std::move(name);
        Sections.push_back(std::move(section));
      } else {
        Sections.back().Lines.emplace_back(std::move(raw));
      }
      pos = next;
    }
  }

  void RebuildIndex() {
    SectionIndex.clear();
    // Starts at 1 because the text before any header has no name. Each list is in ascending order,
    // which Erase and ReadSections rely on.
    for (int i = 1; i < static_cast<int>(Sections.size()); ++i) SectionIndex[Sections[i].Folded].push_back(i);
  }

  const std::vector<int>* Find(const QString& section) const {
    const auto it = SectionIndex.constFind(Fold(section));
    // The pointer leads into SectionIndex and must not be used after RebuildIndex.
    return it == SectionIndex.cend() ? nullptr : &it.value();
  }

  const TLine* FindKey(const QString& section, const QString& key) const {
    const auto* indices = Find(section);
    if (!indices) return nullptr;
    const QString folded = Fold(key);
    // Goes through repeated sections in file order, so the first matching line wins across all of
    // them.
    for (int i : *indices)
      for (const TLine& line : Sections[i].Lines)
        if (line.IsKey && line.Folded == folded) return &line;
    return nullptr;
  }

  bool Save() {
    if (LoadFailed) {
      DebugTrace(SourceName, __LINE__, "Not written, the file could not be read: '" + FileName + "'");
      return false;
    }
    QByteArray out;
    if (Bom) out += "\xEF\xBB\xBF";
    for (const TSection& section : Sections) {
      // Each line gets a line break, even a last one that was read without it.
      if (section.HasHeader) out += section.Header + LineBreak;
      for (const TLine& line : section.Lines) out += line.Raw + LineBreak;
    }
    QString error;
    if (!ReplaceFile(FileName, out, error)) {
      DebugTrace(SourceName, __LINE__, "Can't write '" + FileName + "': " + error);
      // Dirty stays set, so a later save tries again.
      return false;
    }
    Dirty = false;
    // Takes the stamp of the file just written; otherwise the next Refresh would take this write
    // for another writer's and reload.
    Stamp = StampOf(FileName);
    return true;
  }

  void Changed() {
    // Set before saving because Save clears it on success; after a failure the change remains
    // pending.
    Dirty = true;
    if (AutoUpdate) Save();
  }

  // The first line of each key of a section (a section may stand several times in the
  // file; a key that repeats counts once, as the first one read wins).
  template <class Visit>
  void ForEachKey(const QString& section, Visit visit) const {
    if (const auto* indices = Find(section)) {
      QSet<QString> seen;
      for (int i : *indices)
        for (const TLine& line : Sections[i].Lines)
          if (line.IsKey && !seen.contains(line.Folded)) {
            seen.insert(line.Folded);
            visit(line);
          }
    }
  }
};

// Only stores the name; the disk is first touched by a later call.
TIniFile::TIniFile(const QString& fileName) : F(std::make_unique<TData>()) {
  F->FileName = fileName;
}

TIniFile::~TIniFile() {
  std::lock_guard lock(F->Mutex);
  if (F->Dirty) F->Save();
}

// Needs no lock, as the name is not changed after construction.
const QString& TIniFile::FileName() const { return F->FileName; }

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  const TLine* line = F->FindKey(section, key);
  // The default stands for a missing key only: a line "key=" gives an empty text.
  return line ? line->Value() : defaultValue;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  Write(section, key, value, false);
}

void TIniFile::WriteStringLater(const QString& section, const QString& key, const QString& value) {
  Write(section, key, value, true);
}

void TIniFile::Write(const QString& section, const QString& key, const QString& value, bool later) {
  // The checks come before anything else, so a refused name or value leaves the data and the file
  // untouched.
  CheckSection(section);
  CheckKey(key);
  CheckValue(key, value);
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  const QByteArray valueBytes = value.toUtf8();
  if (const TLine* found = F->FindKey(section, key)) {
    TLine& line = const_cast<TLine&>(*found);
    // Keeps everything up to the value, so "Size = 10" with the new value 20 becomes "Size = 20",
    // spacing included.
    QByteArray raw = line.Raw.left(line.ValueStart) + valueBytes;
    // An equal line causes no change and therefore no write to disk.
    if (raw == line.Raw) return;
    line.Raw = std::move(raw);
    // ValueStart may move: a new value with leading blanks pushes it behind them.
    line.Parse();
    later ? void(F->Dirty = true) : F->Changed();
    return;
  }
  TLine newLine(TrimBlanks(key).toUtf8() + '=' + valueBytes);
  if (const auto* indices = F->Find(section)) {
    // After the last line of the section that is not blank.
    auto& lines = F->Sections[indices->front()].Lines;
    // Trailing blank lines stay below the new key: for the lines "a=1", "", "" it goes in at 1.
    // With nothing but blank lines it lands right under the header.
    auto at = lines.size();
    while (at > 0 && TrimmedBytes(lines[at - 1].Raw, 0, lines[at - 1].Raw.size()).isEmpty()) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(newLine));
  } else {
    // A new section at the end of the file, after a blank line.
    TSection& last = F->Sections.back();
    const bool fileEmpty = F->Sections.size() == 1 && last.Lines.empty();
    // An empty file gets no blank line in front; a file whose last section is a bare header does,
    // as does one whose last line has text.
    if (!fileEmpty && (last.Lines.empty() || !TrimmedBytes(last.Lines.back().Raw, 0, last.Lines.back().Raw.size()).isEmpty()))
      last.Lines.emplace_back(QByteArray());
    TSection added;
    added.HasHeader = true;
    added.Name = TrimBlanks(section);
    added.Folded = added.Name.toCaseFolded();
    added.Header = '[' + added.Name.toUtf8() + ']';
    added.Lines.push_back(std::move(newLine));
    // This may move all sections in memory, so the reference "last" must not be used from here on.
    F->Sections.push_back(std::move(added));
    F->RebuildIndex();
  }
  later ? void(F->Dirty = true) : F->Changed();
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
  int value;
  // The value is read only after a successful parse; it is not initialised before.
  return ParseIntegerText(ReadString(section, key, QString()), value) ? value : defaultValue;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
  // Any number but 0 counts as true, so "2" is true, while a word that is no number gives the
  // default.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double defaultValue) const {
  double value;
  return ParseFloat(ReadString(section, key, QString()), value) ? value : defaultValue;
}

void TIniFile::WriteFloat(const QString& section, const QString& key, double value) {
  char buffer[64];
  // Without a precision std::to_chars gives the shortest text that reads back the same, such as
  // "0.1", independent of the locale; 64 bytes are ample for that.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  WriteString(section, key, QString::fromLatin1(buffer, ec == std::errc() ? end - buffer : 0));
}

bool TIniFile::SectionExists(const QString& section) const {
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  return F->Find(section) != nullptr;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  return F->FindKey(section, key) != nullptr;
}

QStringList TIniFile::ReadSection(const QString& section) const {
  QStringList keys;
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  F->ForEachKey(section, [&](const TLine& line) { keys.append(line.Key); });
  return keys;
}

QStringList TIniFile::ReadSections() const {
  QStringList names;
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  for (std::size_t i = 1; i < F->Sections.size(); ++i) {
    const TSection& section = F->Sections[i];
    // Lists a name only at its first header, in that spelling: "[Tool]" followed by "[tool]" gives
    // just "Tool". The look-up can't miss, as the index is built from these sections.
    if (F->SectionIndex.constFind(section.Folded)->front() == static_cast<int>(i)) names.append(section.Name);
  }
  return names;
}

QStringList TIniFile::ReadSectionValues(const QString& section) const {
  QStringList values;
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  // Puts the pair together anew, so a line "a = 1" is returned as "a=1".
  F->ForEachKey(section, [&](const TLine& line) { values.append(line.Key + QLatin1Char('=') + line.Value()); });
  return values;
}

void TIniFile::EraseSection(const QString& section) { Erase(section, false); }
void TIniFile::EraseSectionLater(const QString& section) { Erase(section, true); }

void TIniFile::Erase(const QString& section, bool later) {
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  const auto* indices = F->Find(section);
  if (!indices) return;
  const std::vector<int> erase = *indices;
  // Goes from back to front so the remaining positions stay right: with 2 and 5, removing 2 first
  // would shift the other to 4.
  for (auto it = erase.rbegin(); it != erase.rend(); ++it) F->Sections.erase(F->Sections.begin() + *it);
  F->RebuildIndex();
  later ? void(F->Dirty = true) : F->Changed();
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
  std::lock_guard lock(F->Mutex);
  F->Refresh();
  const auto* indices = F->Find(section);
  if (!indices) return;
  const QString folded = Fold(key);
  bool changed = false;
  for (int i : *indices) {
    auto& lines = F->Sections[i].Lines;
    const auto before = lines.size();
    // All lines of the key must go; if only the first went, a repeated one would become the value.
    std::erase_if(lines, [&](const TLine& line) { return line.IsKey && line.Folded == folded; });
    changed = changed || lines.size() != before;
  }
  // The index stays valid because no section is removed, even one left without keys.
  if (changed) F->Changed();
}

bool TIniFile::UpdateFile() {
  std::lock_guard lock(F->Mutex);
  return !F->Dirty || F->Save();
}

void TIniFile::SetAutoUpdate(bool on) {
  std::lock_guard lock(F->Mutex);
  // Switching it on writes nothing by itself; pending changes wait for the next change, UpdateFile
  // or the destructor.
  F->AutoUpdate = on;
}

bool TIniFile::AutoUpdate() const {
  std::lock_guard lock(F->Mutex);
  return F->AutoUpdate;
}

void TIniFile::SetCrLf(bool on) {
  std::lock_guard lock(F->Mutex);
  F->LineBreak = on ? QByteArray("\r\n") : QByteArray("\n");
  // Keeps Parse from replacing the choice on a reload. The data isn't marked dirty, so the file
  // changes its line ends only with the next save.
  F->LineBreakChosen = true;
}
