// The chart block: settings, storage and the values of a run. Its run modules are
// written in ChartShowCode.cpp.
#include "Blocks/ChartShow.h"

#include "Blocks/BlockServices.h"
#include "Blocks/ShowData.h"
#include "Core/Assert.h"
#include "Core/Utils.h"
#include "Lua/LuaLibs/ShowSinks.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <algorithm>

namespace {

// Boolean, number and table.
constexpr std::uint32_t InputTypes = 42;

}  // namespace

// Load skips entries with an empty key before it gets here, so a damaged file doesn't trip this
// assertion.
ChartShow::TInputSettings::TInputSettings(const std::string& name) : Name(name) {
  VELA_ASSERT_AT(Name.length(), "Blocks\\ChartShow", __LINE__);
}

// Compares names exactly, in the order they were added, and the first match wins. The pool keeps
// ownership; since each item has its own allocation, the pointer survives later calls to Add and
// is invalid after Clear.
TBlockChartShow::TInputSettings* TBlockChartShow::TInputSettingsPool::Find(const std::string& name) const {
  for (const auto& item : FItems)
    if (item->Name == name) return item.get();
  return nullptr;
}

void TBlockChartShow::TInputSettingsPool::Add(std::unique_ptr<TInputSettings> settings) {
  FItems.push_back(std::move(settings));
}

// An index outside 0 to Count() - 1 gives null instead of reading past the list.
TBlockChartShow::TInputSettings* TBlockChartShow::TInputSettingsPool::GetItem(int i) const {
  return i >= 0 && i < Count() ? FItems[i].get() : nullptr;
}

TBlockChartShow::TBlockChartShow(const std::string& name)
    : TBlock(name, QString()), FData(std::make_shared<TShowData>(TShowData::TConversion::Chart)) {
  Flags().Set(CanGenerateCode);
  auto* pin = new TInputPin("a");
  pin->TypeRestraints().SetWord(InputTypes);
  Inputs().Add(pin);
  // The data's input count has to follow the pins. Load and the local branch of ModuleText set it
  // again, because pins may have changed by then.
  FData->SetInputCount(Inputs().Count());
  // FData must exist before this. The id returned here is the number ModuleText writes into the
  // local module as block.id, which is how the running script reaches this block's data.
  FId = ShowSinks::Register(std::static_pointer_cast<TChartShowSink>(FData));
}

// Runs before the members are destroyed, so the id is withdrawn while this block still holds
// FData.
TBlockChartShow::~TBlockChartShow() { ShowSinks::Unregister(FId); }

TBlock* TBlockChartShow::NewInstance(const std::string& name) { return new TBlockChartShow(name); }

// Only the UUID is given; the settings are the defaults, and the constructor has registered a
// separate run id and data for the new block.
TBlock* TBlockChartShow::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  auto* block = new TBlockChartShow(name);
  block->SetUUID(uuid);
  return block;
}

TFormBase* TBlockChartShow::CreateForm(bool forParent) { return BlockServices::CreateForm(*this, forParent); }

int TBlockChartShow::GetPendingRows() const { return FData->PendingRows(); }

void TBlockChartShow::Clear() { FData->Clear(); }

void TBlockChartShow::Reset() { FData->Reset(); }

// Writes one table named by TableName(). Each Open or OpenIndex needs its own Close, and the keys
// and nesting must stay in step with Load, which looks them up by the same names.
void TBlockChartShow::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  saver.WriteUUID("uuid", GetUUID(), map);
  saver.WriteBoolean("disabled", IsDisabled());
  saver.WriteInteger("rateDivider", StepRate().GetRequested());
  Inputs().Save(saver, map);
  saver.Open("settingsX");
  saver.WriteInteger("mode", FSettingsX.Mode);
  saver.WriteInteger("axisMode", FSettingsX.AxisMode);
  saver.WriteString("axisFormula", CRLFToLF(FSettingsX.AxisFormula));
  saver.WriteInteger("axisMaxPoints", FSettingsX.AxisMaxPoints);
  saver.Close();
  saver.Open("settingsY");
  saver.Open("axis");
  for (int i = 0; i < 3; ++i) {
    // Stored indexes start at 1: Axis[0], the left one, is written as entry 1 and Axis[2], the
    // bottom one, as entry 3. Load adds the same 1.
    saver.OpenIndex(i + 1);
    saver.WriteBoolean("automatic", FSettingsY.Axis[i].Automatic);
    saver.WriteNumber("min", FSettingsY.Axis[i].Min);
    saver.WriteNumber("max", FSettingsY.Axis[i].Max);
    saver.Close();
  }
  saver.Close();
  saver.Open("inputSettingsPool");
  for (int i = 0; i < FSettingsY.Pool.Count(); ++i) {
    const TInputSettings* settings = FSettingsY.Pool.GetItem(i);
    // The input's name is stored only as the key of this sub-table, since Name is not among the
    // published properties. Load takes it back from the key.
    saver.Open(settings->Name);
    saver.WriteProperties(*settings);
    saver.Close();
  }
  saver.Close();
  // Closes settingsY, so that targetLink lands beside it in the block's table, where Load looks
  // for it.
  saver.Close();
  saver.Open("targetLink");
  saver.WriteString("link", FTargetLink.Link);
  saver.WriteString("ip", FTargetLink.Ip);
  saver.Close();
  saver.Close();
}

// The inputs are cleared even when the block's table is missing, and then nothing else changes. A
// settings sub-table or axis entry that is absent leaves the present values alone, while a key
// missing inside one that exists gets the fallback given here.
void TBlockChartShow::Load(TLoader& loader, bool keepUUID) {
  Inputs().Clear();
  auto table = loader.GetTable(TableName());
  if (!table) return;
  LoadCommonKeys(*table, keepUUID);
  // A sink has no outputs, whatever the file holds (they would not be stored again).
  Outputs().Clear();
  // Whatever the file says, the inputs take booleans, numbers and tables.
  for (int i = 0; i < Inputs().Count(); ++i) Inputs().GetPin(i)->TypeRestraints().SetWord(InputTypes);
  // Must come after LoadCommonKeys, so that the pins now in the block are counted.
  FData->SetInputCount(Inputs().Count());
  // File integers arrive as 64 bits. A value out of range sticks at the limit instead of wrapping:
  // 5000000000 becomes 2147483647.
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  if (table->Find("settingsX")) {
    if (auto x = table->SubTable()) {
      // Negative values become 0, but there is no upper bound: a 7 stays 7, and ModuleText treats
      // every mode other than 0 as chartShow.set.
      FSettingsX.Mode = x->Find("mode") ? std::max(0, clamp32(x->AsInteger())) : 0;
      FSettingsX.AxisMode = x->Find("axisMode") ? std::max(0, clamp32(x->AsInteger())) : 0;
      // Line ends as the program keeps every script: line feeds only.
      FSettingsX.AxisFormula = x->Find("axisFormula") ? CRLFToLF(x->AsString()) : std::string();
      FSettingsX.AxisMaxPoints = x->Find("axisMaxPoints") ? clamp32(x->AsInteger()) : 0;
    }
  }
  if (table->Find("settingsY")) {
    if (auto y = table->SubTable()) {
      if (y->Find("axis")) {
        if (auto axes = y->SubTable()) {
          for (int i = 0; i < 3; ++i) {
            if (!axes->Find(i + 1)) continue;
            auto axis = axes->SubTable();
            if (!axis) continue;
            // The fallback for a missing "automatic" is false, unlike the default of a new block.
            // An entry holding only max = 50 therefore gives a fixed range from 0 to 50.
            FSettingsY.Axis[i].Automatic = axis->Find("automatic") && axis->AsBoolean();
            FSettingsY.Axis[i].Min = axis->Find("min") ? axis->AsNumber() : 0.0;
            FSettingsY.Axis[i].Max = axis->Find("max") ? axis->AsNumber() : 100.0;
          }
        }
      }
      if (y->Find("inputSettingsPool")) {
        if (auto pool = y->SubTable()) {
          while (pool->Next()) {
            const std::string name = pool->Key();
            auto entry = pool->SubTable();
            // An empty key would fail the assertion in the TInputSettings constructor, and an
            // entry that is no table has no properties to read.
            if (name.empty() || !entry) continue;
            auto settings = std::make_unique<TInputSettings>(name);
            // Properties missing in the file stay 0.
            settings->Type = TInputSettings::Line;
            settings->Color = TColor(0);
            settings->Width = 0;
            // Has to follow the resets above, which would otherwise overwrite what the file holds.
            entry->ReadProperties(*settings);
            FSettingsY.Pool.Add(std::move(settings));
          }
        }
      }
    }
  }
  if (table->Find("targetLink")) {
    if (auto link = table->SubTable()) {
      FTargetLink.Link = link->Find("link") ? link->AsString() : std::string();
      // The text is kept as it stands in the file; ModuleText escapes it before it goes into
      // generated Lua.
      FTargetLink.Ip = link->Find("ip") ? link->AsString() : std::string();
    }
  }
}

void TBlockChartShow::Reload() { ReloadFile(); }

// StoreFile uses a text made ahead by a helper if there is one, and otherwise has the text made
// through Save.
void TBlockChartShow::Store() { StoreFile(); }

std::string TBlockChartShow::GetAvatarSource() {
  TDefaultAvatarConfig config;
  // The first line is the L-shaped pair of chart axes, the other two are curves inside it.
  config.CenterDrawSource =
      "draw.line(px(30), py(10), px(30), py(90), px(90), py(90))\n"
      "draw.line(px(30), py(60), px(50), py(30), px(90), py(70))\n"
      "draw.line(px(30), py(80), px(50), py(60), px(90), py(40))";
  return GetDefaultAvatar(config);
}

// The index is the label format kept in AxisMode. Each preset is Lua source defining convert,
// which receives the time in seconds and returns the label.
std::string TBlockChartShow::LabelPreset(int index) {
  switch (index) {
    case 1:
      return "function convert(col, row, time) \n"
             "  return time \n"
             "end \n";
    // Minutes are not wrapped into hours: 125 gives "2:05" and 3725 gives "62:05".
    case 2:
      return "function convert(col, row, time) \n"
             "  local minute = math.floor(time / 60) \n"
             "  local secound = math.floor(time % 60) \n"
             "  return string.format('%d:%02d', minute, secound) \n"
             "end \n";
    // Here the minutes wrap at 60: for 3725, 3725 / 60 % 60 is about 2.08, so the label is
    // "1:02:05".
    case 3:
      return "function convert(col, row, time) \n"
             "  local houre = math.floor(time / 3600) \n"
             "  local minute = math.floor(time / 60 % 60) \n"
             "  local secound = math.floor(time % 60) \n"
             "  return string.format('%d:%02d:%02d', houre, minute, secound) \n"
             "end \n";
    // Days and hours only, the rest is cut off: 93784 seconds give "1-02".
    case 4:
      return "function convert(col, row, time) \n"
             "  local day = math.floor(time / 86400) \n"
             "  local houre = math.floor(time / 3600 % 24) \n"
             "  return string.format('%d-%02d', day, houre) \n"
             "end \n";
    case 5:
      // Days, hours and minutes as the format's name says: "1-02:03".
      return "function convert(col, row, time) \n"
             "  local row0 = row - 1 \n"
             "  local day = math.floor(time / 86400) \n"
             "  local houre = math.floor(time / 3600 % 24) \n"
             "  local minute = math.floor(time / 60 % 60) \n"
             "  return string.format('%d-%02d:%02d', day, houre, minute) \n"
             "end \n";
    // Reached by format 0, the default labels, and by 6, whose script is the user's own.
    default:
      return std::string();
  }
}
