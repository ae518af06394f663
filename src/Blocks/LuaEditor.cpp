/*
 * Holds a Lua source in FSource and evaluates, checks and writes it out. SetSource stores a text
 * and runs it through ApplyModuleFlags, which turns the returned table into block flags; those
 * flags then decide which step functions are required and which ones DefaultSkeleton offers. Load
 * takes text and flags as they were saved. For a run, GenerateCode gets the path from
 * ModuleFileName and saves what ModuleText builds, with StripLineComments applied first when
 * comments are suppressed. The evaluating methods each use a TLua state of their own, so they
 * share only FSource, the flags and the pins.
 */
#include "Blocks/LuaEditor.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "Blocks/BlockServices.h"
#include "Blocks/Issues.h"
#include "Blocks/SourceSearch.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaThrowAway.h"
#include "Lua/LuaUtils.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

extern "C" {
#include <lua.h>
#include <lauxlib.h>
}

namespace {

const char SourceName[] = "Blocks\\LuaEditor";

// Standard libraries of the evaluation: everything but io, os and debug.
constexpr unsigned EvaluationMask = 1487;

// The module keys that set block flags.
struct TFlagKey {
  const char* Key;
  int Bit;
};
// Bit holds a bit number, not a mask, as Flags().Set, Clear and Test take it. The same five bits
// make up GetEditableFlags, so the two lists have to change together.
constexpr TFlagKey FlagKeys[] = {{"canStopSimulation", TBlock::CanStopSimulation},
                                 {"breakAlgebraLoop", TBlock::BreakAlgebraLoop},
                                 {"isEnabledSubSystem", TBlock::IsEnabledSubSystem},
                                 {"mouseReactiv", TBlock::MouseReactiv},
                                 {"realtime", TBlock::Realtime}};

// A reference of 0 means there is no such function. A found one is released at once, because only
// its presence matters here and the registry slot would otherwise stay taken until the state
// closes.
bool HasFunction(lua_State* L, int index, const char* name) {
  const int ref = LuaGetFunctionRef(L, index, name);
  if (ref == 0) return false;
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  return true;
}

// Accepts "\n", "\r" and "\r\n" as line ends, also mixed. "a\r\n\r\nb" gives "a", "" and "b"; a
// line end at the very end of the text adds no empty last line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // Skips the second half of "\r\n", which would otherwise count as an additional empty line.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The level of a long bracket opening at pos ("[", "=" * level, "["), or -1.
int LongBracketLevel(const std::string& s, std::size_t pos) {
  if (pos >= s.size() || s[pos] != '[') return -1;
  std::size_t i = pos + 1;
  while (i < s.size() && s[i] == '=') ++i;
  // For "[==[" at pos 0, i stops at 3 and the level is 3 - 0 - 1 = 2; "[[" gives 0. Something like
  // "[=x" or a plain index "[1" falls through to -1.
  if (i < s.size() && s[i] == '[') return static_cast<int>(i - pos - 1);
  return -1;
}

// Position right after the closing bracket of that level from pos on; npos when none.
std::size_t LongBracketEnd(const std::string& s, std::size_t pos, int level) {
  // Only a bracket of the same level closes: for level 2 that is "]==]", so "]]" inside the text
  // is passed over.
  const std::string close = "]" + std::string(level, '=') + "]";
  const std::size_t at = s.find(close, pos);
  return at == std::string::npos ? std::string::npos : at + close.size();
}

// Removes blanks and control characters from the end of the current output line. The bound
// lineStart keeps it from reaching back into lines already finished, among them the lines of a
// long string.
void TrimLineEnd(std::string& out, std::size_t lineStart) {
  while (out.size() > lineStart && static_cast<unsigned char>(out.back()) <= 32 && out.back() != '\n' &&
         out.back() != '\r')
    out.pop_back();
}

}  // namespace

// CanStopSimulation starts out set. ApplyModuleFlags takes the current flag as the default for a
// missing key, so it stays set until a module or a loaded file says otherwise.
TBlockLuaEditor::TBlockLuaEditor(const std::string& name) : TBlock(name, QString()) {
  Flags().Set(CanStopSimulation);
}

TBlockLuaEditor::~TBlockLuaEditor() = default;

TBlock* TBlockLuaEditor::NewInstance(const std::string& name) { return new TBlockLuaEditor(name); }

TBlock* TBlockLuaEditor::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  auto* block = new TBlockLuaEditor(name);
  block->SetUUID(uuid);
  return block;
}

TFormBase* TBlockLuaEditor::CreateForm(bool forParent) { return BlockServices::CreateForm(*this, forParent); }

void TBlockLuaEditor::FillStructureTree(TStructureTree& tree, TStructureTree::TNode node, bool namesOnly) {
  TBlock::FillStructureTree(tree, node, namesOnly);
  // Computed from the source at each fill, so the column follows the current text; a size of -1
  // shows as an empty part.
  const TLuaCodeSizes sizes = LuaBytecodeSizes(FSource);
  tree.SetColumnText(node, 1, FormatBytecodeSizes(sizes.Unstripped, sizes.Stripped));
}

std::uint32_t TBlockLuaEditor::GetEditableFlags() const {
  return (1u << CanStopSimulation) | (1u << BreakAlgebraLoop) | (1u << IsEnabledSubSystem) | (1u << MouseReactiv) |
         (1u << Realtime);
}

// Without a table of this block's name nothing changes. A missing "flags" or "source" key likewise
// leaves the present value alone. Each As... call reads the key that the Find before it has
// located, so the pairs must stay together.
void TBlockLuaEditor::Load(TLoader& loader, bool keepUUID) {
  auto table = loader.GetTable(TableName());
  if (!table) return;
  LoadCommonKeys(*table, keepUUID);
  if (table->Find("flags")) Flags().SetWord(static_cast<std::uint32_t>(table->AsInteger()));
  if (table->Find("source")) FSource = table->AsString();
}

void TBlockLuaEditor::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  saver.WriteBoolean("disabled", IsDisabled());
  saver.WriteInteger("rateDivider", StepRate().GetRequested());
  saver.WriteUUID("uuid", GetUUID(), map);
  // The whole flag word is written, including the two bits that suppress the start and stop calls.
  // Load depends on that, as it has no other way to learn whether the module has these functions.
  saver.WriteInteger("flags", Flags().GetWord());
  Inputs().Save(saver, map);
  Outputs().Save(saver, map);
  saver.WriteLongString("source", FSource);
  saver.Close();
}

void TBlockLuaEditor::Reload() { ReloadFile(); }

void TBlockLuaEditor::Store() { StoreFile(); }

// The tests run from cheap to costly, and each one returns after its issue, so the later ones can
// rely on a source that is not empty and compiles. Only the last test runs the source.
void TBlockLuaEditor::Check(TProject* project, TIssues* issues, bool modulesOnly) {
  TBlock::Check(project, issues, modulesOnly);
  if (modulesOnly || !issues) return;
  // Trimming makes a source of nothing but blanks and line breaks count as empty.
  const QString trimmed = QString::fromStdString(FSource).trimmed();
  if (trimmed.isEmpty()) {
    issues->AddIssue(this,
                     "Block has no code inside. Open the block, define in- and output pins and press the 'Default' "
                     "button and enter code.",
                     3);
    return;
  }
  // The window saves a source that does not compile as it is: the check names it.
  std::string message;
  if (!Compiles(FSource, message)) {
    // The issue text is markup, as the <b> in the last issue shows, so Lua's message has to be
    // escaped: one ending in "near '<'" would otherwise break the display.
    issues->AddIssue(this,
                     "The block's source does not compile: " + QString::fromStdString(message).toHtmlEscaped().toStdString() +
                         ". The block was saved as it is; the model can't run until the source is mended.",
                     3);
    return;
  }
  // A block without pins is an initial block: the run calls its start and stop only.
  if (Inputs().Count() == 0 && Outputs().Count() == 0) {
    // Declared outside the try so that a source failing while it runs leaves the list empty. The
    // exception is dropped and no issue is added, as this test is only about step functions that
    // exist.
    std::vector<std::string> steps;
    try {
      steps = StepFunctions(FSource, QString::fromStdString(GetName(false)));
    } catch (const TLuaError&) {
    } catch (const TError&) {
    }
    if (!steps.empty())
      issues->AddIssue(this,
                       "This block has no in- and output pins: it is an <b>inital</b> block, its 'start' function is "
                       "called <b>once</b> before all simulation steps and its '" +
                           steps.front() + "' function is never called. Add pins to make it a step block.",
                       2);
  }
}

bool TBlockLuaEditor::Compiles(const std::string& text, std::string& message) {
  lua_State* L = luaL_newstate();
  // When no state can be created nothing is known about the text, so it is not reported as faulty
  // and message stays as it was.
  if (!L) return true;
  *static_cast<void**>(lua_getextraspace(L)) = nullptr;
  // The mode "t" accepts source text only and refuses precompiled chunks. The "=" makes Lua use
  // the name as it stands, so messages begin with "source:" and the line number.
  const int status = luaL_loadbufferx(L, text.data(), text.size(), "=source", "t");
  if (status != LUA_OK) {
    // The message belongs to the Lua state and has to be copied before lua_close frees it. The
    // local text hides the parameter of the same name.
    const char* text = lua_tostring(L, -1);
    message = text ? text : "unknown error";
  }
  lua_close(L);
  return status == LUA_OK;
}

// The names come back in the fixed order of the loop, not in that of the table. Check shows the
// first entry, so "step" is named ahead of the other two when present.
std::vector<std::string> TBlockLuaEditor::StepFunctions(const std::string& text, const QString& stateName) {
  TLua lua(stateName, text, EvaluationMask);
  // The limits must be in place before Run, since the text may loop or allocate without end:
  // 10,000,000 instructions and 64 << 20 = 67,108,864 bytes.
  lua.Sandbox(ScriptInstructionLimit, ScriptMemoryLimit);
  lua_State* L = lua.State();
  std::vector<std::string> found;
  if (lua.Run(1) > 0 && lua_type(L, -1) == LUA_TTABLE) {
    const int index = lua_gettop(L);
    for (const char* name : {"step", "stepFirst", "stepLast"})
      if (HasFunction(L, index, name)) found.emplace_back(name);
  }
  return found;
}

// If no table comes back, the flags and missing stay untouched. An exception from Run also leaves
// them as they were, because the flags are written only after it has returned.
bool TBlockLuaEditor::ApplyModuleFlags(const std::string& text, const QString& stateName,
                                       std::vector<std::string>* missing) {
  TLua lua(stateName, text, EvaluationMask);
  lua.Sandbox(ScriptInstructionLimit, ScriptMemoryLimit);
  lua_State* L = lua.State();
  const int top = lua_gettop(L);
  const int count = lua.Run(1);
  const bool isTable = count > 0 && lua_type(L, -1) == LUA_TTABLE;
  if (isTable) {
    const int index = lua_gettop(L);
    for (const TFlagKey& key : FlagKeys) {
      // The current flag is the default, so a key the table lacks changes nothing; a flag once set
      // by a module is cleared by an explicit false, not by deleting the key.
      if (LuaGetBooleanField(L, index, key.Key, Flags().Test(key.Bit)))
        Flags().Set(key.Bit);
      else
        Flags().Clear(key.Bit);
    }
    // These two flags are inverted: they are set when the function is absent. Unlike the keys
    // above they have no default and follow the table each time.
    if (HasFunction(L, index, "start"))
      Flags().Clear(SupressStartFunctionCall);
    else
      Flags().Set(SupressStartFunctionCall);
    if (HasFunction(L, index, "stop"))
      Flags().Clear(SupressStopFunctionCall);
    else
      Flags().Set(SupressStopFunctionCall);
    if (missing) {
      // Must come after the key loop, which may just have changed this flag. A table with
      // breakAlgebraLoop = true and only a "step" function yields "stepFirst" and "stepLast" as
      // missing.
      if (Flags().Test(BreakAlgebraLoop)) {
        if (!HasFunction(L, index, "stepFirst")) missing->push_back("stepFirst");
        if (!HasFunction(L, index, "stepLast")) missing->push_back("stepLast");
      } else if (!HasFunction(L, index, "step")) {
        missing->push_back("step");
      }
    }
  }
  // Drops the results of Run by returning the stack to its height before the call.
  lua_settop(L, top);
  return isTable;
}

void TBlockLuaEditor::SetSource(const std::string& text) {
  // Stored before the evaluation, so the user's text is kept even when it turns out to be faulty.
  FSource = text;
  try {
    std::vector<std::string> missing;
    const bool isTable = ApplyModuleFlags(text, QString::fromStdString(GetName(false)), &missing);
    // A block without pins needs no step function, so the list matters only when there is at least
    // one pin. Just the first missing name is reported; the flags have already been updated by
    // then.
    if (isTable && (Inputs().Count() > 0 || Outputs().Count() > 0) && !missing.empty())
      throw TError(SourceName, __LINE__, "Missing '" + missing.front() + "' function");
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (TError& e) {
    e.AddLine("While the Lua block has an error the model is not able to run!");
    TError::Show(e);
  }
}

// Sizes 200 and 150 give "200/150 (75%)", -1 and 150 give "/150", and two unknown sizes give an
// empty text without the slash.
std::string TBlockLuaEditor::FormatBytecodeSizes(int unstripped, int stripped) {
  std::string text;
  if (unstripped != -1) text += std::to_string(unstripped);
  if (unstripped == -1 && stripped == -1) return {};
  text += "/";
  if (stripped != -1) text += std::to_string(stripped);
  // Both sizes must be positive, which rules out the -1 marker and a division by zero. The product
  // is formed in 64 bits because stripped * 100 would overflow an int from about 21.5 million on;
  // the division rounds down, so 2 of 3 gives 66%.
  if (unstripped > 0 && stripped > 0)
    text += " (" + std::to_string(static_cast<std::int64_t>(stripped) * 100 / unstripped) + "%)";
  return text;
}

// A single pass with i as the read position in s. Each branch consumes one token: a line end, a
// comment, a long string, a quoted string or one other character. A "--" is therefore seen as a
// comment only where a token can begin.
std::string TBlockLuaEditor::StripLineComments(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t lineStart = 0;  // in out
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto copyVerbatim = [&](std::size_t end) {
    // Line ends inside a long string or comment are copied as they are.
    for (; i < end; ++i) {
      out += s[i];
      if (s[i] == '\n' || s[i] == '\r') lineStart = out.size();
    }
  };
  while (i < n) {
    const char c = s[i];
    // "\r\n" passes here twice; the second time the output line is empty and there is nothing to
    // trim.
    if (c == '\n' || c == '\r') {
      TrimLineEnd(out, lineStart);
      out += c;
      ++i;
      lineStart = out.size();
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      // The bracket has to follow the "--" directly. For "--[==[" at i = 0 the level is 2 and the
      // search for the end starts at 0 + 2 + 2 + 2 = 6, just behind the opening. Otherwise the
      // text is skipped up to the line end, which stays for the next round, where the blanks
      // before the comment go: "x = 1  -- note" becomes "x = 1".
      const int level = LongBracketLevel(s, i + 2);
      if (level >= 0) {
        const std::size_t end = LongBracketEnd(s, i + 2 + level + 2, level);
        // Without a closing bracket the rest of the source is copied, so a broken source keeps its
        // text.
        copyVerbatim(end == std::string::npos ? n : end);
      } else {
        while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
      }
    } else if (c == '[' && LongBracketLevel(s, i) >= 0) {
      const int level = LongBracketLevel(s, i);
      const std::size_t end = LongBracketEnd(s, i + level + 2, level);
      copyVerbatim(end == std::string::npos ? n : end);
    } else if (c == '"' || c == '\'') {
      out += c;
      ++i;
      while (i < n && s[i] != c && s[i] != '\n' && s[i] != '\r') {
        // The backslash is copied together with the character after it, so an escaped quote does
        // not end the string. The check on i + 1 keeps the read after the increment within the
        // text.
        if (s[i] == '\\' && i + 1 < n) {
          out += s[i++];
          // An escaped line break (or "\z" followed by blanks) continues the string.
          if (s[i] == '\r' || s[i] == '\n') {
            const char first = s[i];
            out += s[i++];
            // Two different line-end characters in a row form one break, as in "\r\n"; a second
            // equal one is a new line end and is left to the loop condition.
            if (i < n && (s[i] == '\r' || s[i] == '\n') && s[i] != first) out += s[i++];
            lineStart = out.size();
            continue;
          }
        }
        out += s[i++];
      }
      // A string that is not closed ends at the line end, which the outer loop then handles as
      // usual.
      if (i < n && s[i] == c) out += s[i++];
    } else {
      out += c;
      ++i;
    }
  }
  // The last line may have no line end and so has not been trimmed yet.
  TrimLineEnd(out, lineStart);
  return out;
}

QString TBlockLuaEditor::ModuleFileName(const QString& subFolder, const QString& runFolder) const {
  QString folder = runFolder;
  if (!subFolder.isEmpty()) folder = QDir(runFolder).filePath(subFolder);
  // The file name uses the mangled block name when the services ask for it. Run folder "run",
  // sub-folder "sub" and name "Gain" give "run/sub/Gain.lua"; an empty sub-folder leaves the file
  // directly in the run folder.
  const std::string name = GetName(BlockServices::UsesNameMangling(*this));
  return QDir(folder).filePath(QString::fromStdString(name) + ".lua");
}

std::string TBlockLuaEditor::ModuleText(bool stripComments, const QString& modulePath) const {
  TGenerator g;
  // The UUID line is added outside the stripping, so it heads the module in both forms, although
  // it is itself a line comment.
  g.Line("--{" + GetUUIDText() + "} ");
  if (stripComments) {
    for (const std::string& line : SplitLines(StripLineComments(FSource))) g.Line(line);
  } else {
    // The comment shows where the module is, under the plain block name.
    const QString shown = QFileInfo(modulePath).dir().filePath(QString::fromStdString(GetName(false)) + ".lua");
    g.Line("-- " + shown.toStdString());
    g.Line(FSource);
  }
  return g.Text();
}

void TBlockLuaEditor::GenerateCode(TProgressService*, std::string&, const QString& subFolder,
                                   const QString& runFolder, const std::string&) {
  // One path serves both the location comment inside the module and the file, so the two agree on
  // the folder.
  const QString path = ModuleFileName(subFolder, runFolder);
  TGenerator g;
  g.Line(ModuleText(BlockServices::SupressesComments(*this), path));
  g.SaveToFile(path);
}

std::string TBlockLuaEditor::GetAvatarSource() {
  TDefaultAvatarConfig config;
  config.CenterDrawSource = "draw.line(px(30), 5, px(70), 5)\ndraw.line(px(30), 10, px(50), 10)";
  return GetDefaultAvatar(config);
}

void TBlockLuaEditor::FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) {
  FindTextInSource(tree, node, FSource, text);
}

// The huge width keeps AppendWrapped from breaking the pin lists, since each has to fit into a
// single generated line. With the input a and the output y the step reads "block.step =
// function(a)" and "  return y".
std::vector<std::string> TBlockLuaEditor::DefaultSkeleton() const {
  std::string inputs, outputs;
  for (int i = 0; i < Inputs().Count(); ++i) AppendWrapped(inputs, Inputs().GetPin(i)->GetName(), 0x7FFFFFFF);
  for (int i = 0; i < Outputs().Count(); ++i) AppendWrapped(outputs, Outputs().GetPin(i)->GetName(), 0x7FFFFFFF);
  std::vector<std::string> lines = {"local block = {}", "", "block.start = function()", "end", ""};
  auto step = [&](const std::string& name) {
    lines.push_back("block." + name + " = function(" + inputs + ")");
    lines.push_back("  return " + outputs);
    lines.push_back("end");
  };
  // The cast only serves to read the flag; the block is not changed. The choice of functions
  // matches what ApplyModuleFlags looks for.
  if (const_cast<TBlockLuaEditor*>(this)->Flags().Test(BreakAlgebraLoop)) {
    step("stepFirst");
    lines.push_back("");
    step("stepLast");
  } else {
    step("step");
  }
  for (const char* line : {"", "block.stop = function()", "end", "", "return block  "}) lines.push_back(line);
  return lines;
}

namespace {

// Bit n stands for Lua's type number n, so the order of Names is fixed by lua.h. The word 0x18 has
// bits 3 and 4 set and gives "'number', 'string'".
std::string TypeList(std::uint32_t word) {
  static const char* const Names[] = {"nil",      "boolean",  "lightuserdata", "number", "string",
                                      "table",    "function", "userdata",      "thread"};
  std::string list;
  for (int bit = 0; bit < 9; ++bit) {
    if (!(word & (1u << bit))) continue;
    if (!list.empty()) list += ", ";
    list += "'" + std::string(Names[bit]) + "'";
  }
  return list;
}

}  // namespace

// Pins and name come from the block, but the Lua text is the source parameter, which need not
// equal FSource.
std::string TBlockLuaEditor::LibraryText(const std::string& source, const std::string& dateTime) const {
  TGenerator g;
  // Names and texts of the block go into comments and Lua strings quoted, never as code.
  std::string name = GetName(false);
  g.Line("-- " + dateTime + " generated from block " + name);
  g.Line("");
  g.Line("generic = {");
  g.Line("  parameter = {");
  g.Line("  },");
  g.Line("");
  g.Line("  init = function(self)");
  g.Line("    block.setInputsPinCount(" + std::to_string(Inputs().Count()) + ")");
  for (int i = 0; i < Inputs().Count(); ++i) {
    const std::uint32_t word = Inputs().GetPin(i)->TypeRestraints().GetWord();
    // Leaves out bit 3 ("number") and everything above bit 8. A pin for numbers only (word 8)
    // gives 0 and gets no line, while 0x18 gives 0x10 and is written with both types. Pin numbers
    // in Lua start at 1, hence i + 1.
    if (word & ~(1u << 3) & 0x1FF)
      g.Line("    block.setInputPinTypeRestrains(" + std::to_string(i + 1) + ", " + TypeList(word) + ")");
  }
  g.Line("    block.setOutputsPinCount(" + std::to_string(Outputs().Count()) + ")");
  for (int j = 0; j < Outputs().Count(); ++j) {
    const std::uint32_t word = Outputs().GetPin(j)->TypeRestraints().GetWord();
    if (word & ~(1u << 3) & 0x1FF)
      g.Line("    block.setOutputPinTypeRestrains(" + std::to_string(j + 1) + ", " + TypeList(word) + ")");
  }
  for (const char* line : {"  end,", "", "  open = function(self)"}) g.Line(line);
  g.Line("    gui.add('Info', 'Info', " + LuaQuoteString(name) + ", [[");
  // The source goes into a long bracket that the source itself cannot close: level 2
  // as usual, a higher one when the source holds "]==]".
  std::string opener, closer;
  LuaQuoteLevel(source, opener, closer, 4);
  for (const char* line :
       {"    ]])", "    gui.setSize()", "  end,", "", "  apply = function(self)", "  end,", "", "  close = function()",
        "  end,", "", "  avatar = function(self)", "    return block.getDefaultAvatar(0x50)", "  end,", "",
        "  generate = function(self, remote)", "    local source ="})
    g.Line(line);
  g.Line("      " + opener);
  // Lua drops a line break directly after an opening long bracket, so it takes this empty line for
  // the string to begin with one.
  g.Line("");
  g.Line(source);
  // An empty table of replacements: the generated text must be valid Lua.
  g.Line("      " + closer);
  for (const char* line : {"    local replaces = {", "   }",
                           "    return string.gsub(source, '%a+', replaces)", "  end,", "", "}"})
    g.Line(line);
  return g.Text();
}
