#pragma once
// TStatusCodeSettings: how one status-code index is described, formatted, limited and
// protected on this side. One section per index (named by the index in decimal) of the
// peer's info file "StatusCodeInfo <ip>.ini" in the folder "StatusCodes" of the
// resources folder.

#include <QtCore/QString>

#include <cstdint>
#include <string>

class TIniFile;

class TStatusCodeSettings {
public:
  QString Description;
  std::string Format;
  std::string Hint;
  std::string ShortDescription;
  std::string ShortFormat;
  bool RangeActive = false;
  double RangeMin = 0.0;
  double RangeMax = 0.0;
  bool InitialActive = false;
  double InitialValue = 0.0;
  uint8_t Decade = 0;
  uint8_t Unit = 0;
  double SampleRate = 0.0;
  bool Writable = false;
  int32_t ReadLevel = 3;
  int32_t WriteLevel = 3;

  // Fills the record from the section of the index; keys that are missing keep the
  // documented defaults, range and initial values are read only while active.
  static void Read(TStatusCodeSettings& settings, const TIniFile& file, int index);
  // Writes all sixteen keys into the section of the index.
  static void Write(const TStatusCodeSettings& settings, TIniFile& file, int index);

  // Texts in UTF-8; null for a number outside the tables.
  static const char* DecadeName(int decade);
  static const char* UnitName(int unit);
  static const char* UnitSymbol(int unit);
  static const char* UnitBase(int unit);
  // "TypeFlags:" and the names of the kinds flagged: bit 0 Boolean, 1 Integer,
  // 2 Number, 3 Number2.
  static std::string TypeFlagsText(uint8_t flags);

  // The info file of a peer: <resources>/StatusCodes/StatusCodeInfo <ip>.ini. Characters
  // that no address holds are replaced by "_", so a peer text never leaves the folder.
  static QString InfoFileName(const QString& resourcesFolder, const std::string& peer);
};
