#pragma once
// Which targets a library block supports: the Lua version a target script asks for
// (target.lua), the code-info bits a block answers for a target (TBlock::SupportsTarget),
// and the texts the compatibility dialog and the library map show for them.
//
// Version bits: Lua 5.1 = 2, 5.2 = 4, 5.3 = 8, 5.4 = 16. Code-info bits use the same
// values, 1 as the base bit and 0x10000 for code made for that target only.
//
// Target scripts run in a restricted, sandboxed state (no io, os or debug, no native
// code, instruction and memory limits). GUI thread only.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;
class TBlock;

namespace TargetCompatibility {

constexpr int SpecialCode = 0x10000;
constexpr int DefaultVersionBits = 8;

// "Lua 5.1" for the bit 2, else "Lua 5.2" for 4, "Lua 5.3" for 8, "Lua 5.4" for 16,
// else empty: the lowest version wins.
QString LuaVersionName(int bits);
// "Lua 5.1 " ... "Lua 5.4 " for every version bit set, each with its trailing blank.
QString LuaVersionNames(int bits);

// The version bits of target.lua of a script's state: the number times 10 plus 0.5, cut;
// 51 to 54 give 2, 4, 8, 16, anything else 0.
int VersionBitsOfNumber(double number);

// The script file of a target name ("a.b" -> Remote/a/b.lua).
QString TargetScriptFile(const std::string& target);

// Runs the target's script in a fresh restricted state and gives its version bits (0
// when the script says none); calls generic:generate with the name ("/" for "\") when
// the script has it, ignoring its result and program errors. Raises TError "Can't open
// '<path>'" for a missing script; TLuaError passes on.
int ScriptVersionBits(const std::string& target, const QString& stateName);

// The "Compatiblity" cell (mini-HTML) for the code-info bits D and the version bits.
QString CellText(int codeInfo, int versionBits);

// Fills the tree: "Local simulation", then the target tree of Remote.
void FillTree(QTreeWidget* tree);
// The target name of a node of that tree: empty for "Local simulation" and folders.
std::string NodeTarget(const QTreeWidgetItem* node);
// Whether the node is handled by the analysis: the first top-level node and every
// script node below the top level (folders have no script).
bool IsHandled(const QTreeWidgetItem* node);
// Every handled node in tree order.
std::vector<QTreeWidgetItem*> HandledNodes(QTreeWidget* tree);

// The compatibility cell of one node for the block: the script's version bits (8 when
// none, always 8 for the local simulation), the block's answer and CellText. A Lua error
// or program error gives a red cell with its message.
QString AnalyseNode(TBlock& block, const QTreeWidgetItem* node);

// One entry of the library map's target list.
struct TTarget {
  std::string Name;  // empty: the local simulation
  int VersionBits = DefaultVersionBits;
};

// The map's cell text of a block source for the targets: per group of the block's Lua
// versions a navy heading and a list of the targets (" (special code)" for special code)
// whose versions the block's code runs on.
QString BlockCellText(const std::string& source, const std::vector<TTarget>& targets);
// The same for blocks that make() creates, one per target (built-in kinds have no
// source).
QString BlockCellText(const std::function<std::unique_ptr<TBlock>()>& make, const std::vector<TTarget>& targets);

}  // namespace TargetCompatibility
