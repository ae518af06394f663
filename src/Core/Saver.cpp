#include "Core/Saver.h"
#include "Core/SharedText.h"

#include "Core/Error.h"
#include "Core/LuaLiteral.h"
#include "Core/LuaText.h"
#include "Core/Utils.h"
#include "Core/Memory.h"
#include "Core/UUID.h"

#include <QString>
#include <QStringList>

#include <exception>

std::string TGenericUUID::ToText(const TUUID& uuid) { return "'" + UUIDToString(uuid) + "'"; }

TSaver::TSaver(std::string fileName) : FFileName(std::move(fileName)), FUncaught(std::uncaught_exceptions()) {}

TSaver::TSaver(std::string fileName, TReplacingGroup& group)
    : FFileName(std::move(fileName)), FGroup(&group), FUncaught(std::uncaught_exceptions()) {}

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
  const std::string bytes = LFToCRLF(FText);
  const QString path = QString::fromUtf8(FFileName);
  int error = 0;
  if (FGroup ? !FGroup->Add(path, bytes) : !WriteTextFile(path, bytes, error))
    throw TError("Core\\LoaderSaver", __LINE__,
                 "Can't write file '" + FFileName + "': " + FileErrorText(FGroup ? FGroup->Error() : error).toStdString());
}

void TSaver::ItemStart() {
  FText += '\n';
  if (FDepth > 0) FText.append(std::size_t(2 * FDepth), ' ');
}

void TSaver::Keyed(std::string_view key, std::string_view valueText) {
  ItemStart();
  // Most keys are names and stand as they are.
  if (IsLuaName(key))
    FText += key;
  else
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

void TSaver::CheckDepth() {
  if (FDepth >= MaxDepth)
    throw TError("Core\\LoaderSaver", __LINE__,
                 "Tables nested deeper than " + std::to_string(MaxDepth) + " levels cannot be read back");
}

void TSaver::Open(std::string_view key) {
  // A global table is a plain global assignment: a name that is no Lua name (a
  // reserved word, a zero byte) could not be looked up by name, and "_ENV = {"
  // would rebind the environment of every assignment after it.
  if (FDepth == 0 && (!IsLuaName(key) || key == "_ENV"))
    throw TError("Core\\LoaderSaver", __LINE__,
                 "Invalid table name '" + std::string(key.substr(0, key.find('\0'))) + "'" +
                     (key.find('\0') != std::string_view::npos ? " (holds a zero byte)" : ""));
  CheckDepth();
  ItemStart();
  FText += LuaKeyLiteral(key);
  FText += " = {";
  ++FDepth;
}

void TSaver::OpenIndex(std::int64_t index) {
  CheckDepth();
  ItemStart();
  FText += "[" + LuaIntegerLiteral(index) + "] = {";
  ++FDepth;
}

void TSaver::OpenUUID(const TUUID& uuid, TGenericUUID* map) {
  CheckDepth();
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

void TSaver::WriteInteger(std::string_view key, std::int64_t value) { Keyed(key, LuaIntegerLiteral(value)); }

void TSaver::WriteBoolean(std::string_view key, bool value) { Keyed(key, value ? "true" : "false"); }

void TSaver::WriteNumber(std::string_view key, double value) { Keyed(key, LuaNumberLiteral(value)); }

void TSaver::WriteString(std::string_view key, std::string_view value) {
  if (IsStableNumberText(value))
    Keyed(key, LuaNumberLiteral(TextToFloat(std::string(value))));
  else
    Keyed(key, LuaQuoteString(value));
}

void TSaver::WriteString(std::string_view key, const QString& value) {
  const QByteArray bytes = value.toUtf8();
  WriteString(key, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

void TSaver::WriteUUID(std::string_view key, const TUUID& uuid, TGenericUUID* map) {
  Keyed(key, map ? map->ToText(uuid) : "'" + UUIDToString(uuid) + "'");
}

void TSaver::WriteMD5(std::string_view key, const TMD5Context& context) {
  Keyed(key, "'" + MD5ToHex(context.FDigest) + "'");
}

void TSaver::WriteLongString(std::string_view key, std::string_view text) { Keyed(key, LuaLongString(text, 2)); }

void TSaver::WriteLongString(std::string_view key, const TSharedText& text) {
  // The last few shared texts with their quoted form: the blocks of a large level mostly
  // come from a handful of library sources. Kept per thread; a kept text stays alive.
  constexpr std::size_t Kept = 8;
  thread_local std::vector<std::pair<TSharedText, std::string>> quoted;
  for (const auto& [shared, form] : quoted)
    if (shared.SharesWith(text)) {
      Keyed(key, form);
      return;
    }
  if (quoted.size() == Kept) quoted.erase(quoted.begin());
  quoted.emplace_back(text, LuaLongString(text.Str(), 2));
  Keyed(key, quoted.back().second);
}

void TSaver::WriteItem(std::string_view text) {
  ItemStart();
  FText += LuaQuoteString(text);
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
  FText += "[" + LuaIntegerLiteral(index) + "] = ";
  FText += LuaQuoteString(text);
  FText += ',';
}
