#pragma once
// TFrameCANMonitor: the CAN monitor's controls around one TCANMonitor. A "Recorder"
// panel (Start, Stop, Clear, Filter, Reset, Reboot), a "Statistic" panel with the
// counters and the peer, and the pages "Recorder" (the virtual list of recorded frames
// with decoded columns), "Console" (the print page), "Analyse" (a timing chart per
// identifier and the picture of the identifier space, "Universum") and "Parameter"
// (the parameter page).
//
// The list is virtual: the 100 ms timer only raises its row count; rows are formatted
// when shown. GUI thread only.

#include "Hardware/CANRecord.h"

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QAction;
class QColor;
class QImage;
class QChartView;
class QCheckBox;
class QLabel;
class QProgressBar;
class QTabWidget;
class QTableView;
class QTimer;
class QToolButton;
class TCANMonitor;
class TCANMonitorProcessParameterFrame;
class TCANMonitorProcessPrintFrame;
class TCANRecordModel;

// One identifier of the timing chart: the intervals (microseconds) between its
// consecutive time-stamped frames.
struct TCANTimingLine {
  std::uint32_t Id = 0;
  std::vector<std::int64_t> Intervals;
};
// The identifiers in order of first appearance, each with its intervals.
std::vector<TCANTimingLine> CANTimingLines(const TCANRecord* records, std::uint32_t count);
// The identifier picture (2200 x 1700): per record the pixels (10 + X, 20 + Y),
// (1044 + Z, 20 + Y) and (10 + X, 1054 + Z) yellow, X, Y, Z the identifier's bits 0-9,
// 10-19 and 20-28.
QImage CANUniversumImage(const TCANRecord* records, std::uint32_t count);

class TFrameCANMonitor : public QWidget {
  Q_OBJECT

public:
  using TCANRecord = ::TCANRecord;
  using TCANAcceptanceFilter = ::TCANAcceptanceFilter;

  explicit TFrameCANMonitor(QWidget* parent = nullptr);
  ~TFrameCANMonitor() override;

  void OpenBoard(int board);
  void OpenToken(const std::string& token);
  void Close();

  void ButtonStartClick();
  void ButtonStopClick();
  void ButtonClearClick();
  void ButtonFilterClick();
  void ButtonResetClick();
  void ButtonRebootClick();
  void ButtonTimingRefreshClick();
  void MenuItemCopyWholeLineClick();
  void MenuItemCopyIdClick();
  void ListViewClick();
  // The 100 ms tick: token intake, row count, progress and counters.
  void TimerTimer();
  // Button states, the parameter page's activity and the copy entry.
  void UpdateState();

  // The texts and colour of one cell of the list (column 0 "Number" to 10 "Analyse").
  QString CellText(int row, int column) const;
  QColor CellColour(int row, int column) const;

  TCANMonitor& Monitor() const { return *FMonitor; }
  QTableView* ListView() const { return FList; }
  TCANRecordModel* ListModel() const { return FModel; }
  QTabWidget* Pages() const { return FPages; }
  QTabWidget* AnalysePages() const { return FAnalysePages; }
  QChartView* TimingChart() const { return FChart; }
  TCANMonitorProcessParameterFrame* ParameterPage() const { return FParameterPage; }
  TCANMonitorProcessPrintFrame* PrintPage() const { return FPrintPage; }
  QCheckBox* AutoScroll() const { return FAutoScroll; }
  QToolButton* StartButton() const { return FStart; }
  QToolButton* StopButton() const { return FStop; }
  QAction* CopyMenu() const { return FCopy; }
  QLabel* BoardLabel() const { return FBoard; }
  QLabel* ReceivedLabel() const { return FReceivedLabel; }
  QLabel* DroppedLabel() const { return FDroppedLabel; }
  QLabel* RecordedLabel() const { return FRecordedLabel; }
  QProgressBar* Progress() const { return FProgress; }
  QLabel* PercentLabel() const { return FPercent; }
  QTimer* Timer() const { return FTimer; }

private:
  int SelectedRow() const;
  void ShowPeer();

  TCANMonitor* FMonitor = nullptr;
  TCANRecordModel* FModel = nullptr;
  QTableView* FList = nullptr;
  QTabWidget* FPages = nullptr;
  QTabWidget* FAnalysePages = nullptr;
  QChartView* FChart = nullptr;
  QWidget* FUniversum = nullptr;
  TCANMonitorProcessParameterFrame* FParameterPage = nullptr;
  TCANMonitorProcessPrintFrame* FPrintPage = nullptr;
  QToolButton* FStart = nullptr;
  QToolButton* FStop = nullptr;
  QAction* FCopy = nullptr;
  QCheckBox* FAutoScroll = nullptr;
  QLabel* FBoard = nullptr;
  QLabel* FReceivedLabel = nullptr;
  QLabel* FDroppedLabel = nullptr;
  QLabel* FRecordedLabel = nullptr;
  QLabel* FPercent = nullptr;
  QProgressBar* FProgress = nullptr;
  QTimer* FTimer = nullptr;
};
