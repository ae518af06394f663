#pragma once
// TBlockSystemRead: the built-in block kind "SystemRead", a source whose one output "q"
// is a constant nested table describing a plant: systems holding CCUs, MPPs, strings,
// substrings and modules, each node with a name, a hierarchical id and up to 20 named
// properties. Its window edits two trees (a library of node templates and the
// implementation); the block keeps the property column names, the library and the
// implementation as Lua-table text. The run module builds the table once at start and
// returns that same table object from every step. Local runs only.
//
// The stored texts are data: they are read with the bare data reader (never run in a
// state with libraries) and the run module writes the implementation again from what
// was read, property names checked as Lua names and values written as numbers or
// quoted texts, so nothing from a block file reaches the run program as code.

#include <string>
#include <vector>

#include "Blocks/Block.h"

// One node of either tree.
struct TSystemNode {
  // Library: the node's whole text (name and column values joined by ";");
  // implementation: the name (column 0).
  std::string Name;
  // Implementation: the generated hierarchical id (column 1).
  std::string Id;
  // The level in the plant hierarchy: 0 System, 1 CCU, 2 MPP, 3 String, 4 SubString,
  // 5 Modul.
  int Image = 0;
  bool Expanded = false;
  // Implementation: property name and cell text, in column order.
  std::vector<std::pair<std::string, std::string>> Values;
  std::vector<TSystemNode> Children;
};

class TBlockSystemRead : public TBlock {
public:
  static constexpr const char* ClassName = "SystemRead";
  // Property columns 2..21.
  static constexpr int PropertyColumns = 20;
  // Nesting deeper than this is refused when a tree text is read.
  static constexpr int MaxDepth = 32;
  // The six levels, the default roots of the library.
  static const char* const LevelNames[6];

  explicit TBlockSystemRead(const std::string& name);
  ~TBlockSystemRead() override;

  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return ClassName; }
  TFormBase* CreateForm(bool forParent) override;
  void Load(TLoader& loader, bool keepUUID) override;
  void Save(TSaver& saver, TGenericUUID* map) override;
  void Reload() override;
  void Store() override;
  // 1 for the local run, 0 for every target.
  int SupportsTarget(const std::string& target) override;
  void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                    const QString& runFolder, const std::string& target) override;

  // Gives a block without outputs its output "q" (a block placed from the library comes
  // with it, so it can be wired before its window was ever opened). True when it was
  // added.
  bool AddOutputPin();

  // The run module without the notice lines. Raises TError when the implementation
  // text cannot be read or holds a property name that is no Lua name.
  std::string ModuleText();

  const std::string& ColumneNames() const { return FColumneNames; }
  void SetColumneNames(const std::string& names) { FColumneNames = names; }
  const std::string& Library() const { return FLibrary; }
  void SetLibrary(const std::string& text) { FLibrary = text; }
  const std::string& Implementation() const { return FImplementation; }
  void SetImplementation(const std::string& text) { FImplementation = text; }

  // The header of property column i (2..21): the i-2-th name of columneNames, or the
  // column's default letter (code i + 95) when it is missing or empty.
  static std::string ColumnHeader(const std::string& columneNames, int column);
  static std::string DefaultColumnName(int column) { return std::string(1, char(column + 95)); }

  // Reads a tree text (the entries of a Lua table) as data. Library: roots take their
  // level from "type"; implementation: from "type" when present, else 0; children are
  // one level below their parent. Raises TError when the text is no table text or
  // nests deeper than MaxDepth.
  static std::vector<TSystemNode> ReadTree(const std::string& text, bool implementation);
  // The stored texts: the entries of a Lua table, two blanks per level.
  static std::string LibraryText(const std::vector<TSystemNode>& roots);
  // Property values are written when name and cell are both non-empty: a number text
  // (the first "," read as ".") as a number, else as a quoted text.
  static std::string ImplementationText(const std::vector<TSystemNode>& roots);
  // The ids of the implementation: roots "1", "2", ...; the j-th child of X is X.j.
  static void Renumber(std::vector<TSystemNode>& roots, const std::string& prefix = std::string());

private:
  std::string FColumneNames;
  std::string FLibrary;
  std::string FImplementation;
};
