/*
 * Converts between a plant tree held as Lua table text and TSystemNode values, and writes that
 * tree out as a Lua module. ReadTree parses a text into nodes through ReadNode, and LibraryText
 * and ImplementationText turn nodes back into text through the two recursive writers. Load and
 * Save move the stored texts as plain strings, so a malformed tree does not show there but when
 * ReadTree runs. GenerateCode takes the text from ModuleText, which passes the implementation
 * through ReadTree and ImplementationText before it wraps it in start, step and stop functions.
 */
#include "Blocks/SystemRead.h"

#include "Blocks/BlockServices.h"
#include "Core/Error.h"
#include "Core/Generator.h"
#include "Core/Loader.h"
#include "Core/LuaLiteral.h"
#include "Core/LuaText.h"
#include "Core/Saver.h"
#include "Core/Utils.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QDir>

#include <algorithm>
#include <cstdlib>
#include <functional>

extern "C" {
#include <lua.h>
}

namespace {

const char SourceName[] = "Blocks\\SystemRead";

// The keys of a node that are no property.
bool IsNodeKey(const std::string& key) {
  // ReadNode takes these keys for the node's own fields. A property under one of them would be
  // lost on the next read, and a property "id" would replace the id written before it in the same
  // Lua table, so WriteImplementationNode refuses them as property names.
  return key == "name" || key == "id" || key == "type" || key == "__expanded";
}

// One walk over the node's table (a cursor cannot look keys up and walk afterwards):
// name, id, the expanded state, the level of a root, the properties (every other text
// key with a number or text value) and the children (tables at integer keys, in key
// order).
void ReadNode(TLoader::TTable& table, TSystemNode& node, bool implementation, bool root, int depth) {
  // Roots come in at depth 1, so 32 levels pass and the 33rd raises. The limit also bounds the
  // recursion of the writers and of relevel on trees that were read here.
  if (depth > TBlockSystemRead::MaxDepth)
    throw TError(SourceName, __LINE__, "The tree nests deeper than " + std::to_string(TBlockSystemRead::MaxDepth) +
                                           " levels");
  std::vector<std::pair<std::int64_t, TSystemNode>> children;
  while (table.Next()) {
    if (table.KeyType() == LUA_TNUMBER) {
      // The key first: a cursor on the sub-table stands above this one's key.
      const std::int64_t index = std::strtoll(table.Key().c_str(), nullptr, 10);
      std::unique_ptr<TLoader::TTable> sub = table.SubTable();
      // An integer key with a number or text behind it is no child and is passed over without an
      // error.
      if (!sub) continue;
      TSystemNode child;
      // Provisional below a root: its "type" may turn up later in the walk, since Lua gives table
      // keys in no fixed order. The relevel step at the end settles it.
      child.Image = std::min(node.Image + 1, 5);
      ReadNode(*sub, child, implementation, false, depth + 1);
      children.emplace_back(index, std::move(child));
      continue;
    }
    // Keys that are neither numbers nor texts, such as booleans, are ignored.
    if (table.KeyType() != LUA_TSTRING) continue;
    const std::string key = table.Key();
    if (key == "name") {
      node.Name = table.AsString();
    } else if (key == "id") {
      node.Id = table.AsString();
    } else if (key == "__expanded") {
      node.Expanded = table.AsBoolean();
    } else if (key == "type") {
      // The clamp comes before the narrowing to int, so 9 becomes 5 and -3 becomes 0. On a node
      // that is no root the key is dropped, as its level follows from its parent.
      if (root) node.Image = int(std::clamp<std::int64_t>(table.AsInteger(), 0, 5));
    } else if (implementation && table.ValueType() == LUA_TNUMBER) {
      // The exact literal: a number reads back as the value written.
      node.Values.emplace_back(key, table.IsIntegerValue() ? LuaIntegerLiteral(table.AsInteger())
                                                           : LuaNumberLiteral(table.AsNumber()));
    } else if (implementation && table.IsString()) {
      node.Values.emplace_back(key, table.AsString());
    }
  }
  // The walk may deliver keys as 3, 1, 2; sorting restores 1, 2, 3. The key numbers are then
  // dropped, so children at 1, 2 and 5 are written again at 1, 2 and 3.
  std::stable_sort(children.begin(), children.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& child : children) node.Children.push_back(std::move(child.second));
  // Sorted by property name, so that the generated text does not depend on the order in which Lua
  // walked the table.
  std::sort(node.Values.begin(), node.Values.end());
  // A root's level came after its children were read: they follow it.
  if (root) {
    // A std::function because the lambda calls itself. A root of type 2 gives its children 3,
    // their children 4, and 5 to all levels below that.
    std::function<void(TSystemNode&)> relevel = [&](TSystemNode& parent) {
      for (TSystemNode& c : parent.Children) {
        c.Image = std::min(parent.Image + 1, 5);
        relevel(c);
      }
    };
    relevel(node);
  }
}

// Writes one library node and its subtree. The level goes out for roots alone, because ReadNode
// derives the others from it; ids and property values are left out.
void WriteLibraryNode(TGenerator& g, const TSystemNode& node, int index, bool root) {
  g.OpenIndex(index);
  if (node.Expanded) g.WriteBoolean("__expanded", true);
  g.WriteString("name", node.Name);
  if (root) g.WriteInteger("type", node.Image);
  for (std::size_t i = 0; i < node.Children.size(); ++i) WriteLibraryNode(g, node.Children[i], int(i) + 1, false);
  g.CloseTable(',');
}

// Writes one implementation node and its subtree. The level is not written, so roots read back
// from this text start at 0. Raises TError on a bad property name, which ends the whole conversion
// without a text.
void WriteImplementationNode(TGenerator& g, const TSystemNode& node, int index) {
  g.OpenIndex(index);
  if (node.Expanded) g.WriteBoolean("__expanded", true);
  g.WriteString("name", node.Name);
  g.WriteString("id", node.Id);
  for (const auto& [key, value] : node.Values) {
    // Comes before the name check, so an unnamed column or an empty cell is left out and raises
    // nothing.
    if (key.empty() || value.empty()) continue;
    // Property names become keys of the run program's table: they must be names.
    if (!IsIdentifier(key) || IsNodeKey(key))
      throw TError(SourceName, __LINE__, "Columne name is not a valid Lua variable name: " + LuaQuoteString(key));
    // A cell "1,5" goes out as the number 1.5, a cell "1a" as the quoted text "1a".
    if (IsNumberText(value))
      g.WriteNumber(key, TextToFloat(value));
    else
      g.WriteString(key, value);
  }
  for (std::size_t i = 0; i < node.Children.size(); ++i) WriteImplementationNode(g, node.Children[i], int(i) + 1);
  g.CloseTable(',');
}

}  // namespace

// Indexed by TSystemNode::Image; ReadNode keeps that within 0..5, so the order here has to match
// the levels.
const char* const TBlockSystemRead::LevelNames[6] = {"System", "CCU", "MPP", "String", "SubString", "Modul"};

TBlockSystemRead::TBlockSystemRead(const std::string& name) : TBlock(name, QString()) {}

TBlockSystemRead::~TBlockSystemRead() = default;

// Outputs that exist already are left alone, whatever their name, so a second call adds nothing
// and does not mark the block as touched.
bool TBlockSystemRead::AddOutputPin() {
  if (Outputs().Count() != 0) return false;
  Outputs().Add(new TOutputPin("q", ""));
  Touch();
  return true;
}

TBlock* TBlockSystemRead::NewInstance(const std::string& name) { return new TBlockSystemRead(name); }

TBlock* TBlockSystemRead::NewInstanceWithUUID(const std::string& name, const TUUID& uuid) {
  auto* block = new TBlockSystemRead(name);
  block->SetUUID(uuid);
  return block;
}

TFormBase* TBlockSystemRead::CreateForm(bool forParent) { return BlockServices::CreateForm(*this, forParent); }

// Without the block's table nothing changes, and a key that is absent leaves its field as it was.
// The tree texts are taken over unparsed.
void TBlockSystemRead::Load(TLoader& loader, bool keepUUID) {
  auto table = loader.GetTable(TableName());
  if (!table) return;
  LoadCommonKeys(*table, keepUUID);
  if (table->Find("columneNames")) FColumneNames = table->AsString();
  if (table->Find("library")) FLibrary = table->AsString();
  if (table->Find("implementation")) FImplementation = table->AsString();
}

// The three key names are the ones Load looks up; both sides have to change together.
void TBlockSystemRead::Save(TSaver& saver, TGenericUUID* map) {
  saver.Open(TableName());
  SaveCommonKeys(saver, map);
  saver.WriteString("columneNames", FColumneNames);
  saver.WriteLongString("library", FLibrary);
  saver.WriteLongString("implementation", FImplementation);
  saver.Close();
}

void TBlockSystemRead::Reload() { ReloadFile(); }

void TBlockSystemRead::Store() { StoreFile(); }

int TBlockSystemRead::SupportsTarget(const std::string& target) { return target.empty() ? 1 : 0; }

// Cuts one name off the list per column from 2 on and keeps the last one cut. With "x;;z" column 2
// gives "x", column 3 has an empty name and gives the default "b" (3 + 95 = 98), column 4 gives
// "z", and column 5 finds the list used up and gives "d".
std::string TBlockSystemRead::ColumnHeader(const std::string& columneNames, int column) {
  std::string rest = columneNames;
  std::string name;
  for (int i = 2; i <= column; ++i) {
    name = rest.empty() ? std::string() : SplitAtChar(rest, ';');
  }
  return name.empty() ? DefaultColumnName(column) : name;
}

std::vector<TSystemNode> TBlockSystemRead::ReadTree(const std::string& text, bool implementation) {
  std::vector<TSystemNode> roots;
  // The text holds bare table entries, so it is wrapped into one named table. The line break
  // before the closing brace keeps a line comment at the end of the text from swallowing that
  // brace.
  TLoader loader("nodes = {\n" + text + "\n}", TLoader::TFromText{});
  std::unique_ptr<TLoader::TTable> table = loader.GetTable("nodes");
  if (!table) return roots;
  // Roots are looked up by index from 1 and end at the first missing one, unlike children, which
  // ReadNode collects at whatever integer keys they have. An entry that is no table is skipped and
  // the count goes on.
  for (int i = 1; table->Find(i); ++i) {
    std::unique_ptr<TLoader::TTable> sub = table->SubTable();
    if (!sub) continue;
    TSystemNode node;
    ReadNode(*sub, node, implementation, true, 1);
    roots.push_back(std::move(node));
  }
  return roots;
}

std::string TBlockSystemRead::LibraryText(const std::vector<TSystemNode>& roots) {
  TGenerator g;
  for (std::size_t i = 0; i < roots.size(); ++i) WriteLibraryNode(g, roots[i], int(i) + 1, true);
  return g.Text();
}

std::string TBlockSystemRead::ImplementationText(const std::vector<TSystemNode>& roots) {
  TGenerator g;
  for (std::size_t i = 0; i < roots.size(); ++i) WriteImplementationNode(g, roots[i], int(i) + 1);
  return g.Text();
}

// A node gets its id before the call for its children, which build on it: the second root is "2",
// its first child "2.1" and that one's third child "2.1.3". ModuleText does not renumber; ids
// reach the module as they stand in the stored text.
void TBlockSystemRead::Renumber(std::vector<TSystemNode>& roots, const std::string& prefix) {
  for (std::size_t i = 0; i < roots.size(); ++i) {
    roots[i].Id = prefix.empty() ? std::to_string(i + 1) : prefix + "." + std::to_string(i + 1);
    Renumber(roots[i].Children, roots[i].Id);
  }
}

std::string TBlockSystemRead::ModuleText() {
  // The implementation is read as data and written again: what reaches the run program
  // is names and literals only.
  const std::string implementation = ImplementationText(ReadTree(FImplementation, true));
  TGenerator g;
  g.Line("--{" + GetUUIDText() + "} ");
  g.Line("local block = {}");
  g.Line("");
  g.Line("block.start = function ()");
  g.Line("  block.q = {");
  // Without nodes no line is written between the braces, and block.q becomes an empty table.
  if (!implementation.empty()) {
    std::string body;
    std::string rest = implementation;
    while (!rest.empty()) {
      if (!body.empty()) body += '\n';
      // Each line gets four more blanks to sit inside block.q. Breaks are put between lines and
      // not after the last one, since Line ends the body itself.
      body += "    " + SplitAtChar(rest, '\n');
    }
    g.Line(body);
  }
  g.Line("  }");
  g.Line("end");
  g.Line("");
  g.Line("block.step = function()");
  g.Line("  return block.q");
  g.Line("end");
  g.Line("");
  g.Line("block.stop = function ()");
  g.Line("end");
  g.Line("");
  g.Line("return block");
  return g.Text();
}

// The module text is built before the file is saved, so a TError from the implementation leaves no
// new file behind. The notice follows "return block", where Lua accepts nothing but comments, as
// return has to be the last statement of a chunk.
void TBlockSystemRead::GenerateCode(TProgressService*, std::string&, const QString& subFolder,
                                    const QString& runFolder, const std::string&) {
  QString folder = runFolder;
  if (!subFolder.isEmpty()) folder = QDir(runFolder).filePath(subFolder);
  TGenerator g;
  g.Line(ModuleText());
  if (!BlockServices::SupressesComments(*this)) GenerateNotice(g);
  const std::string name = GetName(BlockServices::UsesNameMangling(*this));
  g.SaveToFile(QDir(folder).filePath(QString::fromStdString(name) + ".lua"));
}
