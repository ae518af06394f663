/*
 * Writes the Lua source that loads, starts, steps and stops the blocks of a list, line by line
 * into a TGenerator. Names of blocks and signals that become code pass through one function, which
 * picks a short field or a table lookup and records the short ones in the generator's name set, so
 * the order in which names first arrive matters. The settings flags switch optional lines such as
 * comments, profiling and checks. A block may stand in a list more than once: starting and
 * stopping skip its repeats, while stepping uses them to split a block that breaks an algebraic
 * loop into two calls.
 */
#include "Model/BlockCalls.h"

#include <QDate>

#include <cstdio>

#include "Blocks/Block.h"
#include "Core/Error.h"
#include "Core/Flags.h"
#include "Core/Generator.h"
#include "Core/LuaText.h"
#include "Core/NamePool.h"
#include "Lua/LuaThrowAway.h"
#include "Model/Project.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

namespace BlockCalls {

namespace {

using TSettings = TProject::TSimulationSettings;

// The bit is a position counted from 0, not a mask: bit 3 tests the value 8.
bool Has(const TFlags& flags, int bit) { return (flags.GetWord() >> bit) & 1u; }
bool Has(TBlock& block, int bit) { return Has(block.Flags(), bit); }

bool CommentsOn(const TFlags& settings) { return !Has(settings, TSettings::SupressCommends); }

// How many entries before n hold the block of entry n.
int DuplicatesBefore(const TBlockList& list, size_t n) {
  // Compares pointers, not names. For the list A, B, A entry 2 gives 1; a result of 0 means that
  // the entry is the first of its block.
  int count = 0;
  for (size_t i = 0; i < n; ++i)
    if (list[i] == list[n]) ++count;
  return count;
}

// The module name of a block: its name, or its UUID short code with name mangling.
std::string ModuleName(TBlock& block, const TFlags& settings) {
  return block.GetName(Has(settings, TSettings::NameMangling));
}

std::string Access(TGenerator& generator, TBlock& block) { return BlockAccessName(generator, block.GetName()); }

constexpr const char* SourceName = "Model\\BlockCalls";

// The reference of a connected pin, else its default value text, which must be one
// expression that stays in its place (it comes from a file or a block script).
std::string PinValue(TGenerator& generator, const TPin& pin) {
  // A connection wins over the default value, which is then not even checked. An unconnected pin's
  // default goes into the generated code as it stands, so text that is more than one expression
  // must stop the generation here.
  if (pin.HasSignal(TPin::SlotSignal)) return LuaSignalReference(generator, pin.GetSignal(TPin::SlotSignal));
  const std::string& value = pin.GetSignal(TPin::SlotDefault);
  if (!value.empty() && !IsSingleLuaExpression(value))
    throw TError(SourceName, __LINE__,
                 "Pin '" + CommentText(pin.GetName()) + "': the default value '" + CommentText(value) +
                     "' is not one Lua expression");
  return value;
}

// An empty list gives an empty text, which GenerateStepCalls relies on to see that a block has no
// outputs.
std::string Join(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text += separator;
    text += items[i];
  }
  return text;
}

std::vector<std::string> InputValues(TGenerator& generator, TBlock& block) {
  std::vector<std::string> values;
  const TPinPool& pins = block.Inputs();
  for (int i = 0; i < pins.Count(); ++i) values.push_back(PinValue(generator, *pins.GetPin(i)));
  return values;
}

// An unconnected output still takes its place as "_", since Lua assigns multiple results by
// position. Outputs x, unconnected, z give "block.x, _, block.z"; without the placeholder z would
// receive the second result.
std::string OutputsText(TGenerator& generator, TBlock& block) {
  std::vector<std::string> values;
  const TPinPool& pins = block.Outputs();
  for (int i = 0; i < pins.Count(); ++i) {
    const TPin& pin = *pins.GetPin(i);
    values.push_back(pin.HasSignal(TPin::SlotSignal) ? LuaSignalReference(generator, pin.GetSignal(TPin::SlotSignal))
                                                     : std::string("_"));
  }
  return Join(values, ", ");
}

// The table is "b" for blocks or "w" for signals; its first letter also picks the word in the
// error message. The tests run in a fixed order: valid Lua name, reserved field, name already
// known, room for a new one, and last the quoted lookup such as block.w["x"].
std::string Reference(TGenerator& generator, std::string_view name, const char* table) {
  // Block and signal names become code ("block." + name): only Lua names pass.
  if (!IsLuaName(name))
    throw TError(SourceName, __LINE__,
                 std::string(*table == 'b' ? "Block" : "Signal") + " name '" + CommentText(std::string(name)) +
                     "' is not a valid lua identifier or a keyword");
  // A name of one of the block table's own fields ("step", "w", ...) would overwrite
  // it: such a block or signal lives in the long-reference table, whatever the count.
  if (TNamePool::IsRunProgramField(name)) return "block." + std::string(table) + "[" + LuaQuoteString(name) + "]";
  // A known name is looked up before the limit is tested, so it keeps its short form after the set
  // has filled up. A name that arrives at a full set is not added and gets the long form, which
  // keeps all references to one name alike.
  TGenerator::TNames& names = generator.Names();
  if (names.Contains(name)) return "block." + std::string(name);
  if (names.Count() < NameLimit) {
    names.Add(name);
    return "block." + std::string(name);
  }
  return "block." + std::string(table) + "[" + LuaQuoteString(name) + "]";
}

// A divider of 4 lets the code run at steps 0, 4, 8 and so on. The caller must write the matching
// "end".
std::string GateLine(int divider) { return "if sim.step % " + std::to_string(divider) + " == 0 then"; }

}  // namespace

std::string BlockAccessName(TGenerator& generator, const std::string& name) { return Reference(generator, name, "b"); }

std::string LuaSignalReference(TGenerator& generator, const std::string& signal) {
  return Reference(generator, signal, "w");
}

// Called for its effect on the name set; the returned references are dropped. The order of the
// lists, and in each block its name, then inputs, then outputs, decides which names get the short
// form once there are more than NameLimit. An invalid name throws here already.
void RegisterNames(TGenerator& generator, const std::vector<const TBlockList*>& lists) {
  for (const TBlockList* list : lists)
    for (TBlock* block : *list) {
      BlockAccessName(generator, block->GetName());
      for (const TPinPool* pins : {static_cast<const TPinPool*>(&block->Inputs()),
                                   static_cast<const TPinPool*>(&block->Outputs())})
        for (int i = 0; i < pins->Count(); ++i)
          if (pins->GetPin(i)->HasSignal(TPin::SlotSignal))
            LuaSignalReference(generator, pins->GetPin(i)->GetSignal(TPin::SlotSignal));
    }
}

// A Lua "--" comment ends at the line break, so whatever followed one in the text would be run as
// code. Each break becomes one space, and the length stays the same.
std::string CommentText(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

void GenerateBlockComment(TGenerator& generator, const std::string& id, const std::string& text) {
  std::string shown = CommentText(text);
  // Keeps the end of a long text: one of 50 characters is shown as "..." and its last 35. The
  // inner test stops the unsigned subtraction from wrapping when the text has fewer than 35.
  if (shown.size() > 24) shown = "..." + shown.substr(shown.size() > 35 ? shown.size() - 35 : 0);
  generator.Line("--{" + CommentText(id) + "} " + shown);
}

void GenerateHeader(TGenerator& generator, const TFlags& settings) {
  if (!CommentsOn(settings)) return;
  GenerateNotice(generator);
}

void GenerateBlockRequires(TGenerator& generator, const TFlags& settings, const TBlockList& list,
                           const std::string& modulePrefix) {
  // Turns a folder path into the dotted form that require takes: with the prefix "a/b" a block
  // named Gain is loaded as "a.b.Gain".
  std::string prefix;
  if (!modulePrefix.empty()) {
    prefix = modulePrefix;
    for (char& c : prefix)
      if (c == '\\' || c == '/') c = '.';
    prefix += '.';
  }
  for (TBlock* block : list) {
    // An inline block has no module to load, because GenerateStepCalls pastes its code into the
    // step function.
    if (!Has(*block, TBlock::CanGenerateCode) || Has(*block, TBlock::Inline)) continue;
    const std::string access = Access(generator, *block);
    const std::string module = LuaQuoteString(prefix + ModuleName(*block, settings));
    const std::string priority = std::to_string(block->GetPriority());
    // Such a module returns a function, which is called with the block table and whose result
    // becomes the block's object. Otherwise the module's own result is the object, and its parent
    // field is set from outside instead.
    if (Has(*block, TBlock::BlockReturnsInitFunction)) {
      generator.Line(access + " = require(" + module + ")(block) -- " + priority);
      if (Has(settings, TSettings::CheckModulResult)) generator.Line("assert(type(" + access + ") == 'table')");
    } else {
      generator.Line(access + " = require " + module + " -- " + priority);
      // The assertion stands before the parent assignment, so a module that returns no table fails
      // here and not with an indexing error on the next line.
      if (Has(settings, TSettings::CheckModulResult)) generator.Line("assert(type(" + access + ") == 'table')");
      generator.Line(access + ".parent = block");
    }
    if (Has(settings, TSettings::AddBlockName)) generator.Line(access + ".name = " + LuaQuoteString(block->GetName()));
  }
}

namespace {
// True only for a later entry of a loop-breaking block, which stands in the list once for
// stepFirst and once for stepLast but must be started once.
bool IsLoopDuplicate(const TBlockList& list, size_t i) {
  return Has(*list[i], TBlock::BreakAlgebraLoop) && DuplicatesBefore(list, i) != 0;
}
}  // namespace

// A block whose start is suppressed, or that is inline, leaves at most a commented-out call, so
// that the generated text still shows its place in the order.
void GenerateStartCalls(TGenerator& generator, const TFlags& settings, const TBlockList& list) {
  const bool comments = CommentsOn(settings);
  const bool freeCode = Has(settings, TSettings::FreeBlockStartCode);
  for (size_t i = 0; i < list.size(); ++i) {
    if (IsLoopDuplicate(list, i)) continue;
    TBlock& block = *list[i];
    const bool suppressed = Has(block, TBlock::SupressStartFunctionCall) || Has(block, TBlock::Inline);
    const std::string access = Access(generator, block);
    if (freeCode) {
      if (suppressed) {
        if (comments) generator.Line("  -- " + access + ".start()");
      } else {
        generator.Line(access + ".start()");
        // Without this field the Lua collector can reclaim the start function, provided nothing
        // else refers to it. The generated program can't call start through the block again.
        generator.Line(access + ".start = nil");
      }
      continue;
    }
    std::string arguments;
    // A block with the rate gate is told its input and output step rates; the others get an empty
    // argument list.
    if (Has(block, TBlock::SampleRateGate))
      arguments = std::to_string(block.StepRate().Input) + ", " + std::to_string(block.StepRate().Output);
    if (!suppressed)
      generator.Line(access + ".start(" + arguments + ")");
    else if (comments)
      generator.Line("-- " + access + ".start(" + arguments + ")");
  }
}

// Like GenerateStartCalls, but keeps what start returns. The text of leftHand is written unchanged
// before the equals sign, so it must be something Lua can assign to.
void GenerateStartAssignments(TGenerator& generator, const TFlags& settings, const TBlockList& list,
                              const std::string& leftHand) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (IsLoopDuplicate(list, i)) continue;
    TBlock& block = *list[i];
    const bool suppressed = Has(block, TBlock::SupressStartFunctionCall) || Has(block, TBlock::Inline);
    const std::string access = Access(generator, block);
    if (suppressed) {
      if (CommentsOn(settings)) generator.Line("-- " + leftHand + " = " + access + ".start()");
    } else if (DuplicatesBefore(list, i) == 0) {
      generator.Line(leftHand + " = " + access + ".start()");
    }
  }
}

// Replaces in one pass from left to right: A stands for the first input, B for the second. "A + B"
// with the references block.x and 2 becomes "block.x + 2". Inserted text is not scanned again, so
// capitals in signal names survive. A capital within the range of the inputs is replaced even
// inside a longer word, while one beyond it stays.
std::string SubstituteInlineTemplate(const std::string& code, const std::string& inputsText,
                                     const std::vector<std::string>& inputReferences) {
  static constexpr std::string_view Inputs = "INPUTS";
  std::string text;
  text.reserve(code.size() * 2);
  for (size_t i = 0; i < code.size();) {
    if (code.compare(i, Inputs.size(), Inputs) == 0) {
      text += inputsText;
      i += Inputs.size();
      continue;
    }
    const char c = code[i];
    if (c >= 'A' && c <= 'Z' && size_t(c - 'A') < inputReferences.size())
      text += inputReferences[c - 'A'];
    else
      text += c;
    ++i;
  }
  return text;
}

// Writes for each entry, in this order: input check, profiler start, the call itself, profiler
// end, stop test and output checks. The list order is the order of execution, so a block that
// needs another's result of the same step must come after it.
void GenerateStepCalls(TGenerator& generator, const TFlags& settings, const TBlockList& list,
                       const std::string& target) {
  generator.Indent(1);
  for (size_t i = 0; i < list.size(); ++i) {
    TBlock& block = *list[i];
    // Input and output texts are built for every entry, even where the call below uses only one of
    // them. That can add names to the generator's set, and a bad default value throws here.
    const std::vector<std::string> inputValues = InputValues(generator, block);
    const std::string inputs = Join(inputValues, ", ");
    const std::string outputs = OutputsText(generator, block);
    const std::string name = block.GetName();
    if (Has(settings, TSettings::CheckDataTypeRetrainsAtInputs))
      GenerateTypeRestrainsCheck(generator, block.Inputs(), name + " input");
    if (Has(settings, TSettings::DoProfiling)) generator.Line("profiler.enter(" + LuaQuoteString(name) + ")");

    const std::string access = Access(generator, block);
    const bool hasInputs = block.Inputs().Count() > 0;
    const bool hasOutputs = block.Outputs().Count() > 0;
    const int a = TStepRate::GetDivider(block.StepRate().Input);
    const int b = TStepRate::GetDivider(block.StepRate().Output);
    if (Has(block, TBlock::BreakAlgebraLoop)) {
      // The first entry delivers the outputs before the inputs are known, and a later one hands
      // the inputs over. For the list A, B, A the code calls A.stepFirst, then B.step with A's
      // output, then A.stepLast with B's result.
      const bool first = DuplicatesBefore(list, i) == 0;
      if (hasInputs && hasOutputs) {
        if (first)
          generator.Line(outputs + " = " + access + ".stepFirst()");
        else
          generator.Line(access + ".stepLast(" + inputs + ")");
      } else if (hasInputs) {
        generator.Line(access + ".stepLast(" + inputs + ")");
      } else if (hasOutputs) {
        generator.Line(outputs + " = " + access + ".stepFirst()");
      }
    } else if (Has(block, TBlock::SampleRateGate) && a != b) {
      // Different rates need two calls, each behind its own gate. With dividers 2 and 4 stepIn
      // runs at steps 0, 2, 4 and stepOut at steps 0 and 4, after stepIn. A divider of 1 needs no
      // gate.
      if (a > 1) { generator.Line(GateLine(a)); generator.Indent(1); }
      generator.Line(access + ".stepIn(" + inputs + ")");
      if (a > 1) generator.IndentLine(-1, "end");
      if (!outputs.empty()) {
        if (b > 1) { generator.Line(GateLine(b)); generator.Indent(1); }
        generator.Line(outputs + " = " + access + ".stepOut()");
        if (b > 1) generator.IndentLine(-1, "end");
      }
    } else {
      // Here the input divider alone gates the whole call; either the output divider is the same
      // or the block has no rate gate flag. At skipped steps the output signals are not assigned
      // and keep their values.
      if (a > 1) { generator.Line(GateLine(a)); generator.Indent(1); }
      std::string call;
      if (Has(block, TBlock::Inline))
        call = SubstituteInlineTemplate(block.GenerateTargetCode(target), inputs, inputValues);
      else
        call = access + ".step(" + inputs + ")";
      // With outputs the call becomes the right side of an assignment, so an inline template must
      // then be an expression; without outputs it has to be a statement by itself.
      generator.Line(outputs.empty() ? call : outputs + " = " + call);
      if (a > 1) generator.IndentLine(-1, "end");
    }

    // Stands before the lines that may return from the step function, so that those returns don't
    // leave the profiler entry open.
    if (Has(settings, TSettings::DoProfiling)) generator.Line("profiler.exit(" + LuaQuoteString(name) + ")");
    // The return skips the remaining blocks of this step as soon as the simulation is marked as
    // finished.
    if (Has(block, TBlock::CanStopSimulation) && !Has(settings, TSettings::Endless))
      generator.Line("if sim.finish then return end");
    if (Has(settings, TSettings::CheckDataTypeRetrainsAtOutputs))
      GenerateTypeRestrainsCheck(generator, block.Outputs(), name + " output ");
    if (Has(settings, TSettings::OutputNilCheck)) {
      const TPinPool& pins = block.Outputs();
      for (int p = 0; p < pins.Count(); ++p) {
        const TPin& pin = *pins.GetPin(p);
        if (!pin.HasSignal(TPin::SlotSignal)) continue;
        const std::string& signal = pin.GetSignal(TPin::SlotSignal);
        // The number counts all output pins from 1, the unconnected ones included: if the first
        // pin is unconnected, the second is still reported as Output 2.
        const std::string message = "Output " + std::to_string(p + 1) + ": '" + signal + "' is nil";
        generator.Line("if not " + LuaSignalReference(generator, signal) + " then");
        generator.Line("  finish(" + LuaQuoteString(name) + ", " + LuaQuoteString(message) + ")");
        generator.Line("  return");
        generator.Line("end");
      }
    }
  }
  generator.Indent(-1);
}

void GenerateStopCalls(TGenerator& generator, const TFlags& settings, const TBlockList& list) {
  // Runs backwards, so blocks stop in the reverse of the list order. The decrement inside the
  // condition ends the loop at 0 without wrapping the unsigned index, also for an empty list.
  for (size_t n = list.size(); n-- > 0;) {
    // A repeated block is stopped at the place of its first entry: the list A, B, A stops B and
    // then A.
    if (DuplicatesBefore(list, n) != 0) continue;
    TBlock& block = *list[n];
    const std::string access = Access(generator, block);
    if (Has(block, TBlock::SupressStopFunctionCall) || Has(block, TBlock::Inline)) {
      if (CommentsOn(settings)) generator.Line("-- " + access + ".stop()");
    } else {
      generator.Line(access + ".stop()");
    }
  }
}

// Opens a "do" block and a local function f and leaves both open; the code written next becomes
// the body of f, and GenerateEnableEnd must close them. The list needs at least one block, or the
// assignment to enabled has no right side. Lua's "or" stops at the first term that holds, so the
// enable blocks after it are not stepped.
void GenerateEnableBegin(TGenerator& generator, const TBlockList& enableBlocks) {
  std::vector<std::string> terms;
  for (TBlock* block : enableBlocks)
    terms.push_back(" " + Access(generator, *block) + ".step(" + Join(InputValues(generator, *block), ", ") + ")");
  generator.NewLine();
  generator.Line("do");
  generator.Indent(1);
  generator.Line("local enabled =" + Join(terms, " or"));
  generator.Line("local f = function(ilteration)");
  generator.Indent(1);
  generator.Line("block.ilteration = ilteration");
}

// The first "end" closes f, the last one the "do" block. If enabled is a function, it receives f
// and decides how often to run it and with which ilteration; any other true value runs f once,
// with ilteration nil. For false or nil the body is skipped.
void GenerateEnableEnd(TGenerator& generator) {
  generator.IndentLine(-1, "end");
  for (const char* line : {"if enabled then", "  if type(enabled) == 'function' then", "    enabled(f)", "  else",
                           "    f()", "  end", "end"})
    generator.Line(line);
  generator.IndentLine(-1, "end");
}

// Collects three arguments for each pin, its value, its restraint word and a quoted location, and
// checks them all in one Lua call. Pins with neither a signal nor a default are passed over, and
// if none remain no line is written.
void GenerateTypeRestrainsCheck(TGenerator& generator, const TPinPool& pins, const std::string& location) {
  std::vector<std::string> items;
  for (int i = 0; i < pins.Count(); ++i) {
    const TPin& pin = *pins.GetPin(i);
    const bool connected = pin.HasSignal(TPin::SlotSignal);
    if (!connected && !pin.HasSignal(TPin::SlotDefault)) continue;
    // Room for "0x", the eight hexadecimal digits of a 32-bit word and the terminator.
    char word[16];
    std::snprintf(word, sizeof word, "0x%02X", unsigned(pin.TypeRestraints().GetWord()));
    items.push_back(PinValue(generator, pin) + ", " + word + ", " +
                    LuaQuoteString(location + " " + pin.GetSignal(TPin::SlotSignal)));
  }
  if (!items.empty()) generator.Line("korva.dataTypeRestrains(" + Join(items, ", ") + ")");
}

}  // namespace BlockCalls
