// The gui script library: the functions, their argument checks and the stopOnError
// answers. Every failure that a function reports is first turned into a text on the
// Lua stack inside a C++ frame (Try), and raised or returned from a frame that holds
// only plain values, so that no Lua error ever skips a C++ destructor.
#include "Frames/GUI/LuaLibGUI.h"

#include "Blocks/Block.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/PublishedProperties.h"
#include "Core/IPPoolService.h"
#include "Core/Services.h"
#include "Core/UUID.h"
#include "Core/Utils.h"
#include "Frames/GUI/DialogGUI.h"
#include "Frames/GUI/GUIChart.h"
#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaLib.h"
#include "Lua/LuaReadable.h"
#include "Lua/LuaUtils.h"
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTabWidget>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Passed with __LINE__ to each TError thrown here, so the error carries the place it came from.
constexpr const char* Source = "Lua\\LuaLibs\\LuaLibGUI";
// NeedFrame raises this when the calling Lua state has no frame in its slot.
constexpr const char* NoGUI = "No 'gui.*' library avail in this place";

// Shared by all Lua states and null until GUIServices::SetProject is called. FindBlock and
// BlockProxyIndex test for null, so without a project a block simply isn't found. This code never
// deletes the service.
TGUIProjectService* ProjectService = nullptr;

// Runs body; a TError (or another exception) becomes its text on the stack and the
// answer -1; otherwise body's own answer (the number of results it pushed).
int Try(lua_State* L, const std::function<int()>& body) {
  // The catch clauses copy the text onto the Lua stack while the exception object still exists.
  // Values that body had pushed before it threw stay below the text, so callers may rely only on
  // the top of the stack after -1.
  try {
    return body();
  } catch (const TError& e) {
    const std::string text = e.Text();
    lua_pushlstring(L, text.data(), text.size());
  } catch (const std::exception& e) {
    lua_pushstring(L, e.what());
  }
  return -1;
}

// The answer of a wrapped function: failures follow the stopOnError rule.
int Answer(lua_State* L, int status) {
  // Zero counts as success here: the function returned no values. Functions that use 0 for "not
  // found" must therefore test it before they call Answer.
  if (status >= 0) return status;
  // The text goes through "%s" so that a percent sign inside an error message isn't read as a
  // format.
  return LuaLibReturnError(L, "%s", lua_tostring(L, -1));
}

// The result is never null, because lua_error doesn't return. As it may leave the caller by a Lua
// error, the functions call it before they enter Try and before they create C++ objects.
TFrameGUI* NeedFrame(lua_State* L) {
  TFrameGUI* frame = TLuaLibGUI::GetGUI(L);
  if (!frame) {
    // A plain error, without the position that luaL_error would put in front.
    lua_pushstring(L, NoGUI);
    lua_error(L);
  }
  return frame;
}

// lua_isstring also accepts numbers, so 5 gives "5", while nil, booleans and tables give an empty
// text. lua_tolstring turns a number into a string in its stack slot, so this mustn't be used on a
// key that lua_next still needs. The explicit length keeps embedded zero bytes.
std::string TextAt(lua_State* L, int index) {
  std::size_t length = 0;
  const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &length) : nullptr;
  return text ? std::string(text, length) : std::string();
}

// Rounds toward zero and clamps before the cast, since casting an out-of-range double to int is
// undefined: -2.7 gives -2 and 1e12 gives 2147483647. Numeric strings count as numbers. NaN gives
// 0 and not the fallback, which is only for values that aren't numbers.
int IntegerAt(lua_State* L, int index, int fallback = 0) {
  if (!lua_isnumber(L, index)) return fallback;
  const double value = std::trunc(lua_tonumber(L, index));
  if (!(value == value)) return 0;
  return int(std::clamp(value, -2147483648.0, 2147483647.0));
}

// --- Property tables -------------------------------------------------------------------

void ApplyPair(lua_State* L, QObject* control, int keyIndex, int valueIndex) {
  // The key must really be a string. lua_tostring would convert a numeric key in place and confuse
  // the lua_next loop that ApplyPairs is running.
  if (lua_type(L, keyIndex) != LUA_TSTRING || lua_isnil(L, valueIndex)) return;
  LuaSetProperty(L, control, lua_tostring(L, keyIndex), valueIndex);
}

// The table index must be absolute, because the key and value pushed by lua_next shift relative
// ones. ApplyPair has to leave the stack as it found it, with the key at top - 1 and the value at
// top.
void ApplyPairs(lua_State* L, QObject* control, int table, bool skipIntegers) {
  lua_pushnil(L);
  while (lua_next(L, table)) {
    const int top = lua_gettop(L);
    const bool integerKey = lua_type(L, top - 1) == LUA_TNUMBER && lua_isinteger(L, top - 1);
    if (!(skipIntegers && integerKey)) ApplyPair(L, control, top - 1, top);
    // Pops the value only; lua_next needs the key to find the next pair.
    lua_pop(L, 1);
  }
}

// The array part first (each table element's pairs), then every non-integer key.
void ApplyPropertyTable(lua_State* L, QObject* control, int table) {
  // For { {Left=5}, {Top=7}, Width=90 } this sets Left, then Top, then Width. A named key of the
  // outer table is applied last and so wins over the same key in an inner table. Within one table
  // the order is that of lua_next, which is unspecified.
  table = lua_absindex(L, table);
  const lua_Integer length = luaL_len(L, table);
  for (lua_Integer i = 1; i <= length; ++i) {
    lua_rawgeti(L, table, i);
    // Elements that aren't tables are passed over here, and the final ApplyPairs call skips them
    // too because their keys are integers.
    if (lua_istable(L, -1)) ApplyPairs(L, control, lua_gettop(L), false);
    lua_pop(L, 1);
  }
  ApplyPairs(L, control, table, true);
}

// --- Functions without a frame ---------------------------------------------------------

int NeedVelaVersion(lua_State* L) {
  LuaLibCheckArgs(L, 3, ".A,B,C");
  const int a = IntegerAt(L, 1), b = IntegerAt(L, 2);
  if (!lua_isstring(L, 3)) return luaL_error(L, "Argument 3 must be a version letter");
  const char* c = lua_tostring(L, 3);
  int major = 0, minor = 0, release = 0, build = 0;
  GetFileVersion(QCoreApplication::applicationFilePath(), major, minor, release, build);
  // Major, minor and release are packed into one number so that a single comparison orders them.
  // Version 2.5 release 3 gives (2 << 24) + (5 << 16) + 3 = 33882115. The build number takes no
  // part.
  const long long program = (static_cast<long long>(major) << 24) + (minor << 16) + release;
  // The letter stands for the release, with 'a' as 0, and only its first character counts. A call
  // with 2, 5, "d" needs 33882115, which a program of version 2.5 release 3 just meets.
  const long long needed = (static_cast<long long>(a) << 24) + (b << 16) + (static_cast<unsigned char>(c[0]) - 'a');
  if (program < needed)
    return LuaLibReturnError(L, "This block needs a vela version equal or newer then <b>V%d.%d%c</b>", a, b, int(c[0]));
  return LuaLibReturnTrue(L);
}

int OrderedInputName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.I");
  // Scripts count pins from 1 while DefaultInputPinName counts from 0, so gui.orderedInputName(1)
  // asks for the name at index 0.
  const std::string name = DefaultInputPinName(IntegerAt(L, 1) - 1);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int OrderedOutputName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.I");
  // The same shift from 1-based to 0-based as for the input names.
  const std::string name = DefaultOutputPinName(IntegerAt(L, 1) - 1);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int ShowMessage(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".S");
  // luaL_tolstring accepts a value of any type and honours __tostring. It pushes its result, which
  // is popped once the QString holds a copy.
  const QString text = QString::fromUtf8(luaL_tolstring(L, 1, nullptr));
  lua_pop(L, 1);
  Services::MessageBox().ShowMessageBox(text, QString(), 0);
  return 0;
}

int MessageBox(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, ".text,caption,flags=0");
  const QString text = QString::fromUtf8(TextAt(L, 1));
  const QString caption = QString::fromUtf8(TextAt(L, 2));
  const unsigned flags = n >= 3 ? unsigned(IntegerAt(L, 3)) : 0u;
  lua_pushinteger(L, Services::MessageBox().ShowMessageBox(text, caption, flags));
  return 1;
}

// An odd number of arguments means that a caption comes first. With ("Check", ok, "not ok") n is
// 3, the caption is "Check" and the only pair starts at 2. With an even number the pairs start at
// 1 and the caption stays "Assert".
int Assert(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 65535, "ok.[caption],{condition,text}");
  int first = 1;
  QString caption = QStringLiteral("Assert");
  if (n % 2 == 1) {
    caption = QString::fromUtf8(TextAt(L, 1));
    first = 2;
  }
  for (int i = first; i + 1 <= n; i += 2) {
    // Stops at the first condition that is false or nil, shows its text and returns false without
    // raising an error, so the script has to test the result. Texts of later pairs aren't shown.
    // The flags value 16 is what scripts know as MB_ICONHAND.
    if (!lua_toboolean(L, i)) {
      Services::MessageBox().ShowMessageBox(QString::fromUtf8(TextAt(L, i + 1)), caption, 16);
      lua_pushboolean(L, 0);
      return 1;
    }
  }
  lua_pushboolean(L, 1);
  return 1;
}

int ColorDialog(lua_State* L) {
  LuaLibCheckArgs(L, 1, "[I].I");
  // Red is in the lowest byte, then green, then blue: 0xFF8040 means red 0x40, green 0x80 and blue
  // 0xFF. The result below is packed the same way, so it can be passed in again as the next start
  // colour.
  const int value = IntegerAt(L, 1);
  // Over the window the user works in, a child of one that stays (see DialogOwner).
  QColorDialog dialog(QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF), DialogOwner());
  StandOver(dialog, DialogFront());
  // A cancelled dialog returns no value, which a script sees as nil and can tell apart from black,
  // which is 0.
  if (ExecModal(dialog) != QDialog::Accepted) return 0;
  const QColor c = dialog.selectedColor();
  lua_pushinteger(L, c.red() | (c.green() << 8) | (c.blue() << 16));
  return 1;
}

int IPPoolAdd(lua_State* L) {
  LuaLibCheckArgs(L, 2, ".ip,name");
  const std::string ip = TextAt(L, 1), name = TextAt(L, 2);
  return Answer(L, Try(L, [&] {
    Services::IPPool().Add(ip, name);
    return 0;
  }));
}

int IPPoolWrite(lua_State* L) {
  LuaLibCheckArgs(L, 3, ".ip,key,value");
  const std::string ip = TextAt(L, 1), key = TextAt(L, 2), value = TextAt(L, 3);
  return Answer(L, Try(L, [&] {
    Services::IPPool().Write(ip, key, value);
    return 0;
  }));
}

int TableToSource(lua_State* L) {
  LuaLibCheckArgs(L, 1, "S.T");
  // A value that isn't a table gives an empty string and no error.
  if (!lua_istable(L, 1)) {
    lua_pushstring(L, "");
    return 1;
  }
  const int status = Try(L, [L] {
    TGenerator generator;
    // The generator works on a pushed copy of the table reference. The pop that follows expects
    // DumpTable to leave the stack level unchanged.
    lua_pushvalue(L, 1);
    generator.DumpTable(L, '\n');
    lua_pop(L, 1);
    const std::string text = generator.Text();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
  });
  return Answer(L, status);
}

// --- Blocks of the project -----------------------------------------------------------

TBlock* FindBlock(const std::string& path) { return ProjectService ? ProjectService->FindBlock(path) : nullptr; }

// The body's status has three meanings here: 0 is block not found, 1 is form shown and -1 is an
// error text on the stack. The body pushes nothing on success, so the 1 must not be returned as a
// result count; LuaLibReturnTrue supplies the result.
int ShowFormByName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E.name");
  const int status = Try(L, [L] {
    TBlock* block = FindBlock(TextAt(L, 1));
    if (!block) return 0;
    block->ShowForm(false);
    return 1;
  });
  if (status == 0) return LuaLibReturnError(L, "Can't find block '%s'", lua_tostring(L, 1));
  if (status > 0) return LuaLibReturnTrue(L);
  return Answer(L, status);
}

// Unlike in ShowFormByName, a status of 1 is a real result count, for the pushed modal result.
// Only 0 has the special meaning of block not found and has to be handled before Answer.
int ShowFormModalByName(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E.name");
  const int status = Try(L, [L] {
    TBlock* block = FindBlock(TextAt(L, 1));
    if (!block) return 0;
    lua_pushinteger(L, block->ShowModal());
    return 1;
  });
  if (status == 0) return LuaLibReturnError(L, "Can't find block '%s'", lua_tostring(L, 1));
  return Answer(L, status);
}

// The proxy's __index: the block is found again by its UUID at each use.
int BlockProxyIndex(lua_State* L) {
  lua_getfield(L, 1, "block");
  const std::string uuid = TextAt(L, -1);
  lua_pop(L, 1);
  TBlock* block = ProjectService && !uuid.empty() ? ProjectService->FindBlockByUUID(uuid) : nullptr;
  TLuaCFunction function = block && lua_isstring(L, 2) ? block->FindLuaFunction(lua_tostring(L, 2)) : nullptr;
  // A block that no longer exists, a key that isn't a string and an unknown function name all end
  // here with no result. The script reads nil, and calling that raises Lua's usual error.
  if (!function) return 0;
  LuaPushFunction(L, function);
  return 1;
}

int Block(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E.name");
  const int status = Try(L, [L] {
    TBlock* block = FindBlock(TextAt(L, 1));
    if (!block) return 0;
    // The proxy stores the UUID as text and no TBlock pointer, so a script may keep it longer than
    // the block lives. Reading proxy.block gives the UUID directly, because __index runs only for
    // keys the table doesn't have.
    const std::string uuid = UUIDToString(block->GetUUID());
    lua_newtable(L);
    lua_pushlstring(L, uuid.data(), uuid.size());
    lua_setfield(L, -2, "block");
    lua_newtable(L);
    LuaPushFunction<BlockProxyIndex>(L);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    return 1;
  });
  if (status == 0) return LuaLibReturnError(L, "Cant' find block '%s'", lua_tostring(L, 1));
  return Answer(L, status);
}

int Dialog(lua_State* L) {
  LuaLibCheckArgs(L, 2, ".T,caption");
  if (!lua_istable(L, 1))
    return LuaLibReturnError(L, "First argument must be a table with the function 'open' and optional 'init', "
                                "'apply', 'cancel' and 'close'");
  // This slot holds the TLua that owns the state. Its absence is raised with lua_error and so
  // doesn't follow the stopOnError rule, unlike the argument error above.
  TLua* lua = static_cast<TLua*>(LuaGetSlot(L, -2));
  if (!lua) {
    lua_pushstring(L, "No TLua class avail in this place");
    return lua_error(L);
  }
  const int status = Try(L, [L, lua] {
    const bool ok = RunDialogGUI(lua, L);
    lua_pushboolean(L, ok);
    return 1;
  });
  return Answer(L, status);
}

// --- Functions on the frame ----------------------------------------------------------

int Font(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, ".[name][,size]");
  TFrameGUI* frame = NeedFrame(L);
  const int status = Try(L, [L, n, frame] {
    // Starts from the frame's current font, so whichever of family and size isn't given stays as
    // it is.
    QFont font = frame->font();
    if (n == 2) {
      font.setFamily(QString::fromUtf8(TextAt(L, 1)));
      // QFont doesn't accept a point size of zero or less, hence the lower bound of 1.
      font.setPointSize(std::max(1, IntegerAt(L, 2)));
    } else if (lua_type(L, 1) == LUA_TNUMBER) {
      font.setPointSize(std::max(1, IntegerAt(L, 1)));
    } else {
      font.setFamily(QString::fromUtf8(TextAt(L, 1)));
    }
    frame->setFont(font);
    return 0;
  });
  return Answer(L, status);
}

int Background(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".color");
  TFrameGUI* frame = NeedFrame(L);
  frame->SetBackground(LuaToColor(L, 1, TColor(0xFFFFFF)));
  return 0;
}

int SetSize(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 2, ".width,height");
  TFrameGUI* frame = NeedFrame(L);
  // A missing dimension is passed as 0, so gui.setSize(300) calls SetSize(300, 0).
  frame->SetSize(n >= 1 ? IntegerAt(L, 1) : 0, n >= 2 ? IntegerAt(L, 2) : 0);
  return 0;
}

int Load(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E.S");
  TFrameGUI* frame = NeedFrame(L);
  return Answer(L, Try(L, [L, frame] {
                  // LuaLibReturnTrue runs inside the body, so its count becomes the status that
                  // Answer returns. A form that fails to load throws before that point.
                  frame->LoadFormText(TextAt(L, 1));
                  return LuaLibReturnTrue(L);
                }));
}

int LoadFromFile(lua_State* L) {
  LuaLibCheckArgs(L, 1, "true|E.S");
  TFrameGUI* frame = NeedFrame(L);
  return Answer(L, Try(L, [L, frame] {
                  const QString fileName = QString::fromUtf8(TextAt(L, 1));
                  // Outside a run, forms are read only from the readable folders.
                  if (const std::string refusal = LuaReadRefusal(L, fileName); !refusal.empty())
                    throw TError(Source, __LINE__, refusal);
                  // Must stay behind the refusal test, so that a refused file is never opened.
                  frame->LoadFormFile(fileName);
                  return LuaLibReturnTrue(L);
                }));
}

// One series table of gui.add on a chart.
void AddSeriesTable(lua_State* L, TChart2* chart, int table) {
  // Taken before AddSeries, which raises the count. The error text therefore names the 1-based
  // number of the series being added, even if adding it fails halfway.
  const int number = chart->SeriesCount() + 1;
  try {
    const std::string name = LuaGetStringField(L, table, "Name", DefaultInputPinName(chart->SeriesCount()));
    const int n = chart->AddSeries(QString::fromUtf8(name));
    // The defaults are read back from the chart after the series was added, so a missing Color or
    // Width keeps what the chart had given it. The keys are capitalised here, while SetChartData
    // reads "name", "color", "width" and "data".
    const TColor color = LuaGetColorField(L, table, "Color", chart->SeriesColor(n));
    const int width = LuaGetIntegerField(L, table, "Width", chart->SeriesWidth(n));
    chart->SetSeriesLook(n, color, width);
    lua_getfield(L, table, "Data");
    if (lua_istable(L, -1)) {
      const lua_Integer length = luaL_len(L, -1);
      for (lua_Integer i = 1; i <= length; ++i) {
        lua_rawgeti(L, -1, i);
        // An entry that isn't a number becomes 0 and isn't skipped, so the points after it keep
        // their positions.
        chart->AppendPoint(n, lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0);
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  } catch (TError& e) {
    // The context is added to the exception in flight, and the bare throw passes on that same
    // object. Try turns it into the text for the script.
    e.AddLine("while processing series number " + std::to_string(number));
    throw;
  }
}

using TAdder = std::function<QWidget*(TFrameGUI&, lua_State*, const std::string&, int last)>;

// Arguments after last read as empty, so an adder can ask for arguments 3 and 4 without checking
// how many were given. Add sets last so that the trailing tables lie beyond it.
QString TextArg(lua_State* L, int index, int last) { return index <= last ? QString::fromUtf8(TextAt(L, index)) : QString(); }
// The same limit as TextArg, but the bytes are passed on as a std::string without conversion to
// QString.
std::string RawArg(lua_State* L, int index, int last) { return index <= last ? TextAt(L, index) : std::string(); }

// Throws a TError, so it may only be called inside Try.
void* NeedBlock(lua_State* L) {
  void* block = LuaGetSlot(L, 1);
  if (!block) throw TError(Source, __LINE__, "No 'block.*' library avail in this place");
  return block;
}

// Maps the class name of gui.add to the frame's method; the table is built on the first call and
// then kept. An adder returns the new widget, or null where there is none to hand back. Add
// handles the null cases by class name, so a new entry of that kind needs a matching line there.
const std::vector<std::pair<const char*, TAdder>>& Adders() {
  static const std::vector<std::pair<const char*, TAdder>> adders = {
      {"Button", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddButton(n, TextArg(L, 3, l)); }},
      {"Chart", [](TFrameGUI& f, lua_State*, const std::string& n, int) { return f.AddChart(n); }},
      {"CheckBox", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddCheckBox(n, TextArg(L, 3, l)); }},
      {"CheckListBox", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddCheckListBox(n, TextArg(L, 3, l), TextArg(L, 4, l)); }},
      {"ColorBox", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddColorBox(n, TextArg(L, 3, l)); }},
      {"ComboBox", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddComboBox(n, TextArg(L, 3, l), TextArg(L, 4, l)); }},
      {"Container", [](TFrameGUI& f, lua_State* L, const std::string&, int l) -> QWidget* {
         // A container has no name, so its four numbers start at argument 2. Add has already read
         // that argument as text, which turned a number into a string in its slot; IntegerAt still
         // accepts it because numeric strings count as numbers.
         f.AddContainer(2 <= l ? IntegerAt(L, 2) : 0, 3 <= l ? IntegerAt(L, 3) : 0, 4 <= l ? IntegerAt(L, 4) : 0, 5 <= l ? IntegerAt(L, 5) : 0);
         return nullptr;
       }},
      {"Edit", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddEdit(n, TextArg(L, 3, l)); }},
      {"EditIP", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddEditIP(n, TextArg(L, 3, l), TextArg(L, 4, l)); }},
      {"EditCOM", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddEditCOM(n, TextArg(L, 3, l), TextArg(L, 4, l)); }},
      {"Grid", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddGrid(n, TextArg(L, 3, l)); }},
      {"HTMLButton", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddHTMLButton(n, RawArg(L, 3, l)); }},
      {"HTMLCheckBox", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddHTMLCheckBox(n, RawArg(L, 3, l)); }},
      {"HTMLInfo", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddHTMLInfo(n, TextArg(L, 3, l), RawArg(L, 4, l)); }},
      {"HTMLLabel", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddHTMLLabel(n, RawArg(L, 3, l)); }},
      {"HTMLRadioButton", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddHTMLRadioButton(n, RawArg(L, 3, l)); }},
      {"Image", [](TFrameGUI& f, lua_State*, const std::string& n, int) { return f.AddImage(n); }},
      {"Info", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddInfo(n, TextArg(L, 3, l), TextArg(L, 4, l)); }},
      {"InputPinEditor", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) {
         void* block = NeedBlock(L);
         // Arguments 3 and 4 fall back to 0 and 8 when they are absent.
         return f.AddInputPinEditor(n, block, std::uint8_t(3 <= l ? IntegerAt(L, 3) : 0), std::uint32_t(4 <= l ? IntegerAt(L, 4) : 8));
       }},
      {"Label", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddLabel(n, TextArg(L, 3, l)); }},
      {"Line", [](TFrameGUI& f, lua_State*, const std::string&, int) -> QWidget* {
         f.AddLine();
         return nullptr;
       }},
      {"ListBox", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddListBox(n, TextArg(L, 3, l), TextArg(L, 4, l)); }},
      {"LuaEditor", [](TFrameGUI& f, lua_State*, const std::string& n, int) { return f.AddLuaEditor(n); }},
      {"JavaScriptEditor", [](TFrameGUI& f, lua_State*, const std::string& n, int) { return f.AddJavaScriptEditor(n); }},
      {"Memo", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddMemo(n, TextArg(L, 3, l)); }},
      {"OutputPinEditor", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) {
         void* block = NeedBlock(L);
         return f.AddOutputPinEditor(n, block, std::uint8_t(3 <= l ? IntegerAt(L, 3) : 0), std::uint32_t(4 <= l ? IntegerAt(L, 4) : 8));
       }},
      {"RadioButton", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddRadioButton(n, TextArg(L, 3, l)); }},
      {"RadioGroup", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddRadioGroup(n, TextArg(L, 3, l), TextArg(L, 4, l)); }},
      {"ScrollBar", [](TFrameGUI& f, lua_State*, const std::string& n, int) { return f.AddScrollBar(n); }},
      {"Shape", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddShape(n, TextArg(L, 3, l)); }},
      {"Surface", [](TFrameGUI& f, lua_State*, const std::string& n, int) { return f.AddSurface(n); }},
      {"Timer", [](TFrameGUI& f, lua_State*, const std::string& n, int) -> QWidget* {
         // There is no widget to return for a timer. Add looks it up by name afterwards, so
         // property tables reach it all the same.
         f.AddTimer(n);
         return nullptr;
       }},
      {"TrackBar", [](TFrameGUI& f, lua_State*, const std::string& n, int) { return f.AddTrackBar(n); }},
      {"XYSlider", [](TFrameGUI& f, lua_State* L, const std::string& n, int l) { return f.AddXYSlider(n, TextArg(L, 3, l)); }},
  };
  return adders;
}

// Restricted states (a library preview, a block window's open script, the settings
// pages) run text from a project or a library outside a run: besides the state's own
// instruction and memory limits, the controls they add are counted against a number and
// an estimate of the memory the controls take (a base per class and the texts given).
constexpr std::size_t MaxRestrictedControls = 1000;
// This is 67108864 bytes. A chart added as ("Chart", "c1") is charged 262144 + 2 * 7 = 262158
// bytes, so 255 of them fit and the next is refused. Small controls at about 16 KB each meet the
// limit of 1000 controls first.
constexpr std::size_t MaxRestrictedControlBytes = std::size_t(64) << 20;
// The running total is kept as a property of the frame, so separate gui.add calls on the same
// frame share it. Before the first charge it reads as 0.
const char* const ChargeProperty = "restrictedControlBytes";

// The comparison is case-sensitive, as in Add. An unknown name gets the small base, which doesn't
// matter because Add rejects it before anything is charged.
std::size_t ControlBaseBytes(const char* className) {
  if (std::strcmp(className, "Chart") == 0 || std::strcmp(className, "Surface") == 0) return 256 * 1024;
  if (std::strcmp(className, "LuaEditor") == 0 || std::strcmp(className, "JavaScriptEditor") == 0) return 128 * 1024;
  return 16 * 1024;
}

// The texts of the arguments and of the values of their tables (one level down).
std::size_t ArgumentTextBytes(lua_State* L, int n) {
  std::size_t bytes = 0;
  for (int i = 1; i <= n; ++i) {
    if (lua_type(L, i) == LUA_TSTRING) {
      // lua_rawlen reads the byte length without converting the value or calling a metamethod.
      bytes += lua_rawlen(L, i);
    } else if (lua_istable(L, i)) {
      lua_pushnil(L);
      while (lua_next(L, i) != 0) {
        // A string value adds its length; a nested table adds 16 bytes for each array element. A
        // series table whose Data has 1000 points thus adds 16000 bytes, which
        // RestrictedControlFits then doubles.
        if (lua_type(L, -1) == LUA_TSTRING) bytes += lua_rawlen(L, -1);
        else if (lua_istable(L, -1)) bytes += lua_rawlen(L, -1) * 16;
        lua_pop(L, 1);
      }
    }
  }
  return bytes;
}

// For a restricted state: false with the error text pushed when the control would go
// over a limit; else true with the control's charge.
bool RestrictedControlFits(lua_State* L, TFrameGUI& frame, int n, std::size_t& charge) {
  // Stays 0 for a state that isn't sandboxed, and ChargeControl then books nothing.
  charge = 0;
  if (!TLua::Sandboxed(L)) return true;
  if (frame.ComponentCount() >= MaxRestrictedControls) {
    // Builds the message with the script position in front, as luaL_error would, but leaves
    // raising it to Add. lua_concat joins the position and the text into the one string that Add
    // expects on top.
    luaL_where(L, 1);
    lua_pushfstring(L, "control limit reached: a script may add at most %d controls outside a run",
                    int(MaxRestrictedControls));
    lua_concat(L, 2);
    return false;
  }
  const char* className = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : "";
  // The texts count twice. For ("Button", "b", "OK") they are 6 + 1 + 2 = 9 bytes, so the charge
  // is 16384 + 18 = 16402.
  charge = ControlBaseBytes(className) + 2 * ArgumentTextBytes(L, n);
  const std::size_t held = frame.property(ChargeProperty).toULongLong();
  // Compares the charge with the room that is left. The min keeps the unsigned subtraction from
  // wrapping if more than the limit is already held, and no sum is formed that could overflow.
  // With 60 MB held, a charge of 5 MB is refused because only 4 MB remain.
  if (charge > MaxRestrictedControlBytes - std::min(held, MaxRestrictedControlBytes)) {
    luaL_where(L, 1);
    lua_pushfstring(L, "control memory limit reached: the controls of a script may take at most %d MB outside a run",
                    int(MaxRestrictedControlBytes >> 20));
    lua_concat(L, 2);
    return false;
  }
  return true;
}

// Books the charge on the frame until the control goes.
void ChargeControl(TFrameGUI& frame, QObject* control, std::size_t charge) {
  if (charge == 0) return;
  frame.setProperty(ChargeProperty, qulonglong(frame.property(ChargeProperty).toULongLong() + charge));
  // Containers and lines arrive here as null. Their charge stays on the frame, as there is no
  // object whose end could release it.
  if (!control) return;
  // The frame is the context object of the connection, so Qt drops the connection when the frame
  // goes first, and the lambda isn't called with a dead frame.
  QObject::connect(control, &QObject::destroyed, &frame, [frame = &frame, charge] {
    const qulonglong held = frame->property(ChargeProperty).toULongLong();
    // Never takes off more than is held, as the unsigned total would otherwise wrap to a huge
    // value and block further controls.
    frame->setProperty(ChargeProperty, qulonglong(held - std::min<qulonglong>(held, charge)));
  });
}

int Add(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 100, "true|E.class[,name][,caption,]...");
  TFrameGUI* frame = NeedFrame(L);
  std::size_t charge = 0;
  // The error text is already on the stack. Only plain values exist in this function so far, so
  // the Lua error skips no destructor.
  if (!RestrictedControlFits(L, *frame, n, charge)) return lua_error(L);
  // Raises for a pin editor outside a block whatever stopOnError says. The same failure thrown by
  // NeedBlock inside Try would follow that rule.
  if (lua_type(L, 1) == LUA_TSTRING && !LuaGetSlot(L, 1) &&
      (std::strcmp(lua_tostring(L, 1), "InputPinEditor") == 0 || std::strcmp(lua_tostring(L, 1), "OutputPinEditor") == 0)) {
    lua_pushstring(L, "No 'block.*' library avail in this place");
    return lua_error(L);
  }
  const int status = Try(L, [L, n, frame, charge]() -> int {
    // The trailing tables are counted off from the end. For ("Chart", "c1", {..}, {..}) n is 4 and
    // last becomes 2, so argument 3 is the property table and argument 4 a series. The loop stops
    // at 2 so that the class name is never taken for a table. Without tables firstTable is n + 1
    // and both later steps are skipped.
    int last = n;
    while (last >= 2 && lua_istable(L, last)) --last;
    const int firstTable = last + 1;
    const std::string name = last >= 2 ? TextAt(L, 2) : std::string();
    const std::string className = TextAt(L, 1);
    const TAdder* adder = nullptr;
    for (const auto& [candidate, function] : Adders())
      if (className == candidate) adder = &function;
    // Thrown before anything is created, so an unknown class leaves the frame unchanged.
    if (!adder) throw TError(Source, __LINE__, "Unknow class '" + className + "'");
    QObject* control = (*adder)(*frame, L, name, last);
    if (className == "Timer") control = frame->FindComponent(name);
    if (className == "Container" || className == "Line") control = nullptr;
    // Booked before the properties are applied: if one of them fails, the control remains on the
    // frame and its charge must remain too.
    ChargeControl(*frame, control, charge);
    if (control && firstTable <= n) {
      ApplyPropertyTable(L, control, firstTable);
      // Follows the property table because that may have moved, resized or realigned the control
      // after the adder placed it, and the frame's layout caches have to notice.
      frame->Touch(control);
    }
    for (int t = firstTable + 1; t <= n; ++t) {
      // The cast of a null control gives null, so a second table after a container or a line ends
      // in the same error as for a control that isn't a chart. The control added above stays in
      // place.
      auto* chart = qobject_cast<TChart2*>(control);
      if (!chart) throw TError(Source, __LINE__, "No special configuration for '" + className + "'");
      AddSeriesTable(L, chart, t);
    }
    int results = 0;
    // For a surface the script receives the control's object ahead of the name; the other classes
    // return the name alone. The count from PushControlObject goes into the number of results.
    if (control && className == "Surface") results = TFrameGUI::PushControlObject(control, L);
    lua_pushlstring(L, name.data(), name.size());
    return results + 1;
  });
  return Answer(L, status);
}

int Remove(lua_State* L) {
  LuaLibCheckArgs(L, 1, "count:name");
  TFrameGUI* frame = NeedFrame(L);
  int count = 0;
  // An exception isn't reported; count is still 0 then, and the script sees that nothing was
  // removed.
  try {
    count = frame->Remove(TextAt(L, 1));
  } catch (...) {
  }
  lua_pushinteger(L, count);
  return 1;
}

// Chart data of gui.set: every argument from 2 on.
int SetChartData(lua_State* L, TChart2* chart, int n) {
  // The first loop only checks, so a bad argument is refused before the chart is touched. Clearing
  // or appending in this loop would leave a half-changed chart behind the error.
  int tables = 0, numbers = 0;
  for (int k = 2; k <= n; ++k) {
    if (!lua_istable(L, k)) throw TError(Source, __LINE__, "Argument(s) must be a table");
    lua_getfield(L, k, "data");
    const int type = lua_type(L, -1);
    lua_pop(L, 1);
    if (type == LUA_TNIL) throw TError(Source, __LINE__, "Can't find data element");
    // The type test is strict: a numeric string such as "5" is refused as data, although it would
    // count as a number inside a data table.
    if (type == LUA_TTABLE) ++tables;
    else if (type == LUA_TNUMBER) ++numbers;
    else throw TError(Source, __LINE__, "Data element must be a table or a number");
  }
  if (tables && numbers) throw TError(Source, __LINE__, "Impossible to mix table and values data elements");
  // Tables replace the whole content of the chart, while single numbers extend the series that
  // exist.
  if (tables) chart->ClearSeries();
  for (int k = 2; k <= n; ++k) {
    try {
      const std::string name = LuaGetStringField(L, k, "name", std::to_string(k - 1));
      const QString title = QString::fromUtf8(name);
      // A 0 stands for no series, both here and as the answer of FindSeries. With tables a new
      // series is always made, so two tables of the same name give two series. With numbers,
      // {name="t", data=3} appends 3 to "t" and creates that series on first use.
      int s = tables ? 0 : chart->FindSeries(title);
      if (s == 0) {
        s = chart->AddSeries(title);
        // Colour and width are read only when the series is created; later points for an existing
        // series don't change its look.
        chart->SetSeriesLook(s, LuaGetColorField(L, k, "color", chart->SeriesColor(s)),
                             LuaGetIntegerField(L, k, "width", chart->SeriesWidth(s)));
      }
      lua_getfield(L, k, "data");
      if (lua_istable(L, -1)) {
        const lua_Integer length = luaL_len(L, -1);
        for (lua_Integer i = 1; i <= length; ++i) {
          lua_rawgeti(L, -1, i);
          chart->AppendPoint(s, lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0);
          lua_pop(L, 1);
        }
      } else {
        // The first loop has made sure that this is a number.
        chart->AppendPoint(s, lua_tonumber(L, -1));
      }
      lua_pop(L, 1);
    } catch (TError& e) {
      e.AddLine(std::string(tables ? "while processing data. Series number " : "while processing point. Series number ") +
                std::to_string(k - 1));
      throw;
    }
  }
  // Setting chart data returns no value, unlike setting a plain property, which returns true.
  return 0;
}

void SetValue(lua_State* L, QObject* component, const std::string& name, int index) {
  // The Lua type of the value helps to choose the property, so one control can take, say, a
  // boolean and a string through different properties.
  const std::string property = TFrameGUI::GetValuePropertyName(component, name, lua_type(L, index));
  LuaSetProperty(L, component, property, index);
}

int Set(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 254, "true|nil,E.component[,property],V/I|nil,E.T");
  TFrameGUI* frame = NeedFrame(L);
  if (n == 1 && !lua_istable(L, 1)) return LuaLibReturnError(L, "Parameter 1 must be a table");
  const int status = Try(L, [L, n, frame]() -> int {
    if (n == 1) {
      // The single-table form maps control names to values and returns how many were set. Names
      // without a control are passed over, but a value that can't be set throws and ends the loop,
      // with the earlier ones already applied.
      int count = 0;
      lua_pushnil(L);
      while (lua_next(L, 1)) {
        // Tested before lua_tostring, which would change a numeric key in place and break the
        // traversal.
        if (lua_type(L, -2) == LUA_TSTRING) {
          const std::string key = lua_tostring(L, -2);
          if (QObject* component = frame->FindControl(key)) {
            SetValue(L, component, key, lua_gettop(L));
            ++count;
          }
        }
        lua_pop(L, 1);
      }
      lua_pushinteger(L, count);
      return 1;
    }
    const std::string name = TextAt(L, 1);
    QObject* component = frame->FindControl(name);
    if (!component) throw TError(Source, __LINE__, "Can't find component '" + name + "'");
    // Has to come before the general table case, which would take the series data for properties.
    // A chart given a property name as text goes on to the lines below.
    if (auto* chart = qobject_cast<TChart2*>(component); chart && lua_istable(L, 2)) return SetChartData(L, chart, n);
    if (n == 2 && lua_istable(L, 2)) {
      ApplyPropertyTable(L, component, 2);
      return 0;
    }
    // With two arguments the control's own value property is set. With more, argument 2 names the
    // property and the last argument is the value.
    if (n == 2) SetValue(L, component, name, 2);
    else LuaSetProperty(L, component, TextAt(L, 2), n);
    lua_pushboolean(L, 1);
    return 1;
  });
  return Answer(L, status);
}

int Get(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 2, "N|I|S|nil,E.component[,property]/I|nil,E.T");
  TFrameGUI* frame = NeedFrame(L);
  const int status = Try(L, [L, n, frame]() -> int {
    if (n == 1 && lua_istable(L, 1)) {
      int count = 0;
      // The keys are copied first, so the table is written to only after lua_next has finished
      // with it.
      std::vector<std::string> keys;
      lua_pushnil(L);
      while (lua_next(L, 1)) {
        if (lua_type(L, -2) == LUA_TSTRING) keys.emplace_back(lua_tostring(L, -2));
        ++count;
        lua_pop(L, 1);
      }
      for (const std::string& key : keys) {
        QObject* component = frame->FindControl(key);
        if (!component) continue;
        lua_getfield(L, 1, key.c_str());
        // The value already in the table serves as a sample: its type chooses which property is
        // read, and the result then replaces it. An entry of true can thus ask for another
        // property than an entry of "".
        const std::string property = TFrameGUI::GetValuePropertyName(component, key, lua_type(L, -1));
        lua_pop(L, 1);
        LuaGetProperty(L, component, property);
        lua_setfield(L, 1, key.c_str());
      }
      lua_pushinteger(L, count);
      return 1;
    }
    const std::string name = TextAt(L, 1);
    QObject* component = frame->FindControl(name);
    if (!component) throw TError(Source, __LINE__, "Can't find component '" + name + "'");
    // Without a property name the control is asked for the value property that belongs to a
    // string.
    const std::string property =
        n >= 2 ? TextAt(L, 2) : TFrameGUI::GetValuePropertyName(component, name, LUA_TSTRING);
    QMetaProperty meta;
    // Only a published property of the control itself can be read. A dotted path such as
    // "Font.Size" is refused before the lookup.
    if (property.find('.') != std::string::npos || !FindPublishedProperty(*component, property, meta))
      throw TError(Source, __LINE__, "Can't find property '" + property + "'");
    if (!meta.isReadable()) throw TError(Source, __LINE__, "Can't find property get function'" + property + "'");
    LuaGetProperty(L, component, property);
    return 1;
  });
  return Answer(L, status);
}

int Update(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 0, 2, "count.name,[async=true]");
  TFrameGUI* frame = NeedFrame(L);
  if (n == 0) {
    // QWidget::update only schedules a repaint, so this returns before anything is drawn. The
    // content widget is a separate widget and may be null.
    frame->update();
    if (frame->Content()) frame->Content()->update();
    return 0;
  }
  int count = 0;
  try {
    // The second argument counts as true when it is absent. An exception leaves count at 0, as in
    // Remove.
    count = frame->Update(TextAt(L, 1), n < 2 || lua_toboolean(L, 2));
  } catch (...) {
  }
  lua_pushinteger(L, count);
  return 1;
}

int SetEventHandler(lua_State* L) {
  LuaLibCheckArgs(L, 3, "true|E.self,component,handlers");
  TFrameGUI* frame = NeedFrame(L);
  if (!lua_istable(L, 1)) return LuaLibReturnError(L, "Argument 1 must be a table (self)");
  if (!lua_istable(L, 3)) return LuaLibReturnError(L, "Argument 3 must be a table (event handler list)");
  // The status is read as in ShowFormByName: 0 is component not found, 1 is success with nothing
  // pushed and -1 is an error text.
  const int status = Try(L, [L, frame] {
    QObject* component = frame->FindControl(TextAt(L, 2));
    if (!component) return 0;
    // The numbers 1 and 3 are the stack positions of the self table and the handler table, both
    // checked above.
    frame->SetEventHandler(component, L, 1, 3);
    return 1;
  });
  if (status == 0) return LuaLibReturnError(L, "Can't find component '%s'", lua_tostring(L, 2));
  if (status > 0) return LuaLibReturnTrue(L);
  return Answer(L, status);
}

int GetFreeRectangle(lua_State* L) {
  LuaLibCheckArgs(L, 0, "left,top,right,bottom.");
  TFrameGUI* frame = NeedFrame(L);
  const TGUIRect r = frame->GetFreeRect();
  lua_pushinteger(L, r.Left);
  lua_pushinteger(L, r.Top);
  lua_pushinteger(L, r.Right);
  lua_pushinteger(L, r.Bottom);
  return 4;
}

// Kind 0 opens a text file, 1 opens a picture and 2 saves a file; the three functions below pass
// it in. The default filter and file name are set first, so the options table can override them.
int FileDialog(lua_State* L, int kind) {
  const int n = LuaLibCheckArgRange(L, 0, 2, "true|E.name");
  TFrameGUI* frame = NeedFrame(L);
  const int status = Try(L, [L, n, frame, kind] {
    QFileDialog dialog(frame);
    dialog.setAcceptMode(kind == 2 ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (kind == 1) dialog.setNameFilter(QStringLiteral("Pictures (*.png *.jpg *.jpeg *.bmp *.gif *.svg)"));
    else dialog.setNameFilter(QStringLiteral("Text files (*.txt)"));
    if (n >= 1 && lua_isstring(L, 1)) dialog.selectFile(QString::fromUtf8(TextAt(L, 1)));
    if (n >= 2 && lua_istable(L, 2)) {
      lua_pushnil(L);
      while (lua_next(L, 2)) {
        if (lua_type(L, -2) == LUA_TSTRING) {
          const std::string key = lua_tostring(L, -2);
          const QString value = QString::fromUtf8(TextAt(L, -1));
          if (key == "Filter") {
            // The class library's "Name|*.a;*.b|..." becomes Qt's "Name (*.a *.b)".
            const QStringList parts = value.split(QLatin1Char('|'));
            QStringList filters;
            // "Images|*.png;*.jpg|All|*.*" gives "Images (*.png *.jpg)" and "All (*.*)". A last
            // part without a partner is dropped.
            for (int i = 0; i + 1 < parts.size(); i += 2)
              filters << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) + QLatin1Char(')');
            // If no complete pair was found, the default filter set above stays.
            if (!filters.isEmpty()) dialog.setNameFilters(filters);
          } else if (key == "InitialDir") {
            dialog.setDirectory(value);
          } else if (key == "Title") {
            dialog.setWindowTitle(value);
          } else {
            // Keys other than the three translated ones are treated as properties of the Qt dialog
            // itself. The value is on top of the stack at this point.
            LuaSetProperty(L, &dialog, key, lua_gettop(L));
          }
        }
        lua_pop(L, 1);
      }
    }
    // Cancelling returns false, so a script can test the result directly before using it as a file
    // name.
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
      lua_pushboolean(L, 0);
      return 1;
    }
    // The byte array is held in a variable because lua_pushlstring reads through its pointer. Only
    // the first selected file is returned.
    const QByteArray file = dialog.selectedFiles().first().toUtf8();
    lua_pushlstring(L, file.constData(), std::size_t(file.size()));
    return 1;
  });
  return Answer(L, status);
}

int OpenDialog(lua_State* L) { return FileDialog(L, 0); }
int OpenPictureDialog(lua_State* L) { return FileDialog(L, 1); }
int SaveDialog(lua_State* L) { return FileDialog(L, 2); }

int SetTabCaption(lua_State* L) {
  LuaLibCheckArgs(L, 1, ".S");
  TFrameGUI* frame = NeedFrame(L);
  // A tab page sits in the tab widget's stack: page -> stack -> tab widget.
  QWidget* page = frame->parentWidget();
  QWidget* stack = page ? page->parentWidget() : nullptr;
  // If the frame isn't inside a tab page, one of these steps gives null and the call does nothing,
  // without an error.
  if (auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr) {
    const int index = tabs->indexOf(page);
    if (index >= 0) tabs->setTabText(index, QString::fromUtf8(TextAt(L, 1)));
  }
  return 0;
}

int UpdateBegin(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  NeedFrame(L)->UpdateBegin();
  return 0;
}

int UpdateEnd(lua_State* L) {
  LuaLibCheckArgs(L, 0, ".");
  NeedFrame(L)->UpdateEnd();
  return 0;
}

// The signature texts repeat those the functions pass to their argument checks, so both places
// must change together. The MB_ values are flags for gui.messageBox and can be added: MB_YESNO +
// MB_ICONQUESTION is 36. The header and end entries must stay first and last.
const TLuaLibraryEntry Entries[] = {
    LuaLibHeader("gui"),
    LuaLibFunction<NeedVelaVersion>("needVelaVersion", ".A,B,C"),
    LuaLibFunction<Font>("font", ".[name][,size]"),
    LuaLibFunction<Background>("background", ".color"),
    LuaLibFunction<SetSize>("setSize", ".width,height"),
    LuaLibFunction<Load>("load", "true|E.S"),
    LuaLibFunction<LoadFromFile>("loadFromFile", "true|E.S"),
    LuaLibFunction<Add>("add", "true|E.class[,name][,caption,]..."),
    LuaLibFunction<Remove>("remove", "count:name"),
    LuaLibFunction<Set>("set", "true|nil,E.component[,property],V/I|nil,E.T"),
    LuaLibFunction<Get>("get", "N|I|S|nil,E.component[,property]/I|nil,E.T"),
    LuaLibFunction<Update>("update", "count.name,[async=true]"),
    LuaLibFunction<SetEventHandler>("setEventHandler", "true|E.self,component,handlers"),
    LuaLibFunction<OrderedInputName>("orderedInputName", "S.I"),
    LuaLibFunction<OrderedOutputName>("orderedOutputName", "S.I"),
    LuaLibFunction<ShowFormByName>("showFormByName", "true|E.name"),
    LuaLibFunction<ShowFormModalByName>("showFormModalByName", "true|E.name"),
    LuaLibFunction<Block>("block", "true|E.name"),
    LuaLibFunction<GetFreeRectangle>("getFreeRectangle", "left,top,right,bottom."),
    LuaLibFunction<ShowMessage>("showMessage", ".S"),
    LuaLibFunction<MessageBox>("messageBox", ".text,caption,flags=0"),
    LuaLibFunction<Dialog>("dialog", ".T,caption"),
    LuaLibFunction<Assert>("assert", "ok.[caption],{condition,text}"),
    LuaLibFunction<OpenDialog>("openDialog", "true|E.name"),
    LuaLibFunction<OpenPictureDialog>("openPictureDialog", "true|E.name"),
    LuaLibFunction<SaveDialog>("saveDialog", "true|E.name"),
    LuaLibFunction<ColorDialog>("colorDialog", "[I].I"),
    LuaLibFunction<IPPoolAdd>("ipPoolAdd", ".ip,name"),
    LuaLibFunction<IPPoolWrite>("ipPoolWrite", ".ip,key,value"),
    LuaLibFunction<TableToSource>("tableToSource", "S.T"),
    LuaLibFunction<SetTabCaption>("setTabCaption", ".S"),
    LuaLibFunction<UpdateBegin>("updateBegin", "."),
    LuaLibFunction<UpdateEnd>("updateEnd", "."),
    LuaLibInteger("LUA_TNIL", 0),
    LuaLibInteger("LUA_TBOOLEAN", 1),
    LuaLibInteger("LUA_TLIGHTUSERDATA", 2),
    LuaLibInteger("LUA_TNUMBER", 3),
    LuaLibInteger("LUA_TSTRING", 4),
    LuaLibInteger("LUA_TTABLE", 5),
    LuaLibInteger("LUA_TFUNCTION", 6),
    LuaLibInteger("LUA_TUSERDATA", 7),
    LuaLibInteger("LUA_TTHREAD", 8),
    LuaLibInteger("MB_OK", 0),
    LuaLibInteger("MB_OKCANCEL", 1),
    LuaLibInteger("MB_ABORTRETRYIGNORE", 2),
    LuaLibInteger("MB_YESNOCANCEL", 3),
    LuaLibInteger("MB_YESNO", 4),
    LuaLibInteger("MB_RETRYCANCEL", 5),
    LuaLibInteger("MB_CANCELTRYCONTINUE", 6),
    LuaLibInteger("MB_DONTSHOWAGAIN", 0x10000),
    LuaLibInteger("MB_TIMED_POSITIVE", 0x8000),
    LuaLibInteger("MB_TIMED_NEGATIVE", 0x4000),
    LuaLibInteger("MB_ICONHAND", 16),
    LuaLibInteger("MB_ICONQUESTION", 32),
    LuaLibInteger("MB_ICONEXCLAMATION", 48),
    LuaLibInteger("MB_ICONASTERISK", 64),
    LuaLibInteger("MR_OK", 1),
    LuaLibInteger("MR_CANCEL", 2),
    LuaLibInteger("MB_ABORT", 3),
    LuaLibInteger("MR_YES", 6),
    LuaLibInteger("MR_NO", 7),
    LuaLibEnd(),
};

}  // namespace

// No frame is bound here. The functions look it up in the state's slot at each call, so the
// library can be opened before a frame is set.
void TLuaLibGUI::Open(lua_State* L) { LuaLibRegisterTable(L, nullptr, "gui", Entries, nullptr); }

// Returns the frame that was set before, so a caller can put its own in place for one script call
// and restore the old one afterwards. The slot holds a bare pointer, which has to be replaced
// before that frame is destroyed.
TFrameGUI* TLuaLibGUI::SwapGUI(lua_State* L, TFrameGUI* frame) {
  auto* previous = static_cast<TFrameGUI*>(LuaGetSlot(L, 5));
  LuaSetSlot(L, 5, frame);
  return previous;
}

// Reads the slot that SwapGUI writes; the two numbers must stay the same. The result can be null,
// which NeedFrame turns into a Lua error.
TFrameGUI* TLuaLibGUI::GetGUI(lua_State* L) { return static_cast<TFrameGUI*>(LuaGetSlot(L, 5)); }

TGUIProjectService* GUIServices::Project() { return ProjectService; }
// Only the pointer is kept, so the service must stay alive until another one or null is set.
void GUIServices::SetProject(TGUIProjectService* service) { ProjectService = service; }
