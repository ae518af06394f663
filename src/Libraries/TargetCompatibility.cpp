/*
 * Tells whether a block generates code for a target and for which Lua version, and words the
 * answer as mini-HTML. Versions are bits, 2 for Lua 5.1 up to 16 for Lua 5.4, both in what the
 * block reports and in what a target's script declares. AnalyseNode joins the two sides for one
 * tree node and turns errors into red text; BlockCellText groups a list of targets by version and
 * leaves out those that fail. An empty target name means local simulation, which FillTree must put
 * first because IsHandled knows it by that place.
 */
#include "Libraries/TargetCompatibility.h"

#include "Blocks/Generic.h"
#include "Core/Error.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Targets/Injector.h"
#include "Targets/TargetTree.h"

#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

#include <cmath>

extern "C" {
#include <lua.h>
}

namespace TargetCompatibility {

namespace {

const char SourceName[] = "Libraries\\TargetCompatibility";

// Target names and error texts may contain markup characters, which would otherwise change the
// cell.
QString Html(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

}  // namespace

// Names the lowest version set, so 12 gives "Lua 5.2", where LuaVersionNames gives both 5.2 and
// 5.3.
QString LuaVersionName(int bits) {
  if (bits & 2) return QStringLiteral("Lua 5.1");
  if (bits & 4) return QStringLiteral("Lua 5.2");
  if (bits & 8) return QStringLiteral("Lua 5.3");
  if (bits & 16) return QStringLiteral("Lua 5.4");
  return {};
}

QString LuaVersionNames(int bits) {
  QString names;
  if (bits & 2) names += QStringLiteral("Lua 5.1 ");
  if (bits & 4) names += QStringLiteral("Lua 5.2 ");
  if (bits & 8) names += QStringLiteral("Lua 5.3 ");
  if (bits & 16) names += QStringLiteral("Lua 5.4 ");
  return names;
}

int VersionBitsOfNumber(double number) {
  // Rejects NaN and values too large for the conversion to int; 0 means no known version.
  if (!std::isfinite(number) || std::fabs(number) > 1e6) return 0;
  // Adding 0.5 rounds, since 5.1 * 10 need not be exactly 51 in floating point. 5.1 gives 51 and 2
  // << 0 = 2; 5.4 gives 54 and 2 << 3 = 16.
  const int value = int(std::trunc(number * 10 + 0.5));
  return value >= 51 && value <= 54 ? 2 << (value - 51) : 0;
}

QString TargetScriptFile(const std::string& target) { return TInjector::TargetScriptPath(target); }

int ScriptVersionBits(const std::string& target, const QString& stateName) {
  const QString path = TargetScriptFile(target);
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
    throw TError(SourceName, __LINE__, "Can't open '" + path.toStdString() + "'");
  // At most 16 MiB of the script is read. The limits are set before Run, so they already hold for
  // the script's top-level code.
  TLua lua(stateName, file.read(std::int64_t(16) << 20).toStdString(), TLua::MaskRestricted);
  lua.Sandbox(TBlockGeneric::ScriptInstructionLimit, TBlockGeneric::ScriptMemoryLimit);
  lua.Run(0);
  lua_State* L = lua.State();
  int bits = 0;
  const int top = lua_gettop(L);
  // Looks for a number in target.lua; anything else leaves bits at 0. Resetting the stack top
  // removes whatever the lookups pushed, however far they got.
  if (lua_getglobal(L, "target") == LUA_TTABLE && lua_getfield(L, -1, "lua") == LUA_TNUMBER)
    bits = VersionBitsOfNumber(lua_tonumber(L, -1));
  lua_settop(L, top);
  // The call's result is not used. A Lua error in it reaches the caller even though the version is
  // already known, while another TError is ignored and the bits are returned.
  if (lua.IsFunction("generic.generate")) {
    try {
      std::string name = target;
      for (char& c : name)
        if (c == '\\') c = '/';
      if (name.empty())
        lua.CallFormat("generic:generate", "b", false);
      else
        lua.CallFormat("generic:generate", "A", name);
    } catch (const TLuaError&) {
      throw;
    } catch (const TError&) {
    }
  }
  return bits;
}

QString CellText(int d, int versionBits) {
  if (d == 0) return QStringLiteral("<font color=\"clGray\">No code generation, block ignored</font>");
  if (d == 1) return QStringLiteral("<font color=\"clGreen\">Universal code</font>");
  const QString p = (d & SpecialCode) ? QStringLiteral("Special target code: ") : QStringLiteral("Universal code: ");
  // One common version is enough for green. A block for 5.1 (2) on a target with 5.4 (16) gets the
  // olive text "Lua 5.1 ~ Lua 5.4".
  if (d & versionBits)
    return QStringLiteral("<font color=\"clGreen\">") + p + QStringLiteral("<b><font color=\"clNavy\">") +
           LuaVersionName(d) + QStringLiteral("</font></b></font>");
  return QStringLiteral("<font color=\"clOlive\">") + p + QStringLiteral("<b><font color=\"clNavy\">") +
         LuaVersionName(d) + QStringLiteral("</font><b><font color=\"clRed\"> ~ ") + LuaVersionName(versionBits) +
         QStringLiteral("</font></b>. Block is possible incompatible to this target!</font>");
}

void FillTree(QTreeWidget* tree) {
  tree->clear();
  auto* local = new QTreeWidgetItem(tree);
  local->setText(0, QStringLiteral("Local simulation"));
  FillTargetTree(tree, nullptr, QString());
  tree->expandAll();
}

std::string NodeTarget(const QTreeWidgetItem* node) {
  if (!node || !node->parent()) return {};
  return TargetNodeName(node);
}

bool IsHandled(const QTreeWidgetItem* node) {
  if (!node) return false;
  // Folders have no script to ask: they get no cell.
  if (node->parent()) return TargetNodeImage(node) == TargetScriptImage;
  // The cast is needed because the Qt lookup takes a non-const pointer; the item is not changed.
  return node->treeWidget() && node->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(node)) == 0;
}

std::vector<QTreeWidgetItem*> HandledNodes(QTreeWidget* tree) {
  std::vector<QTreeWidgetItem*> nodes;
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if (IsHandled(*it)) nodes.push_back(*it);
  return nodes;
}

// node must not be null: its parent is read before NodeTarget could check it.
QString AnalyseNode(TBlock& block, const QTreeWidgetItem* node) {
  try {
    const bool local = !node->parent();
    const std::string target = NodeTarget(node);
    int bits = local ? 0 : ScriptVersionBits(target, QStringLiteral("TDialogBlockTargetCompatiblity"));
    // Used for local simulation and for scripts that declare no known version.
    if (bits == 0) bits = DefaultVersionBits;
    if (auto* generic = dynamic_cast<TBlockGeneric*>(&block)) {
      // The block gets a new Lua state, so nothing set while an earlier target was asked can
      // affect the answer.
      generic->CloseLua();
      generic->CreateLua();
    }
    return CellText(block.SupportsTarget(target), bits);
  } catch (const TLuaError& e) {
    return QStringLiteral("<font color=\"clRed\">") + Html(e.Message()) + QStringLiteral("</font>");
  } catch (const TError& e) {
    QString message = QString::fromStdString(e.Message());
    // The pair is replaced first, so that it becomes one space and not two.
    message.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    message.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QStringLiteral("<font color=\"clRed\">") + message.toHtmlEscaped() + QStringLiteral("</font>");
  }
}

QString BlockCellText(const std::string& source, const std::vector<TTarget>& targets) {
  // Capturing by reference is enough, since make is called before the function returns.
  return BlockCellText([&source]() -> std::unique_ptr<TBlock> {
    return std::make_unique<TBlockGeneric>("Generic", "Test", QString(), source);
  }, targets);
}

QString BlockCellText(const std::function<std::unique_ptr<TBlock>()>& make, const std::vector<TTarget>& targets) {
  // One group per combination of the four version bits: d = 24 goes to group 12, and group * 2
  // restores 24 for the heading "Lua 5.3 Lua 5.4".
  std::vector<QString> groups[16];
  for (const TTarget& target : targets) {
    int d = 0;
    try {
      std::unique_ptr<TBlock> block = make();
      auto* generic = dynamic_cast<TBlockGeneric*>(block.get());
      // A missing block, or a generic one without a Lua state, leaves d at 0 and is not listed.
      if (block && (!generic || generic->Lua())) d = block->SupportsTarget(target.Name);
      if (generic) generic->CloseLua();
    } catch (const TLuaError&) {
      d = 0;
    } catch (const TError&) {
      d = 0;
    }
    const int group = (d >> 1) & 0xF;
    // 0x1E covers the four version bits. A target is listed when it shares one with the block; d =
    // 1 has none, so group 0 stays empty.
    if (!(d & target.VersionBits & 0x1E)) continue;
    QString item = target.Name.empty() ? QStringLiteral("Local simulation") : Html(target.Name);
    if (d & SpecialCode) item += QStringLiteral(" (special code)");
    groups[group].push_back(item);
  }
  QString text;
  for (int group = 0; group < 16; ++group) {
    if (groups[group].empty()) continue;
    text += QStringLiteral("<br><b><font color=\"clNavy\">") + LuaVersionNames(group * 2) +
            QStringLiteral("</font></b><ul>");
    for (const QString& item : groups[group]) text += QStringLiteral("<li>") + item;
    text += QStringLiteral("</ul>");
  }
  return text;
}

}  // namespace TargetCompatibility
