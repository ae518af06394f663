#pragma once
// The block calls of generated Lua: writers that put the calls of the blocks into a
// Lua source writer (TGenerator) - requiring each block's module, calling its start,
// step and stop functions in the sequencer's order, gating calls by step rate,
// wrapping an enabled sub-system, checking data types and missing outputs. The run
// program uses them for the top level; a sub-system block kind uses the same writers
// for the level inside it.
//
// Access texts: each writer keeps a list of registered names (blocks and signals share
// it, compared without regard to case). While fewer than 200 are registered, a new
// name is registered and reached as "block.<name>"; later names are reached as
// "block.b['<name>']" (blocks) or "block.w['<name>']" (signals); the run program's
// helper section creates both tables.
//
// Block lists are the sequencer's lists; a block may stand in one twice (a loop
// breaker), and an entry whose block stands earlier in the list is a duplicate.

#include <string>
#include <string_view>
#include <vector>

class TBlock;
class TFlags;
class TGenerator;
class TPinPool;

namespace BlockCalls {

using TBlockList = std::vector<TBlock*>;

// Names a writer registers before it falls back to block.b / block.w.
constexpr int NameLimit = 200;

std::string BlockAccessName(TGenerator& generator, const std::string& name);
std::string LuaSignalReference(TGenerator& generator, const std::string& signal);

// Registers the names of the blocks of the lists and of their pins' signals, in list
// order. Every writer that reaches the same blocks calls it first with the same lists,
// so that a name gets the same access text in every section, whatever the section
// itself meets first (without it, a block beyond the limit in one section could be
// "block.B" in another and would not be found at run time).
void RegisterNames(TGenerator& generator, const std::vector<const TBlockList*>& lists);

// The text with its line breaks turned into blanks, so that a comment stays one line
// and nothing in it becomes code.
std::string CommentText(std::string text);

// "--{" + id + "} " + text, where a text longer than 24 characters is shortened to
// "..." and its last 35 characters. Written whatever the comment flag.
void GenerateBlockComment(TGenerator& generator, const std::string& id, const std::string& text);
// The header comment of a block module (nothing with comments off).
void GenerateHeader(TGenerator& generator, const TFlags& settings);
// modulePrefix: the nested pool folder ("a\b") or empty.
void GenerateBlockRequires(TGenerator& generator, const TFlags& settings, const TBlockList& list,
                           const std::string& modulePrefix);
void GenerateStartCalls(TGenerator& generator, const TFlags& settings, const TBlockList& list);
void GenerateStartAssignments(TGenerator& generator, const TFlags& settings, const TBlockList& list,
                              const std::string& leftHand);
void GenerateStepCalls(TGenerator& generator, const TFlags& settings, const TBlockList& list,
                       const std::string& target);
void GenerateStopCalls(TGenerator& generator, const TFlags& settings, const TBlockList& list);
void GenerateEnableBegin(TGenerator& generator, const TBlockList& enableBlocks);
void GenerateEnableEnd(TGenerator& generator);
// "korva.dataTypeRestrains(...)" for the pins that are connected or have a default.
void GenerateTypeRestrainsCheck(TGenerator& generator, const TPinPool& pins, const std::string& location);

// The inline template of a block with its inputs put in: "INPUTS" becomes the inputs
// text, then each capital letter A, B, ... becomes the reference of that input pin.
// One pass over the template: text already put in is not replaced again.
std::string SubstituteInlineTemplate(const std::string& code, const std::string& inputsText,
                                     const std::vector<std::string>& inputReferences);

}  // namespace BlockCalls
