#pragma once
// TBlockChartShow: the built-in block kind "ChartShow", a sink whose inputs are drawn as
// curves in its window. During a local run its module hands the inputs to the chartShow
// script library once per step, which lands in the block's TShowData (values of the
// run, shared with the window). The block also keeps the chart's display settings (X
// mode and label format, three axis ranges, per-input series settings) and a target
// link (a link script name and the IP text a remote target sends to).
//
// The run module names the block by an opaque id from ShowSinks, registered for the
// block's life. Settings are GUI-thread data; only TShowData is shared with the run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "Blocks/Block.h"
#include "Core/Color.h"

class TShowData;

namespace ChartShow {

// The series settings of one input, keyed by the input pin's name; stored through its
// published properties (sub-table "inputsettings").
class TInputSettings : public QObject {
  Q_OBJECT
  Q_PROPERTY(int __Axis MEMBER Axis)
  Q_PROPERTY(TType __Type MEMBER Type)
  Q_PROPERTY(TColor __Color MEMBER Color)
  Q_PROPERTY(bool __Stairs MEMBER Stairs)
  Q_PROPERTY(bool __Marks MEMBER Marks)
  Q_PROPERTY(int __Width MEMBER Width)

public:
  enum TType { Line, Area, Bar, Point, Pie, Arrow, Bubble, FastLine };
  Q_ENUM(TType)

  // The name is never empty (asserted).
  explicit TInputSettings(const std::string& name);

  std::string Name;
  int Axis = 0;  // 0 left, 1 right
  TType Type = Line;
  TColor Color = clDefault;  // clDefault: the next automatic colour
  bool Stairs = false;
  bool Marks = false;
  int Width = 1;  // stored and loaded, not used for drawing
};

}  // namespace ChartShow

class TBlockChartShow : public TBlock {
public:
  static constexpr const char* ClassName = "ChartShow";
  using TInputSettings = ChartShow::TInputSettings;

  // The settings of every input that ever had any; settings of renamed or deleted
  // inputs stay and are stored.
  class TInputSettingsPool {
  public:
    TInputSettings* Find(const std::string& name) const;
    void Add(std::unique_ptr<TInputSettings> settings);
    TInputSettings* GetItem(int i) const;
    int Count() const { return int(FItems.size()); }
    void Clear() { FItems.clear(); }

  private:
    std::vector<std::unique_ptr<TInputSettings>> FItems;
  };

  struct TAxis {
    bool Automatic = true;
    double Min = 0.0;
    double Max = 100.0;
  };
  // Axis 0 left, 1 right, 2 bottom.
  struct TY {
    TInputSettingsPool Pool;
    TAxis Axis[3];
  };
  struct TX {
    std::int32_t Mode = 0;          // 0 "X is time" (add), else "X is array index" (set)
    std::int32_t AxisMode = 0;      // label format 0..6 (default .. user script)
    std::string AxisFormula;        // Lua source of the label function
    std::int32_t AxisMaxPoints = 0; // most recent rows drawn, 0 all
  };
  struct TTargetLink {
    std::string Link;
    std::string Ip;
  };

  // One input "a" with the type restraints 42 (boolean, number, table).
  explicit TBlockChartShow(const std::string& name);
  ~TBlockChartShow() override;

  TBlock* NewInstance(const std::string& name) override;
  TBlock* NewInstanceWithUUID(const std::string& name, const TUUID& uuid) override;
  std::string GetClassName() const override { return ClassName; }
  TFormBase* CreateForm(bool forParent) override;
  void Load(TLoader& loader, bool keepUUID) override;
  void Save(TSaver& saver, TGenericUUID* map) override;
  void Reload() override;
  void Store() override;
  // 1 for the local run (empty name), 0x10009 for names beginning with "Tolm.CN1", 9
  // for any other target.
  int SupportsTarget(const std::string& target) override;
  void GenerateCode(TProgressService* progress, std::string& sharedText, const QString& subFolder,
                    const QString& runFolder, const std::string& target) override;
  std::string GetAvatarSource() override;

  // The module text for the target ("" the local run); GenerateCode writes it.
  std::string ModuleText(const std::string& target);

  TX& SettingsX() { return FSettingsX; }
  TY& SettingsY() { return FSettingsY; }
  TTargetLink& TargetLink() { return FTargetLink; }

  // The values of the run, shared with the run thread.
  TShowData& Data() const { return *FData; }
  std::int64_t Id() const { return FId; }
  // Rows to draw when there is a matrix, else 0.
  int GetPendingRows() const;
  // The window's "Clear" button and realtime mode.
  void Clear();
  void Reset();

  // The preset label functions of the label formats 1 to 5 ("" for others), with line
  // feeds only, as every stored script.
  static std::string LabelPreset(int index);

private:
  TX FSettingsX;
  TY FSettingsY;
  TTargetLink FTargetLink;
  std::shared_ptr<TShowData> FData;
  std::int64_t FId = 0;
};
