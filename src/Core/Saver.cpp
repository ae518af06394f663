#include "Core/Saver.h"

#include "Core/Error.h"
#include "Core/LuaLiteral.h"

#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <exception>

std::string TGenericUUID::ToText(const TUUID& uuid) { return "'" + UUIDToString(uuid) + "'"; }

TSaver::TSaver(std::string fileName) : FFileName(std::move(fileName)), FUncaught(std::uncaught_exceptions()) {}

TSaver::~TSaver() noexcept(false) {
  if (FCommitted || FFileName.empty()) return;
  // Unwinding: the text is incomplete, keep the previous file.
  if (std::uncaught_exceptions() > FUncaught) return;
  Commit();
}

void TSaver::Commit() {
  FCommitted = true;
  if (FFileName.empty()) return;
  // Text mode on disk: every line feed becomes CR LF.
  std::string bytes;
  bytes.reserve(FText.size() + FText.size() / 16);
  for (char c : FText) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  const QString name = QString::fromUtf8(FFileName);
  QSaveFile file(name);
  if (!file.open(QIODevice::WriteOnly))
    throw TError("Core\\LoaderSaver", __LINE__,
                 "Can't write file '" + FFileName + "': " + file.errorString().toStdString());
  if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())) {
    const std::string reason = file.errorString().toStdString();
    file.cancelWriting();
    throw TError("Core\\LoaderSaver", __LINE__, "Can't write file '" + FFileName + "': " + reason);
  }
  if (!file.commit())
    throw TError("Core\\LoaderSaver", __LINE__,
                 "Can't write file '" + FFileName + "': " + file.errorString().toStdString());
}

void TSaver::ItemStart() {
  FText += '\n';
  if (FDepth > 0) FText.append(std::size_t(2 * FDepth), ' ');
}

void TSaver::Keyed(std::string_view key, std::string_view valueText) {
  ItemStart();
  FText += LuaKeyLiteral(key);
  FText += " = ";
  FText += valueText;
  FText += ',';
}

void TSaver::Comment(std::string_view text) {
  // A line break inside the text starts a further comment line, so that no part of a
  // comment can become code.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n", start);
    FText += "\n-- ";
    FText += text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end == std::string_view::npos) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

void TSaver::Open(std::string_view key) {
  ItemStart();
  if (FDepth == 0 && !IsLuaName(std::string(key))) {
    // A global whose name is no Lua name is assigned through _ENV, as a string key,
    // so that the chunk stays valid and TLoader::GetTable finds it by that name.
    const std::string literal = LuaStringLiteral(key);
    FText += literal.front() == '[' ? "_ENV[ " + literal + " ]" : "_ENV[" + literal + "]";
  } else {
    FText += LuaKeyLiteral(key);
  }
  FText += " = {";
  ++FDepth;
}

void TSaver::OpenIndex(std::int64_t index) {
  ItemStart();
  FText += "[" + LuaIntegerText(index) + "] = {";
  ++FDepth;
}

void TSaver::OpenUUID(const TUUID& uuid, TGenericUUID* map) {
  ItemStart();
  if (map)
    FText += "[" + map->ToText(uuid) + "] = {";
  else
    FText += "['" + UUIDToString(uuid) + "'] = {";
  ++FDepth;
}

void TSaver::Close() {
  --FDepth;
  ItemStart();
  FText += FDepth != 0 ? "}," : "}\n";
}

void TSaver::WriteInteger(std::string_view key, std::int64_t value) { Keyed(key, LuaIntegerText(value)); }

void TSaver::WriteBoolean(std::string_view key, bool value) { Keyed(key, value ? "true" : "false"); }

void TSaver::WriteNumber(std::string_view key, double value) { Keyed(key, LuaNumberLiteral(value)); }

void TSaver::WriteString(std::string_view key, std::string_view value) {
  if (IsStableNumberText(value))
    Keyed(key, LuaNumberLiteral(TextToFloat(std::string(value))));
  else
    Keyed(key, LuaStringLiteral(value));
}

void TSaver::WriteString(std::string_view key, const QString& value) {
  const QByteArray bytes = value.toUtf8();
  WriteString(key, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void TSaver::WriteUUID(std::string_view key, const TUUID& uuid, TGenericUUID* map) {
  Keyed(key, map ? map->ToText(uuid) : "'" + UUIDToString(uuid) + "'");
}

void TSaver::WriteMD5(std::string_view key, const std::uint8_t (&digest)[16]) {
  char text[33];
  for (int word = 0; word < 4; ++word) {
    const std::uint32_t value = std::uint32_t(digest[4 * word]) | std::uint32_t(digest[4 * word + 1]) << 8 |
                                std::uint32_t(digest[4 * word + 2]) << 16 | std::uint32_t(digest[4 * word + 3]) << 24;
    std::snprintf(text + 8 * word, 9, "%08X", unsigned(value));
  }
  Keyed(key, "'" + std::string(text, 32) + "'");
}

void TSaver::WriteLongString(std::string_view key, std::string_view text) {
  const bool controls = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 32 && c != '\n';
  });
  std::string literal = controls ? std::string() : LuaLongString(std::string(text), 2);
  if (!literal.empty() && literal.front() == '[') {
    // The long bracket must not close early: a text that ends with its closer minus
    // the last "]" takes the escaped quoted form instead.
    const std::size_t equals = literal.find('[', 1) - 1;
    const std::string closer = "]" + std::string(equals, '=') + "]";
    if ((std::string(text) + closer).find(closer) != text.size()) literal = LuaStringLiteral(text);
  } else {
    literal = LuaStringLiteral(text);
  }
  Keyed(key, literal);
}

void TSaver::WriteItem(std::string_view text) {
  ItemStart();
  FText += LuaStringLiteral(text);
  FText += ',';
}

void TSaver::WriteStrings(const QStringList& list) {
  for (const QString& entry : list) {
    const QByteArray bytes = entry.toUtf8();
    WriteItem(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  }
}

void TSaver::WriteIndexed(std::int64_t index, std::string_view text) {
  ItemStart();
  FText += "[" + LuaIntegerText(index) + "] = ";
  FText += LuaStringLiteral(text);
  FText += ',';
}
