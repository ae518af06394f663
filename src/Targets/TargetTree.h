#pragma once
// The target scripts of the folder Remote of the Resources folder as a tree, and the Lua
// state in which a target script builds its settings GUI.
//
// A target's dotted name names its script: a.b is Remote/a/b.lua. The tree is built
// from the folder listing alone, so showing it never runs a script. The settings state
// is restricted (no io, os or debug, no native code, an instruction and memory limit
// on every call) and is made only when the user asks for a target's settings.
//
// GUI thread only.

#include <QString>

#include <memory>
#include <string>

class QTreeWidget;
class QTreeWidgetItem;
class TFrameGUI;
class TLua;
struct lua_State;

// The image index of a script node; folder nodes have 0.
constexpr int TargetScriptImage = 1;

// Adds one node per entry of Remote/<subPath> below the parent (at the root without
// one): folders (filled recursively) and files whose extension is exactly ".lua" (named
// without it, image 1), in name order; names beginning with "." and other files are
// left out.
void FillTargetTree(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& subPath);
// The dotted name of a script node (its text and its ancestors' texts, from the root
// down), empty for none or a folder node.
std::string TargetNodeName(const QTreeWidgetItem* node);
// The image index of a node.
int TargetNodeImage(const QTreeWidgetItem* node);
// Font and colour of a node: bold when it is the script of the current target, the
// palette's colour for nodes with children, gray (808080) and regular when the tree
// is not enabled.
void DrawTargetTreeNode(QTreeWidgetItem* node, const std::string& currentTarget, bool enabled);
// DrawTargetTreeNode for every node of the tree.
void DrawTargetTree(QTreeWidget* tree, const std::string& currentTarget, bool enabled);

// The Lua version a target script asks for in target.lua, times ten: 51 to 54; any other
// value (or none) means 53.
int TargetLuaVersion(lua_State* L);

// A target script's settings GUI.
namespace TargetSettings {
// The state of the target's script with its GUI in frame: the chunk run, the stored
// parameter text (when not empty) as target.parameter, then target:init and
// target:open. Raises TError when the script is missing or empty, TLuaError from the
// script.
std::unique_ptr<TLua> Open(const std::string& target, const std::string& parameters, TFrameGUI* frame);
// target:apply, then target.parameter as Lua field text (the keys in the order of the
// previous text); empty when target is no table.
std::string Apply(TLua& lua, const std::string& previous);
}  // namespace TargetSettings
