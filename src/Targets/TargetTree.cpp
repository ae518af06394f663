/*
 * Builds the tree of target scripts from a folder listing, draws its nodes to suit the current
 * target, and runs the Lua state behind a target's settings. Each node carries an image number in
 * its item data; that number, not the icon, decides whether the node counts as a script and so has
 * a dotted name, which drawing then compares with the current target. For settings, Open loads and
 * starts the script under limits and hands the state to its caller; Apply works on such a state
 * and turns its parameters back into text.
 */
#include "Targets/TargetTree.h"

#include "Base/Theme.h"
#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/KeyOrder.h"
#include "Core/Usul.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaLibrary.h"
#include "Model/RunLibraries.h"
#include "Targets/Injector.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStyle>
#include <QTreeWidget>

#include <cmath>

namespace {

const char Source[] = "Targets\\TargetTree";
// A role of its own keeps the image number apart from the text, icon and font that Qt stores for
// the item.
constexpr int ImageRole = Qt::UserRole + 1;

// The settings state's libraries, in the order they are added.
constexpr const char* SettingsLibraries[] = {"Sys",         "Socket", "Token",       "BASE64", "GUI",
                                             "MessagePack", "M1COM",  "TinkerForge", "Serial"};

QTreeWidgetItem* AddNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text, int image) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  node->setText(0, text);
  node->setData(0, ImageRole, image);
  node->setIcon(0, QApplication::style()->standardIcon(image == TargetScriptImage ? QStyle::SP_FileIcon
                                                                                   : QStyle::SP_DirIcon));
  return node;
}

// Walks depth first, with subPath relative to Remote: for Remote/a/b.lua it adds folder node a,
// then calls itself with "a" and adds script node b below it. A folder without scripts still gets
// a node.
void Fill(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& subPath, int depth) {
  if (depth > 32) return;  // a folder link that leads back
  const QDir folder(QDir(GetResourcesPath()).filePath(QStringLiteral("Remote/") + subPath));
  const QFileInfoList entries =
      folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (name.startsWith(QLatin1Char('.'))) continue;
    if (entry.isDir()) {
      QTreeWidgetItem* node = AddNode(tree, parent, name, 0);
      Fill(tree, node, subPath.isEmpty() ? name : subPath + QLatin1Char('/') + name, depth + 1);
    } else if (name.endsWith(QLatin1String(".lua")) && name.size() > 4) {
      AddNode(tree, parent, name.left(name.size() - 4), TargetScriptImage);
    }
  }
}

void DrawAll(QTreeWidgetItem* node, const std::string& current, bool enabled) {
  DrawTargetTreeNode(node, current, enabled);
  for (int i = 0; i < node->childCount(); ++i) DrawAll(node->child(i), current, enabled);
}

}  // namespace

void FillTargetTree(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& subPath) { Fill(tree, parent, subPath, 0); }

// A null node gives -1, so it is told apart from a folder, whose number is 0.
int TargetNodeImage(const QTreeWidgetItem* node) { return node ? node->data(0, ImageRole).toInt() : -1; }

std::string TargetNodeName(const QTreeWidgetItem* node) {
  if (!node || TargetNodeImage(node) != TargetScriptImage) return {};
  QString name = node->text(0);
  for (const QTreeWidgetItem* up = node->parent(); up; up = up->parent()) name = up->text(0) + QLatin1Char('.') + name;
  return name.toStdString();
}

// Both branches set weight and colour, so a node can be redrawn after any change. For an enabled
// node without children the empty foreground value removes an earlier gray and brings back the
// default colour.
void DrawTargetTreeNode(QTreeWidgetItem* node, const std::string& currentTarget, bool enabled) {
  if (!node) return;
  QFont font = node->font(0);
  if (enabled) {
    const std::string name = TargetNodeName(node);
    // Folder nodes have an empty name; without the first test they would turn bold whenever the
    // current target is empty too.
    font.setBold(!name.empty() && name == currentTarget);
    if (node->childCount() > 0)
      node->setForeground(0, ToQColor(TTheme::Get().DarkBlue));
    else
      node->setData(0, Qt::ForegroundRole, QVariant());
  } else {
    font.setBold(false);
    node->setForeground(0, QColor(0x80, 0x80, 0x80));
  }
  node->setFont(0, font);
}

void DrawTargetTree(QTreeWidget* tree, const std::string& currentTarget, bool enabled) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) DrawAll(tree->topLevelItem(i), currentTarget, enabled);
}

int TargetLuaVersion(lua_State* L) {
  int version = 53;
  const int top = lua_gettop(L);
  if (lua_getglobal(L, "target") == LUA_TTABLE && lua_getfield(L, -1, "lua") == LUA_TNUMBER) {
    const double value = lua_tonumber(L, -1);
    // A fraction times ten need not be exact, hence the small tolerance. 5.4 matches 54, while 5
    // gives 50, matches nothing and leaves 53.
    for (int v = 51; v <= 54; ++v)
      if (std::fabs(value * 10 - v) < 1e-6) version = v;
  }
  // One or two values lie on the stack here, depending on where the condition stopped; restoring
  // the top removes either number.
  lua_settop(L, top);
  return version;
}

namespace TargetSettings {

std::unique_ptr<TLua> Open(const std::string& target, const std::string& parameters, TFrameGUI* frame) {
  const QString path = TInjector::TargetScriptPath(target);
  QFile file(path);
  QByteArray text;
  if (file.open(QIODevice::ReadOnly)) text = file.readAll();
  if (text.isEmpty()) throw TError(Source, __LINE__, "Can't open remote injector script '" + path + "'");
  auto lua = std::make_unique<TLua>(QStringLiteral("TFrameTarget"), text.toStdString(), TLua::MaskRestricted);
  // The settings GUI needs no more than a generic block's script may use.
  lua->Sandbox(TBlockGeneric::ScriptInstructionLimit, TBlockGeneric::ScriptMemoryLimit);
  for (const char* name : SettingsLibraries) {
    TLuaLibrary* library = std::string_view(name) == "GUI" ? new TLuaLibGUI : RunLibraries::Create(name);
    if (library) lua->AddLibrary(library, true);
  }
  // The frame has to be in place before the chunk runs, as its top-level code may already use the
  // GUI library.
  TLuaLibGUI::SwapGUI(lua->State(), frame);
  lua->Run(0);
  // Runs after the chunk, which has to create the table target, and before target:init, so that
  // init sees the stored values. The line break before the closing brace keeps a trailing Lua
  // comment in the text from swallowing it.
  if (!parameters.empty()) lua->DoString("target.parameter = {\n" + parameters + "\n}");
  lua->Call("target:init");
  lua->Call("target:open");
  return lua;
}

// target:apply runs first, so whatever it changes in target.parameter is part of the dump.
std::string Apply(TLua& lua, const std::string& previous) {
  lua.Call("target:apply");
  lua_State* L = lua.State();
  const int top = lua_gettop(L);
  std::string text;
  if (lua_getglobal(L, "target") == LUA_TTABLE) {
    lua_getfield(L, -1, "parameter");
    TGenerator generator;
    const TKeyOrder order = TKeyOrder::OfFields(previous);
    if (lua_istable(L, -1)) generator.DumpTable(L, ' ', &order);
    text = generator.Text();
  }
  lua_settop(L, top);
  return text;
}

}  // namespace TargetSettings
