#pragma once
// TDialogStatusCode: the live list of one peer's status codes. One row per code index
// with its value and description, refreshed four times a second from the status-code
// server's snapshots (consumer 0); values are sent back only to this window's peer.
// Descriptions and display settings are kept in the peer's info file.

#include "Targets/StatusCodeServer.h"

#include <QtWidgets/QDialog>

#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QChart;
class QChartView;
class QComboBox;
class QLineSeries;
class QSpinBox;
class QValueAxis;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TIniFile;
class TFrameParameterFiles;
class TStatusCodeSidePanel;
class TChartLegend;

class TDialogStatusCode : public QDialog, public TStatusCodeWindow {
  Q_OBJECT
public:
  enum TColumn { ColumnId = 0, ColumnValue = 1, ColumnDescription = 2 };

  // resourcesFolder: where the folder "StatusCodes" with the info files lies.
  TDialogStatusCode(QWidget* owner, int clientIndex, const std::string& peer, TStatusCodeServer& server,
                    const QString& resourcesFolder);
  ~TDialogStatusCode() override;

  void BringToFront() override;
  void DestroyWindow() override;

  // The row of an index whose read level is not above the level; null otherwise.
  QTreeWidgetItem* FindRow(int index, int level) const;
  TStatusCodeTag* GetTag(QTreeWidgetItem* row) const;
  // The value text through the row's format (red "Error " text when it fails).
  void UpdateRowValue(QTreeWidgetItem* row);
  // The hint text of the first row of the index; the hint panel's caption names the index.
  QString HintText(int index);
  // Appends the snippet groups of "Misc/FormatSnippets.lua" and "Already defined..."
  // (the formats of the rows) to the menu; a click hands the entry's caption on.
  using TSnippetHandler = std::function<void(const QString& caption)>;
  void FillFormatSnippetsMenu(QMenu* menu, const TSnippetHandler& handler);
  // Every selected row takes the caption (without "&", trimmed) as its format.
  void SetFormatOfSelected(const QString& caption);
  void SetHintIndex(int index) { FHintIndex = index; }
  int HintIndex() const { return FHintIndex; }
  QLabel* HintPanelText() const { return FHintText; }

  // Chart and history panels.
  TStatusCodeSidePanel* HintPanel() const { return FHintPanel; }
  TStatusCodeSidePanel* ChartPanel() const { return FChartPanel; }
  TStatusCodeSidePanel* HistoryPanel() const { return FHistoryPanel; }
  QChart* Chart() const { return FChart; }
  QChart* HistoryChart() const { return FHistoryChart; }
  // The legends below the charts: one check box per line, which shows or hides it.
  TChartLegend* ChartLegend() const { return FChartLegend; }
  TChartLegend* HistoryLegend() const { return FHistoryLegend; }
  QCheckBox* ChartActive() const { return FChartActive; }
  QCheckBox* HistoryActive() const { return FHistoryActive; }
  QCheckBox* HistoryOnce() const { return FHistoryOnce; }
  QCheckBox* HistoryMarks() const { return FHistoryMarks; }
  QTreeWidget* HistoryTable() const { return FHistoryTable; }
  QWidget* HistoryCoverage() const { return FCoverage; }
  const std::bitset<100>& CoverageCells() const { return FCoverageCells; }
  void SampleChart(const TStatusCodeServer::TClientData& snapshot);
  void ClearChart();
  void UpdateHistory(const TStatusCodeServer::TClientData& snapshot);
  // Factor (0 taken as 1) and offset as the user typed them ("," as ".").
  void SetHistoryFactorAndOffset(const QString& factor, const QString& offset);
  double HistoryFactor() const { return FHistoryFactor; }
  double HistoryOffset() const { return FHistoryOffset; }
  QString HistoryCsv() const;
  static int RememberedHistoryGeneration();
  static void SetRememberedHistoryGeneration(int generation);

  // Commands, forwarding and enable ranges.
  void SendCommandNumber(int command);
  QLineEdit* CommandResult() const { return FCommandResult; }
  QAbstractButton* CommandButton(int command) const;
  QComboBox* ForwardAddress() const { return FForwardIP; }
  QSpinBox* ForwardPort() const { return FForwardPort; }
  QCheckBox* ForwardActive() const { return FForwardActive; }
  QCheckBox* TokenActive() const { return FTokenActive; }
  QPushButton* ForwardTest() const { return FForwardTest; }
  QLabel* ForwardCounter() const { return FForwardCounter; }
  void Forward(const TStatusCodeServer::TClientData& snapshot);
  void TestForward();
  QTreeWidget* EnableList() const { return FEnableList; }
  QSpinBox* EnableFirst() const { return FEnableFirst; }
  QSpinBox* EnableLast() const { return FEnableLast; }
  void SwitchRange(bool on);

  TFrameParameterFiles* ParameterFiles() const { return FParameterFiles; }
  void AddSelectedToParameterFile();
  QTabWidget* Pages() const { return FPages; }
  QMenu* PopupMenu() const { return FPopup; }
  QMenu* SnippetsMenu() const { return FSnippets; }
  // Rebuilds the snippet menu as the popup does when it opens.
  void RefreshSnippetsMenu();

  // The timers' work, callable directly.
  void FastTick();
  void SlowTick();
  void Refresh(const TStatusCodeServer::TClientData& snapshot);

  // What a double click edits: the value (sent to the peer as the text reads) or the
  // description (kept in the info file at the next save).
  void SetRowValue(QTreeWidgetItem* row, const std::string& text);
  void SetRowDescription(QTreeWidgetItem* row, const QString& description);
  void Toggle();
  void SetToZero();
  void SetToOne();
  void Reset();
  void Copy(bool cTable);
  void Save();
  void SaveAs(const QString& fileName);
  // Copies the file over the info file and empties the list; false (with the error
  // shown) when the copy fails.
  bool OpenConfiguration(const QString& fileName);
  // Switches indexes first to last of the target on (1 to 499) or picks a range from
  // the "▾" menu (all off, then the range on, then the list is emptied).
  void EnableAll();
  void EnableRange(int first, int last);
  void SetUserLevel(int level);
  void SetStarted(bool started);

  int UserLevel() const { return FUserLevel; }
  bool Modified() const { return FModified; }
  int ClientIndex() const { return FClientIndex; }
  QTreeWidget* List() const { return FList; }
  QMenu* EnableMenu() const { return FEnableMenu; }
  QCheckBox* FilterBox(int category) const { return FFilters[category]; }
  const QString& InfoFileName() const { return FInfoFileName; }
  double Rate() const { return FRate; }
  static int SharedLightCountdown();
  // Fast-timer ticks that found the window started.
  int Ticks() const { return FTicks; }

protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildOverview(QWidget* page);
  void BuildPopupMenu();
  void SendText(QTreeWidgetItem* row, const std::string& text);
  void ChangeSelected(int mode);
  void ClearRows();
  void UpdateLight();
  void UpdateColours(QTreeWidgetItem* row);
  void EditRow(QTreeWidgetItem* row, int column);
  void Zoom(double factor);
  void CheckAll(bool checked);
  void BuildSidePanels(QWidget* holder);
  void BuildChart();
  void BuildHistory();
  void BuildCommandPage(QWidget* page);
  void BuildSettingsPage(QWidget* page);
  void UpdateCheckBoxes();
  void ForgetSeries(TStatusCodeTag& tag);
  void ChartSeriesClicked(int index);
  void UpdateMenus();
  void ShowSliders();
  void ShowHistoryDialog();
  void SetForwardActive(bool active);
  QLineSeries* NewHistorySeries(int line, int index);
  // The chart legend lists the chart's lines anew (after lines came or went).
  void UpdateChartLegend();
  // The history legend's boxes follow whether its two lines are shown.
  void UpdateHistoryLegend();

  TStatusCodeServer& FServer;
  int FClientIndex;
  std::string FPeer;
  QString FFolder;
  QString FInfoFileName;
  std::unique_ptr<TIniFile> FInfoFile;
  int FUserLevel = 5;
  bool FModified = false;
  bool FStarted = true;
  bool FBlink = false;
  bool FReleased = false;
  double FRate = 0.0;
  qint64 FPrevious = 0;
  int FClickedColumn = -1;
  int FTicks = 0;
  std::map<int, std::unique_ptr<TStatusCodeTag>> FTags;  // by index; each row's data
  int FHintIndex = -1;
  uint32_t FSampleCount = 0;
  double FLeftMin = 0.0;
  double FLeftMax = 0.0;
  bool FLeftAny = false;
  double FHistoryFactor = 1.0;
  double FHistoryOffset = 0.0;
  std::bitset<100> FCoverageCells;
  int FForwardCount = 0;
  int FTestNumber = 42;

  QTabWidget* FPages = nullptr;
  QTreeWidget* FList = nullptr;
  QPushButton* FStart = nullptr;
  QPushButton* FStop = nullptr;
  QPushButton* FSave = nullptr;
  QCheckBox* FFilters[5] = {};
  QComboBox* FLevel = nullptr;
  QMenu* FPopup = nullptr;
  QMenu* FEnableMenu = nullptr;
  QLabel* FLight = nullptr;
  QLabel* FTime = nullptr;
  QLabel* FInfo = nullptr;
  QLabel* FRateText = nullptr;
  QLineEdit* FCommandResult = nullptr;
  QMenu* FSnippets = nullptr;
  QAction* FSlidersAction = nullptr;
  QAction* FHistoryAction = nullptr;
  QAction* FParameterAction = nullptr;
  QAction* FTemplateAction = nullptr;
  QMenu* FCheckMenu = nullptr;
  TStatusCodeSidePanel* FHintPanel = nullptr;
  TStatusCodeSidePanel* FChartPanel = nullptr;
  TStatusCodeSidePanel* FHistoryPanel = nullptr;
  QLabel* FHintText = nullptr;
  QLabel* FHintCaption = nullptr;
  QChartView* FChartView = nullptr;
  QChart* FChart = nullptr;
  TChartLegend* FChartLegend = nullptr;
  QValueAxis* FChartX = nullptr;
  QValueAxis* FChartLeft = nullptr;
  QValueAxis* FChartRight = nullptr;
  QCheckBox* FChartActive = nullptr;
  QWidget* FCoverage = nullptr;
  QCheckBox* FHistoryActive = nullptr;
  QCheckBox* FHistoryOnce = nullptr;
  QCheckBox* FHistoryMarks = nullptr;
  QTabWidget* FHistoryPages = nullptr;
  QChartView* FHistoryView = nullptr;
  QChart* FHistoryChart = nullptr;
  TChartLegend* FHistoryLegend = nullptr;
  QLineSeries* FHistorySeries[2] = {};
  // Further pieces of each history line after a gap (empty slots break the line).
  std::vector<QLineSeries*> FHistorySegments[2];
  QTreeWidget* FHistoryTable = nullptr;
  QComboBox* FForwardIP = nullptr;
  QSpinBox* FForwardPort = nullptr;
  QCheckBox* FForwardActive = nullptr;
  QCheckBox* FTokenActive = nullptr;
  QPushButton* FForwardTest = nullptr;
  QLabel* FForwardCounter = nullptr;
  QTreeWidget* FEnableList = nullptr;
  QSpinBox* FEnableFirst = nullptr;
  QSpinBox* FEnableLast = nullptr;
  TFrameParameterFiles* FParameterFiles = nullptr;
  QTimer* FFast = nullptr;
  QTimer* FSlow = nullptr;
};

// Fills a menu with one entry per peer of the server (caption the address, the first
// nine with Ctrl+Alt+1 to 9); choosing one shows that peer's window. Rebuilt only when
// the number of peers changed.
void FillStatusCodeMenu(QMenu* menu, TStatusCodeServer& server);
// The window factory the main window gives the server.
TStatusCodeServer::TWindowFactory StatusCodeWindowFactory(QWidget* owner, const QString& resourcesFolder);
