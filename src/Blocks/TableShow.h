#pragma once
// TBlockTableShow: the built-in block kind "TableShow", a sink that records one row of
// its input values per step of a local run; its window shows the rows in a grid whose
// row headers a Lua formula may compute, and exports them as CSV. Local runs only.
//
// The run module names the block by an opaque id from ShowSinks; the values of the run
// live in a TShowData shared with the run thread.

#include <cstdint>
#include <memory>
#include <string>

#include "Blocks/Block.h"

class TShowData;

class TBlockTableShow : public TBlock {
public:
  static constexpr const char* ClassName = "TableShow";

  // One input "a" with the type restraints 42 (boolean, number, table).
  explicit TBlockTableShow(const std::string& name);
  ~TBlockTableShow() override;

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
  std::string GetAvatarSource() override;
  // The base check, then a warning for each input whose signal no block of this level
  // writes (a signal of another level reads as nothing: the table shows zeros).
  void Check(TProject* project, TIssues* issues, bool modulesOnly) override;

  // The local run module as GenerateCode writes it.
  std::string ModuleText();

  const std::string& RowHeaderFormula() const { return FRowHeaderFormula; }
  void SetRowHeaderFormula(const std::string& formula) { FRowHeaderFormula = formula; }
  TShowData& Data() const { return *FData; }
  std::int64_t Id() const { return FId; }

  // The row header formula of the menu entry "dd hh date": a row is one hour.
  static std::string DayHourDateFormula();

private:
  std::string FRowHeaderFormula;
  std::shared_ptr<TShowData> FData;
  std::int64_t FId = 0;
};
