#pragma once
// TBlockLuaEditor: the built-in block kind "LuaEditor", a block whose whole behaviour is
// a Lua module the user writes by hand in the block's window. The module text is stored
// in the block file (table "blockLuaEditor") and, for a run, written as the block's run
// module, unchanged or with its line comments removed.
//
// Applying a source (SetSource) evaluates it once in a fresh restricted state with an
// instruction limit: the module table it returns sets some block flags, and the step
// functions the pins call for must be there. Loading a file never evaluates the source.
// GUI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "Blocks/Block.h"

class TLua;

class TBlockLuaEditor : public TBlock {
 public:
  static constexpr const char* ClassName = "LuaEditor";

  explicit TBlockLuaEditor(const std::string& name);
  ~TBlockLuaEditor() override;

  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return ClassName; }
  TFormBase* CreateForm(bool forParent) override;
  void FillStructureTree(TStructureTree& tree, TStructureTree::TNode node, bool namesOnly) override;
  std::uint32_t GetEditableFlags() const override;
  void Load(TLoader& loader, bool keepUUID) override;
  void Save(TSaver& saver, TGenericUUID* map) override;
  void Reload() override;
  void Store() override;
  void Check(TProject* project, TIssues* issues, bool modulesOnly) override;
  void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                    const QString& runFolder, const std::string& target) override;
  std::string GetAvatarSource() override;
  void FindText(TStructureTree& tree, TStructureTree::TNode node, const std::string& text) override;

  const std::string& GetSource() const { return FSource; }
  // Stores the text and derives the flags from the module it returns. Errors of the
  // source are shown (Lua error dialog, error dialog) and never passed on.
  void SetSource(const std::string& text);
  // The run module as GenerateCode writes it; stripComments removes line comments.
  std::string ModuleText(bool stripComments, const QString& modulePath) const;
  // The module file path for the run folder and sub-folder.
  QString ModuleFileName(const QString& subFolder, const QString& runFolder) const;

  // Runs the text in a fresh restricted state named stateName and, when it returns a
  // table, sets the flags of the block from it (the keys of the module table and the
  // presence of "start" and "stop"). Fills missing with the step functions the table
  // lacks ("stepFirst", "stepLast" with BreakAlgebraLoop set, else "step"). Returns
  // whether a table came back. TLuaError and TError pass on.
  bool ApplyModuleFlags(const std::string& text, const QString& stateName, std::vector<std::string>* missing);

  // Whether the text compiles as a Lua chunk (never run); Lua's message when not.
  static bool Compiles(const std::string& text, std::string& message);
  // The step functions ("step", "stepFirst", "stepLast") of the module table that the
  // text returns, run as ApplyModuleFlags runs it; none when it returns no table.
  // TLuaError and TError pass on.
  static std::vector<std::string> StepFunctions(const std::string& text, const QString& stateName);

  // Byte-code sizes: "u/s (p%)"; a size of -1 is left empty.
  static std::string FormatBytecodeSizes(int unstripped, int stripped);
  // The source with every line comment removed, found by a Lua tokenizer: "--" inside a
  // string is no comment, long comments and long strings stay whole, trailing blanks of
  // a line go unless the line ends inside a long string.
  static std::string StripLineComments(const std::string& source);
  // The lines the Default button appends, "" for an empty line.
  std::vector<std::string> DefaultSkeleton() const;
  // The source text of a generic library block made from this block and the text.
  std::string LibraryText(const std::string& source, const std::string& dateTime) const;

  // Each protocol-free evaluation of a source may run at most this many instructions.
  static constexpr std::uint64_t ScriptInstructionLimit = 10'000'000;
  static constexpr std::size_t ScriptMemoryLimit = std::size_t(64) << 20;

 private:
  std::string FSource;
};
