/*
 * Links a diagram block to a TShowData object through a number: the constructor registers the data
 * as a sink, and ModuleText writes the resulting id into the Lua module, whose start, step and
 * stop functions pass it to tableShow. GenerateCode saves that module below the run folder. The
 * input count lives both in the pins and in the data, so the constructor, Load and ModuleText each
 * copy it across. The row header formula is loaded and saved here but plays no part in the module.
 */
#include "Blocks/TableShow.h"

#include "Blocks/BlockServices.h"
#include "Blocks/BlockServices.h"
#include "Blocks/ShowData.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Lua/LuaLibs/ShowSinks.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QDir>

namespace {

const char SourceName[] = "Blocks\\TableShow";

// Boolean, number and table.
constexpr std::uint32_t InputTypes = 42;

// A text for between single quotes in generated Lua, quotes escaped too.
std::string QuotedText(const std::string& text) {
  std::string out;
  // Quotes are handled after EscapeLuaString has run, so the backslashes added here do not pass
  // through it. A bare single quote would end the print literal in block.stop.
  for (char c : EscapeLuaString(text)) {
    if (c == '\'' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

TBlockTableShow::TBlockTableShow(const std::string& name)
    : TBlock(name, QString()), FData(std::make_shared<TShowData>(TShowData::TConversion::Table)) {
  Flags().Set(CanGenerateCode);
  auto* pin = new TInputPin("a");
  pin->TypeRestraints().SetWord(InputTypes);
  Inputs().Add(pin);
  FData->SetInputCount(Inputs().Count());
  // The cast shares ownership with FData. The id must exist before ModuleText runs, which writes
  // it as a literal.
  FId = ShowSinks::Register(std::static_pointer_cast<TTableShowSink>(FData));
}

// Ends the registration only; the data itself lives until its last shared_ptr is gone.
TBlockTableShow::~TBlockTableShow() { ShowSinks::Unregister(FId); }

TBlock* TBlockTableShow::NewInstance(const std::string& name) { return new TBlockTableShow(name); }

TBlock* TBlockTableShow::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  auto* block = new TBlockTableShow(name);
  block->SetUUID(uuid);
  return block;
}

TFormBase* TBlockTableShow::CreateForm(bool forParent) { return BlockServices::CreateForm(*this, forParent); }

void TBlockTableShow::Load(TLoader& loader, bool keepUUID) {
  auto table = loader.GetTable(TableName());
  if (!table) return;
  LoadCommonKeys(*table, keepUUID);
  // A sink has no outputs, whatever the file holds (they would not be stored again).
  Outputs().Clear();
  // The loaded pins may differ in number from the single one the constructor made.
  FData->SetInputCount(Inputs().Count());
  // Cleared first, so that a table without the setting does not leave the formula of an earlier
  // load in place.
  FRowHeaderFormula.clear();
  if (table->Find("settings"))
    if (auto settings = table->SubTable())
      if (settings->Find("rowHeaderFormula")) FRowHeaderFormula = settings->AsString();
}

void TBlockTableShow::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  saver.WriteUUID("uuid", GetUUID(), map);
  saver.WriteBoolean("disabled", IsDisabled());
  saver.WriteInteger("rateDivider", StepRate().GetRequested());
  Inputs().Save(saver, map);
  saver.Open("settings");
  saver.WriteString("rowHeaderFormula", FRowHeaderFormula);
  saver.Close();
  saver.Close();
}

void TBlockTableShow::Reload() { ReloadFile(); }

void TBlockTableShow::Store() { StoreFile(); }

int TBlockTableShow::SupportsTarget(const std::string& target) { return target.empty() ? 1 : 0; }

std::string TBlockTableShow::ModuleText() {
  std::string inputs;
  for (int i = 0; i < Inputs().Count(); ++i) {
    const std::string& name = Inputs().GetPin(i)->GetName();
    if (!IsLuaName(name))
      throw TError(SourceName, __LINE__,
                   "The input name '" + name + "' of block '" + GetName() + "' is not a valid Lua name");
    AppendWrapped(inputs, name, 0x7FFFFFFF);
  }
  // Pins may have changed since construction or Load, so the count is taken again to match the
  // arguments of tableShow.add.
  FData->SetInputCount(Inputs().Count());
  TGenerator g;
  g.Line("--{" + GetUUIDText() + "} ");
  g.Line("local block = {}");
  g.Line("local id = " + std::to_string(FId));
  g.Line("");
  g.Line("block.start = function ()");
  g.Line("  tableShow.start(id)");
  g.Line("end");
  g.Line("");
  // One list serves as parameters and as arguments, which keeps both in pin order: input "a" gives
  // function(a) and add(id, a). With no inputs the step stays empty, as "add(id, )" would not
  // parse in Lua.
  if (!inputs.empty()) {
    g.Line("block.step = function(" + inputs + ")");
    g.Line("  tableShow.add(id, " + inputs + ")");
    g.Line("end");
  } else {
    g.Line("block.step = function()");
    g.Line("end");
  }
  g.Line("");
  g.Line("block.stop = function ()");
  g.Line("  print('stop " + QuotedText(std::string(ClassName) + "--" + GetName()) + "')");
  g.Line("  tableShow.stop(id)");
  g.Line("end");
  g.Line("");
  g.Line("return block");
  if (!BlockServices::SupressesComments(*this)) GenerateNotice(g);
  return g.Text();
}

void TBlockTableShow::GenerateCode(TProgressService*, std::string&, const QString& subFolder,
                                   const QString& runFolder, const std::string&) {
  TGenerator g;
  g.Line(ModuleText());
  QString folder = runFolder;
  // An empty subFolder means the run folder itself.
  if (!subFolder.isEmpty()) folder = QDir(runFolder).filePath(subFolder);
  const std::string name = GetName(BlockServices::UsesNameMangling(*this));
  g.SaveToFile(QDir(folder).filePath(QString::fromStdString(name) + ".lua"));
}

std::string TBlockTableShow::GetAvatarSource() {
  TDefaultAvatarConfig config;
  // Draws a grid of 7 horizontal lines (y 20 to 80) and 4 vertical ones (x 30 to 90), that is 6
  // rows by 3 columns.
  config.CenterDrawSource =
      "for y = 20, 80, 10 do\n"
      "  draw.line(px(30), py(y), px(90), py(y))\n"
      "end\n"
      "for x = 30, 90, 20 do\n"
      "  draw.line(px(x), py(20), px(x), py(80))\n"
      "end";
  return GetDefaultAvatar(config);
}

// In the Lua text, test subtracts each month's length from the shared variable day, so the months
// must stay in calendar order. Row 745 has row0 = 744, hence day 32 and hour 0; January takes off
// 31 and leaves " 1.Feb". February has 28 days, so from row 8761 (day 366) the date is "?". Row 0
// and below give the caption.
std::string TBlockTableShow::DayHourDateFormula() {
  static const char* const Lines[] = {
      "local function u2(u) ", "  if u >= 10 then return u end ", "  return ' '..u ", "end ", " ",
      "local function formatDay(day) ", "  local function test(value) ", "    if day <= value then return true end ",
      "    day = day - value ", "    return false ", "  end ",
      "  if test(31) then return u2(day)..'.Jan' end ", "  if test(28) then return u2(day)..'.Feb' end ",
      "  if test(31) then return u2(day)..'.Mrz' end ", "  if test(30) then return u2(day)..'.Apr' end ",
      "  if test(31) then return u2(day)..'.Mai' end ", "  if test(30) then return u2(day)..'.Jun' end ",
      "  if test(31) then return u2(day)..'.Jul' end ", "  if test(31) then return u2(day)..'.Aug' end ",
      "  if test(30) then return u2(day)..'.Sep' end ", "  if test(31) then return u2(day)..'.Okt' end ",
      "  if test(30) then return u2(day)..'.Nov' end ", "  if test(31) then return u2(day)..'.Dez' end ",
      "  return '?' ", "end ", " ", "function convert(row) ", "  if row > 0 then ", "    local row0 = row - 1 ",
      "    local day = math.floor(row0 / 24) + 1 ", "    local houre = math.floor(row0 % 24) ",
      "    return u2(day)..' '..u2(houre)..' '..formatDay(math.floor(row0 / 24) + 1) ", "  end ",
      "  return 'dd hh date' ", "end "};
  std::string text;
  for (const char* line : Lines) text += std::string(line) + "\r\n";
  return text;
}
