#pragma once
// TFormChartShow: the window of a chart block. It draws the values the block collected
// in a run (one or more series per input, as the input's settings say: line, area, bar,
// point, pie, arrow, bubble, fast line), lets the user choose per input type, colour,
// axis, stairs and marks, the X mode, the X label format (presets or a Lua label
// function) and the number of points shown, sets axis ranges, and copies and exports
// the chart (CSV, PNG, SVG).
//
// Drawing is on Qt Charts. What Qt Charts lacks is done here: a series with gaps (NaN
// values) is drawn as several pieces of one colour; every axis covers all the series
// that show on it and is labelled at round steps (ChartAxes.h), the bottom one in
// seconds when X is time and by the label function when there is one; the legend is a
// row of check boxes that show and hide series. Long series are reduced
// to the minimum and maximum per pixel column before they reach the chart, so a million
// points draw as quickly as a few thousand.
//
// The label function runs in a restricted Lua state (no io, no loading of native code,
// only os.time, os.date and os.clock of os) with an instruction limit per call.
//
// GUI thread only; the block's values are read through its shared TShowData.

#include "Blocks/Forms/FormBase.h"
#include "Core/Signature.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAbstractSeries;
class QButtonGroup;
class QCheckBox;
class QChart;
class QChartView;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class TBlockChartShow;
class TChartLegend;
class TFramePinEdit;
class TLua;
class TProject;
template <class T>
class TMatrix;

class TFormChartShow : public TFormBase {
  Q_OBJECT

public:
  TFormChartShow(QWidget* owner, TBlockChartShow* block);
  ~TFormChartShow() override;

  void SysMenuSave() override;
  void Save() override;
  // A chart disabled by an error is drawn again from the next run on.
  void BeforeRun() override;

  // Removes and rebuilds every series from the block's values.
  void RefreshChart();
  // For a window without a block: draws every column of the matrix as a line series
  // titled "a", "b", ... over the row index. The values are copied; the matrix may
  // change or go afterwards.
  void ShowMatrix(TMatrix<double>& matrix);
  // Writes the chart to the file: ".png" a picture, ".svg" a vector drawing (extensions
  // compared without regard to case), anything else the values as CSV. Raises TError
  // "No data to save" without values, and when the file cannot be written.
  void Export(const QString& fileName);
  // The CSV text of the values: every row, columns joined by ";", rows ended by CR LF.
  std::string CsvText() const;
  void ClearClick();
  void SetAutoRefresh(bool on);
  void SetRealtime(bool on);
  void SetXMode(int mode);
  void SetLabelFormat(int index);
  void SetMaxPoints(int points);
  // Sets the axis (0 left, 1 right, 2 bottom) automatic or to a range, and redraws.
  void SetAxisRange(int axis, bool automatic, double min, double max);

  // The target link (ChartShowLink.cpp): while the project's remote target is enabled
  // the window takes chart rows that the target sends, as message-pack datagrams of the
  // block-link server or through a link script of the Resources folder's "TargetLink"
  // folder that the window polls. Rows are taken only between Start and Stop.
  // Datagrams are taken only from the sender the link accepts (the address the project's
  // remote target names in its parameters, else this computer's own addresses), rows
  // only of the width and number TShowData takes from the link; the chart's storage
  // grows as rows come. Refused datagrams are counted.
  bool StartLink();
  void StopLink();
  void LinkStartClick();
  void LinkStopClick();
  void SetLinkIp(const QString& ip);
  void SetLink(const QString& link);
  void BlockLinkReceived(const QByteArray& datagram, const QString& sender) override;
  bool IsLinkActive() const { return FLinkActive; }
  // The address text the project's remote target names in its parameters (its "ip",
  // "host" or "address"), empty when it names none.
  static QString LinkTargetAddress(const TProject* project);
  // Whether rows from the sender are taken (fixed at Start).
  bool LinkAccepts(const QString& sender) const;
  uint64_t LinkRefused() const { return FLinkRefused; }
  TLua* LinkLua() const { return FLinkLua.get(); }
  QWidget* TargetLinkPanel() const { return FPanelTargetLink; }
  // The link names: an empty first item, then the ".lua" files of the folder.
  static QStringList LinkNames(const QString& folder);

  QChart* Chart() const { return FChart; }
  QChartView* ChartView() const { return FChartView; }
  TFramePinEdit* PinFrame() const { return FFramePins; }
  bool IsChartEnabled() const { return FChartEnabled; }
  bool FormulaFailed() const { return FFormulaFailed; }
  double LastRefreshTime() const { return FLastRefreshTime; }
  // The X label texts placed on the bottom axis by the last refresh (empty without a
  // label function).
  const QStringList& XLabels() const { return FXLabels; }
  // The legend below the chart: a check box per series title.
  TChartLegend* Legend() const { return FLegend; }

  // The axis under a point of a chart of that size: 2 bottom, 0 left quarter, 1 right
  // quarter, -1 none.
  static int AxisAt(int x, int y, int width, int height);
  // "◀ a[1]": the axis arrow, the input's name and, for width 2 or more, the index.
  static QString SeriesTitle(bool leftAxis, const QString& name, int column, int width);
  // The most points a series hands to the chart before it is reduced per pixel column.
  static constexpr int MaxDrawnPoints = 4096;

protected:
  // Notes a mouse button held on the chart: the timer neither redraws nor counts then,
  // so a zoom drag is not disturbed.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QWidget* BuildTargetLink(QWidget* parent);
  void InitTargetLink();
  void PollLink();
  void UpdateLinkControls();
  void ShowChartMenu(const QPoint& position);
  void BuildWindow();
  void ShowInputSettings();
  void ApplySettings();
  void AfterXChange();
  void TimerTimer();
  void TimerFastTimer();
  void UpdateControls() override;
  void EditXScript();
  void ExportClick();
  void CopyAsBitmap();
  void CopyAsSvg();
  void AxisRangeDialog(int axis);
  void RefreshOrThrow();
  void ShowRefreshError(std::exception_ptr error);

  TBlockChartShow* FBlock;
  bool FChartEnabled = true;
  bool FFormulaFailed = false;
  bool FUpdating = false;
  bool FMouseHeld = false;
  double FLastRefreshTime = 0;
  int FMenuAxis = -1;
  QStringList FXLabels;
  QStringList FHiddenSeries;  // titles whose legend box is cleared
  TSignature FSeenInputs;     // the inputs' change stamp when last drawn

  TFramePinEdit* FFramePins = nullptr;
  QGroupBox* FGroupBoxY = nullptr;
  QButtonGroup* FAxisGroup = nullptr;
  QComboBox* FComboBoxType = nullptr;
  QComboBox* FComboBoxColor = nullptr;
  QCheckBox* FCheckBoxStairs = nullptr;
  QCheckBox* FCheckBoxMarks = nullptr;
  QButtonGroup* FXModeGroup = nullptr;
  QButtonGroup* FLabelGroup = nullptr;
  QPushButton* FButtonEditXScript = nullptr;
  QComboBox* FComboBoxXMaxPoints = nullptr;
  QChart* FChart = nullptr;
  QChartView* FChartView = nullptr;
  TChartLegend* FLegend = nullptr;
  QPushButton* FButtonClear = nullptr;
  QPushButton* FButtonRefresh = nullptr;
  QCheckBox* FCheckBoxAutoRefresh = nullptr;
  QCheckBox* FCheckBoxAnimation = nullptr;
  QLabel* FLabelDatapoints = nullptr;
  QProgressBar* FProgressBar = nullptr;
  QPushButton* FButtonSave = nullptr;
  QTimer* FTimer = nullptr;
  QTimer* FTimerFast = nullptr;

  bool FLinkActive = false;
  bool FLinkBusy = false;
  bool FClosing = false;
  std::unique_ptr<TLua> FLinkLua;
  QWidget* FPanelTargetLink = nullptr;
  QComboBox* FComboBoxLink = nullptr;
  QComboBox* FComboBoxLinkIP = nullptr;
  QPushButton* FButtonLinkStart = nullptr;
  QPushButton* FButtonLinkStop = nullptr;
  // The senders the link takes rows from (with FLinkLocal: this computer's own
  // addresses, and any loopback address).
  QStringList FLinkSenders;
  bool FLinkLocal = true;
  int FLinkLookup = -1;
  uint64_t FLinkRefused = 0;
};
