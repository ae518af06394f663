#pragma once
// TIniFile: an ini file of sections and "key=value" lines, as the program's settings
// file, the run folder's ".Settings.cfg", tool configurations and control-value files
// use them.
//
// Semantics
// - Section and key names are compared without regard to case ("[Tool]" is "[tool]").
//   Names are trimmed of blanks; a key keeps the spelling it was first written with.
// - Values are stored raw: commas, backslashes, "=", quotes and ";" inside a value are
//   kept as they are. Blanks around a value are not part of it (they are trimmed on
//   reading, so a value written with them reads back without them).
// - A line is a key when it holds "=" and a non-empty name before it. Lines before the
//   first section, comment lines (";" first), blank lines and other text are not keys;
//   they are kept in the file as they are. A section that appears more than once reads
//   as one (its keys in file order); a key that appears more than once reads as its
//   first line.
// - The file's order and its bytes are kept: a write changes only the line of its key
//   (or adds a line at the end of its section, or a section at the end of the file).
// - Files are read as UTF-8, with LF or CR LF line ends (a UTF-8 byte-order mark is
//   kept). Lines are written with the line end the file had (CR LF when its first line
//   ends so), LF for a new file unless SetCrLf chose otherwise.
// - Reading a missing file gives an empty file; an unreadable one too, but then no
//   write ever replaces it (its content would be lost).
//
// When it touches the disk
// - Every call first looks at the file's status and reads it again when another writer
//   changed it (as the platform's ini files read the file on every access), unless this
//   object holds changes that are not written yet.
// - With auto-update on (the default) every change is written at once. With it off,
//   changes stay in memory until UpdateFile or the destructor.
// - A write goes to a temporary file beside the file, which then replaces it by a
//   rename: a crash or a failed write leaves the old file whole. A file that may not
//   be written (read-only) is not replaced. A write that fails
//   keeps the change in memory (reads see it), traces the failure to the debugger
//   output and is tried again by the next change, UpdateFile or the destructor.
//
// Names with a line break, a key name that is empty, holds "=" or begins with "[" or
// ";", a section name with "]", and values with a line break would change the file's
// structure: writing them throws TError.
//
// One object may be used from several threads; each call is atomic.

#include <QtCore/qcontainerfwd.h>

#include <memory>

class TIniFile {
public:
  explicit TIniFile(const QString& fileName);
  ~TIniFile();  // writes pending changes
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const QString& FileName() const;

  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  void WriteString(const QString& section, const QString& key, const QString& value);

  // Decimal, "$" or "0x" hexadecimal (8 hex digits at most, read as 32-bit two's complement),
  // with an optional sign; anything else, or a number beyond 32 bits, gives the default.
  int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
  void WriteInteger(const QString& section, const QString& key, int value);

  // An integer that is not 0 is true; written as "1" and "0".
  bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
  void WriteBool(const QString& section, const QString& key, bool value);

  // Decimal point, never a comma, whatever the locale; written in the shortest form that
  // reads back to the same double.
  double ReadFloat(const QString& section, const QString& key, double defaultValue) const;
  void WriteFloat(const QString& section, const QString& key, double value);

  // True when the section's header is in the file (even with no keys).
  bool SectionExists(const QString& section) const;
  bool ValueExists(const QString& section, const QString& key) const;
  // The key names of a section in file order; empty when the section is absent.
  QStringList ReadSection(const QString& section) const;
  // The section names in file order, each once.
  QStringList ReadSections() const;
  // "key=value" per key of the section, in file order.
  QStringList ReadSectionValues(const QString& section) const;
  // Removes the section (every header of that name) with all its lines.
  void EraseSection(const QString& section);
  // Removes the key's lines from the section.
  void DeleteKey(const QString& section, const QString& key);

  // As WriteString and EraseSection, but the change waits in memory (reads see it)
  // for the next write of the file (another change with auto-update on, UpdateFile or
  // the destructor): for values that change often, written at most once in a while.
  void WriteStringLater(const QString& section, const QString& key, const QString& value);
  void EraseSectionLater(const QString& section);

  // Writes pending changes; true when nothing is pending afterwards.
  bool UpdateFile();

  // On (default): each change is written at once. Off: changes wait for UpdateFile.
  void SetAutoUpdate(bool on);
  bool AutoUpdate() const;
  // Line ends of the lines written: CR LF when on, LF when off. Without this call, a file
  // keeps the line end it was read with. The whole file is written with the choice.
  void SetCrLf(bool on);

private:
  void Write(const QString& section, const QString& key, const QString& value, bool later);
  void Erase(const QString& section, bool later);
  struct TData;
  std::unique_ptr<TData> F;
};
