// The ini file on arbitrary file contents: every section and key reads without a crash,
// and a value written into the file reads back while the other keys keep theirs.
#include "FuzzSupport.h"

#include "Core/Error.h"
#include "Core/IniFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

namespace {

// The static directory is made on the first call and kept for the whole process, so each input
// writes to the same path.
QString FileName() {
  static QTemporaryDir dir;
  return dir.path() + QStringLiteral("/fuzz.ini");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString name = FileName();
  {
    // Truncate drops what a longer earlier input left, and the inner scope closes the file,
    // flushing it, before TIniFile opens it by name.
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  TIniFile ini(name);
  QStringList before;
  const QStringList sections = ini.ReadSections();
  for (const QString& section : sections) {
    FUZZ_CHECK(ini.SectionExists(section), section.toStdString());
    before << ini.ReadSectionValues(section);
    for (const QString& key : ini.ReadSection(section)) {
      FUZZ_CHECK(ini.ValueExists(section, key), (section + "/" + key).toStdString());
      // The results are dropped: the reads only have to return, even for text that is no number.
      // No try surrounds them, so an exception ends the run.
      ini.ReadString(section, key, QString());
      ini.ReadInteger(section, key, 0);
      ini.ReadFloat(section, key, 0);
    }
  }
  try {
    // The value is the six characters a, b\c: its comma, space and backslash must survive writing
    // and reading.
    ini.WriteString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QStringLiteral("a, b\\c"));
  } catch (const TError& e) {
    FuzzFail("writing a plain key", e.Message());
  }
  TIniFile again(name);
  FUZZ_CHECK(again.ReadString(QStringLiteral("Fuzz"), QStringLiteral("Key"), QString()) == QStringLiteral("a, b\\c"),
             "the written value reads back");
  for (const QString& section : sections) {
    // An input section named "fuzz" or "FUZZ" is skipped too, since the write may have changed its
    // key.
    if (section.compare(QStringLiteral("Fuzz"), Qt::CaseInsensitive) == 0) continue;
    for (const QString& key : ini.ReadSection(section))
      FUZZ_CHECK(again.ReadString(section, key, QString()) == ini.ReadString(section, key, QString()),
                 (section + "/" + key).toStdString());
  }
  return 0;
}
