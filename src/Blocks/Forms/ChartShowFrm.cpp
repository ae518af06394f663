/*
 * Shows the matrix recorded by a chart block as a QtCharts picture, beside panels for its inputs,
 * series and axes. BuildWindow makes the controls, whose handlers write into the block's settings
 * and then have RefreshChart build all series and axes anew from a snapshot of the data. Two
 * timers keep the picture current: the slow one for auto refresh, changed inputs and the link, the
 * fast one for realtime mode. A refresh that throws clears FChartEnabled, and drawing stays off
 * until BeforeRun sets it again. Without a block the window is a bare view that RefreshChart
 * leaves alone.
 */
#include "Blocks/Forms/ChartShowFrm.h"

#include "Blocks/ChartShow.h"
#include "Blocks/Forms/ChartAxes.h"
#include "Blocks/Forms/FormulaState.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/ShowData.h"
#include "Core/Color.h"
#include "Core/Error.h"
#include "Core/Matrix.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"

#include <QApplication>
#include <QBuffer>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QSvgGenerator>
#include <QTreeWidget>
#include <QTimer>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>

#include <cmath>

namespace {

// Whether the block's project is running: its pins must not change meanwhile.
bool IsRunning(TBlock* block) {
  // A missing block, project or runnable model counts as not running, so a window without a block
  // is not locked.
  TProject* project = block ? block->GetProject() : nullptr;
  TRunnableModel* runnable = project ? project->GetRunnableModel() : nullptr;
  return runnable && runnable->IsRunning();
}

const char SourceName[] = "Blocks\\ChartShowFrm";

using TType = ChartShow::TInputSettings::TType;

// The lowest byte is red and the third one blue: 0xFF8000 gives red 0, green 0x80 and blue 0xFF. A
// fourth byte is ignored.
QColor ToQColor(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// The wait cursor of a long refresh or export.
class TBusy {
public:
  // Qt stacks override cursors, so each one set needs one restore. Tying the pair to a scope keeps
  // them matched when a refresh throws and when busy scopes nest.
  TBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusy() { QApplication::restoreOverrideCursor(); }
};

// One series to draw: what the input's settings make of one matrix column (or of the
// four or three columns of an arrow or bubble input).
struct TSeriesPlan {
  TType Type = TType::Line;
  // The first matrix column of the series; an arrow reads this one and the next three, a bubble
  // this one and the next.
  int Column = 0;
  int Width = 1;
  QString Title;
  QColor Color;
  // 0 is the left axis and 1 the right one; the value is used directly as index into the boxes,
  // ticks and axes of RefreshOrThrow.
  int Axis = 0;
  bool Stairs = false;
  bool Marks = false;
};

// Copies rows first..last-1 of a column, taking the matrix lock per stretch of rows
// rather than per value.
std::vector<double> ReadColumn(TMatrix<double>& matrix, int column, int first, int last) {
  std::vector<double> values;
  if (last <= first) return values;
  values.reserve(static_cast<std::size_t>(last - first));
  // 150000 rows are read under three locks, of 65536, 65536 and 18928 rows; in between, whoever
  // waits for the matrix can get it.
  constexpr int Stretch = 65536;
  for (int start = first; start < last; start += Stretch) {
    const int end = std::min(last, start + Stretch);
    TMatrix<double>::TLock lock(matrix);
    for (int row = start; row < end; ++row) values.push_back(matrix.Peek(column, row));
  }
  return values;
}

QString NumberText(double value) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  // Fifteen significant digits keep 0.1 as "0.1"; seventeen would show the binary rounding.
  return QString::number(value, 'g', 15);
}

// Indexed like the axes in the block's settings and like the result of AxisAt.
const char* const AxisNames[3] = {"left", "right", "bottom"};

}  // namespace

TFormChartShow::TFormChartShow(QWidget* owner, TBlockChartShow* block) : TFormBase(owner, block), FBlock(block) {
  setObjectName(QStringLiteral("FormChartShow"));
  setWindowTitle(QStringLiteral("Chart Show"));
  if (block) UpdateCaption();
  resize(1152, 746);
  // While this is set, ApplySettings, SetXMode and SetLabelFormat return at once. Filling the max
  // points box emits its change signal, which would otherwise write half-filled controls back into
  // the block and mark the window modified.
  FUpdating = true;
  BuildWindow();
  if (FBlock) {
    FFramePins->Init(&FBlock->Inputs(), 1, 0x2A, 0x23);
    FXModeGroup->button(FBlock->SettingsX().Mode != 0 ? 1 : 0)->setChecked(true);
    // A stored label mode outside 0 to 6 has no button, so none gets checked and RefreshOrThrow
    // falls back on the stored value.
    if (QAbstractButton* b = FLabelGroup->button(FBlock->SettingsX().AxisMode)) b->setChecked(true);
    FComboBoxXMaxPoints->setCurrentText(QString::number(FBlock->SettingsX().AxisMaxPoints));
    // Takes the present inputs as already seen, so that the first timer tick does not report them
    // as changed.
    TSignature::Update(FBlock->Inputs().Stamp(), FSeenInputs);
    const TProject* project = FBlock->GetProject();
    // A run without end (end time 0 or math.huge) is watched as it goes.
    const double endTimeS = project ? project->GetSettings().EndTimeS : 1.0;
    FCheckBoxAutoRefresh->setChecked(endTimeS <= 0 || std::isinf(endTimeS));
  } else {
    // A plain view of a matrix: no inputs, settings, saving or refreshing.
    for (const char* name : {"AdvPanelPins", "AdvPanelSettings"})
      if (auto* panel = findChild<QWidget*>(QString::fromLatin1(name))) panel->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{FButtonSave, FButtonClear, FButtonRefresh, FCheckBoxAutoRefresh,
                                                      FCheckBoxAnimation})
      w->hide();
  }
  InitTargetLink();
  FUpdating = false;
  FTimer = new QTimer(this);
  connect(FTimer, &QTimer::timeout, this, &TFormChartShow::TimerTimer);
  FTimer->start(500);
  // At 10 ms this ticks often but costs little: TimerFastTimer returns at once unless realtime
  // mode is on and rows are pending.
  FTimerFast = new QTimer(this);
  connect(FTimerFast, &QTimer::timeout, this, &TFormChartShow::TimerFastTimer);
  FTimerFast->start(10);
  // Closing and destruction are separate moments; stopping the timers here keeps ticks from
  // refreshing a window that is already closed.
  connect(this, &TFormBase::Closed, this, [this] {
    FClosing = true;
    FTimer->stop();
    FTimerFast->stop();
  });
  UpdateControls();
}

// Runs while the members and the base part of the window still exist; after this body they are
// destroyed.
TFormChartShow::~TFormChartShow() { StopLink(); }

// Makes and connects the controls without filling in block values, which the constructor does
// afterwards under FUpdating. Some object names are more than labels: the constructor finds the
// two side panels by theirs in order to hide them.
void TFormChartShow::BuildWindow() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);

  auto* top = new QHBoxLayout;
  FButtonSave = new QPushButton(QStringLiteral("Save"), central);
  FButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  FButtonSave->setToolTip(QStringLiteral("Save chart configuration"));
  FButtonSave->setEnabled(false);
  connect(FButtonSave, &QPushButton::clicked, this, [this] {
    // Qt does not support exceptions passing through its event loop, so an error of Save has to be
    // shown inside the handler.
    try {
      Save();
      FFramePins->Refresh();
    } catch (const TError& e) {
      TError::Show(e);
    }
  });
  top->addWidget(FButtonSave);
  top->addWidget(BuildTargetLink(central));
  top->addStretch();
  layout->addLayout(top);

  auto* splitter = new QSplitter(central);
  layout->addWidget(splitter, 1);

  auto* pins = new QGroupBox(QStringLiteral("Inputs"), splitter);
  pins->setObjectName(QStringLiteral("AdvPanelPins"));
  auto* pinsLayout = new QVBoxLayout(pins);
  FFramePins = new TFramePinEdit(pins);
  FFramePins->setObjectName(QStringLiteral("FrameInputPinEdit"));
  pinsLayout->addWidget(FFramePins);
  connect(FFramePins->ListView(), &QTreeWidget::itemSelectionChanged, this, &TFormChartShow::ShowInputSettings);

  auto* settings = new QGroupBox(QStringLiteral("Settings"), splitter);
  settings->setObjectName(QStringLiteral("AdvPanelSettings"));
  auto* settingsLayout = new QVBoxLayout(settings);
  FGroupBoxY = new QGroupBox(settings);
  FGroupBoxY->setObjectName(QStringLiteral("GroupBoxY"));
  // Hidden until an input is selected. ApplySettings relies on this: it writes series settings
  // when the group is visible and takes the input's name from its title.
  FGroupBoxY->setVisible(false);
  auto* yLayout = new QFormLayout(FGroupBoxY);
  auto* axisRow = new QWidget(FGroupBoxY);
  auto* axisLayout = new QHBoxLayout(axisRow);
  axisLayout->setContentsMargins(0, 0, 0, 0);
  FAxisGroup = new QButtonGroup(this);
  // The button ids are the stored axis numbers, 0 for left and 1 for right.
  for (int i = 0; i < 2; ++i) {
    auto* b = new QRadioButton(i == 0 ? QStringLiteral("Left") : QStringLiteral("Right"), axisRow);
    FAxisGroup->addButton(b, i);
    axisLayout->addWidget(b);
  }
  yLayout->addRow(QStringLiteral("Axis"), axisRow);
  FComboBoxType = new QComboBox(FGroupBoxY);
  FComboBoxType->setObjectName(QStringLiteral("ComboBoxType"));
  // The order is that of TType, because ApplySettings casts the index straight to it and
  // UpdateControls compares it with fixed numbers. A new type has to be placed the same way in
  // both.
  FComboBoxType->addItems({"Line", "Area", "Bar", "Point", "Pie", "Arrow", "Bubble", "Fast line"});
  yLayout->addRow(QStringLiteral("Type"), FComboBoxType);
  FComboBoxColor = new QComboBox(FGroupBoxY);
  FComboBoxColor->setObjectName(QStringLiteral("ColorBoxColor"));
  FComboBoxColor->setToolTip(QStringLiteral("Select the color of the line"));
  // Each entry carries its colour as data. This one must stay first, as ShowInputSettings selects
  // index 0 for a colour that is not in the list.
  FComboBoxColor->addItem(QStringLiteral("Automatic color"), int(clDefault));
  for (TColor c : {clBlack, clMaroon, clGreen, clOlive, clNavy, clPurple, clTeal, clGray, clSilver, clRed, clLime,
                   clYellow, clBlue, clFuchsia, clAqua, clWhite}) {
    QPixmap swatch(12, 12);
    swatch.fill(ToQColor(std::uint32_t(c)));
    FComboBoxColor->addItem(QIcon(swatch), QString::fromStdString(ColorToString(c)), int(c));
  }
  yLayout->addRow(QStringLiteral("Color"), FComboBoxColor);
  FCheckBoxStairs = new QCheckBox(QStringLiteral("Stairs"), FGroupBoxY);
  FCheckBoxMarks = new QCheckBox(QStringLiteral("Marks"), FGroupBoxY);
  yLayout->addRow(FCheckBoxStairs);
  yLayout->addRow(FCheckBoxMarks);
  settingsLayout->addWidget(FGroupBoxY);

  auto* groupX = new QGroupBox(QStringLiteral("X"), settings);
  groupX->setObjectName(QStringLiteral("GroupBox2"));
  auto* xLayout = new QVBoxLayout(groupX);
  xLayout->addWidget(new QLabel(QStringLiteral("Mode"), groupX));
  FXModeGroup = new QButtonGroup(this);
  int id = 0;
  for (const char* text : {"X is time", "X is array index"}) {
    auto* b = new QRadioButton(QString::fromUtf8(text), groupX);
    FXModeGroup->addButton(b, id++);
    xLayout->addWidget(b);
  }
  auto* labels = new QLabel(QStringLiteral("Lables"), groupX);
  labels->setToolTip(QStringLiteral("Set x-axis markers"));
  xLayout->addWidget(labels);
  FLabelGroup = new QButtonGroup(this);
  id = 0;
  // The ids follow the order of the texts and are stored as AxisMode: 0 has no formula, 1 to 5 are
  // presets and 6 is the user's own script. Reordering the texts would change what saved settings
  // mean.
  for (const char* text :
       {"default (1, 2, 3, ...)", "time", "mm:ss", "hh:mm:ss", "dd-hh", "dd-hh:mm", "user script"}) {
    auto* b = new QRadioButton(QString::fromUtf8(text), groupX);
    FLabelGroup->addButton(b, id++);
    xLayout->addWidget(b);
  }
  FButtonEditXScript = new QPushButton(QStringLiteral("Edit..."), groupX);
  FButtonEditXScript->setObjectName(QStringLiteral("ButtonEditXScript"));
  xLayout->addWidget(FButtonEditXScript);
  xLayout->addWidget(new QLabel(QStringLiteral("Max points (0:Unlimited)"), groupX));
  FComboBoxXMaxPoints = new QComboBox(groupX);
  FComboBoxXMaxPoints->setObjectName(QStringLiteral("ComboBoxXMaxPoints"));
  // Free text is allowed here; what does not read as a whole number becomes 0 and so means no
  // limit.
  FComboBoxXMaxPoints->setEditable(true);
  FComboBoxXMaxPoints->addItems({"0", "10", "100", "1000", "10000", "100000", "1000000"});
  xLayout->addWidget(FComboBoxXMaxPoints);
  settingsLayout->addWidget(groupX);
  settingsLayout->addStretch();

  FChart = new QChart;
  FChart->setBackgroundBrush(Qt::black);
  FChart->setBackgroundRoundness(0);
  FChart->legend()->setAlignment(Qt::AlignBottom);
  FChart->legend()->setVisible(false);  // the check-box legend below the chart stands in
  FChart->legend()->setLabelColor(Qt::white);
  FChart->setAnimationOptions(QChart::NoAnimation);
  FChartView = new QChartView(FChart, splitter);
  FChartView->setObjectName(QStringLiteral("Chart"));
  FChartView->setRenderHint(QPainter::Antialiasing, false);
  FChartView->setRubberBand(QChartView::RectangleRubberBand);
  FChartView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FChartView, &QWidget::customContextMenuRequested, this, &TFormChartShow::ShowChartMenu);
  // In a scroll area the mouse events arrive at the viewport, so a filter on the chart view itself
  // would miss the button presses.
  FChartView->viewport()->installEventFilter(this);
  auto* chartArea = new QWidget(splitter);
  auto* chartLayout = new QVBoxLayout(chartArea);
  chartLayout->setContentsMargins(0, 0, 0, 0);
  chartLayout->setSpacing(0);
  // The view was made as a child of the splitter; moving it here puts chart and legend into one
  // widget, which the exports and copies capture as a whole.
  FChartView->setParent(chartArea);
  chartLayout->addWidget(FChartView, 1);
  FLegend = new TChartLegend(chartArea);
  chartLayout->addWidget(FLegend);
  // Hidden series are remembered by title, because each refresh makes new series objects. The
  // title includes the axis arrow, so an input moved to the other axis counts as a new series and
  // shows again.
  connect(FLegend, &TChartLegend::Toggled, this, [this](const QString& title, bool shown) {
    if (shown)
      FHiddenSeries.removeAll(title);
    else if (!FHiddenSeries.contains(title))
      FHiddenSeries << title;
    if (!FBlock) {
      // A matrix view has no block to redraw from: the series just show or hide.
      for (QAbstractSeries* series : FChart->series())
        if (series->name() == title) series->setVisible(shown);
      return;
    }
    // The axes cover the series that show.
    RefreshChart();
  });
  splitter->addWidget(pins);
  splitter->addWidget(settings);
  splitter->addWidget(chartArea);
  splitter->setStretchFactor(2, 1);
  splitter->setSizes({220, 200, 730});

  auto* bottom = new QHBoxLayout;
  FButtonClear = new QPushButton(QStringLiteral("Clear"), central);
  FButtonClear->setObjectName(QStringLiteral("ButtonClear"));
  FButtonClear->setToolTip(QStringLiteral("Clear the cahrt"));
  connect(FButtonClear, &QPushButton::clicked, this, &TFormChartShow::ClearClick);
  FButtonRefresh = new QPushButton(QStringLiteral("Refresh"), central);
  FButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
  FButtonRefresh->setToolTip(QStringLiteral("Refresh chart"));
  connect(FButtonRefresh, &QPushButton::clicked, this, [this] {
    TBusy busy;
    RefreshChart();
  });
  FCheckBoxAutoRefresh = new QCheckBox(QStringLiteral("Autor refresh"), central);
  FCheckBoxAutoRefresh->setObjectName(QStringLiteral("CheckBoxAutoRefresh"));
  FCheckBoxAutoRefresh->setToolTip(QStringLiteral("Refresh chart every 500ms"));
  FCheckBoxAnimation = new QCheckBox(QStringLiteral("Realtime"), central);
  FCheckBoxAnimation->setObjectName(QStringLiteral("CheckBoxAnimation"));
  FCheckBoxAnimation->setToolTip(QStringLiteral("Show only new data"));
  // The two boxes just update the controls; the timers read their state at the next tick.
  connect(FCheckBoxAutoRefresh, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  connect(FCheckBoxAnimation, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  FLabelDatapoints = new QLabel(central);
  FLabelDatapoints->setObjectName(QStringLiteral("LabelDatapoints"));
  FLabelDatapoints->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FProgressBar = new QProgressBar(central);
  FProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  FProgressBar->setVisible(false);
  FProgressBar->setMaximumWidth(200);
  FProgressBar->setTextVisible(false);
  for (QWidget* w : std::initializer_list<QWidget*>{FButtonClear, FButtonRefresh, FCheckBoxAutoRefresh,
                                                    FCheckBoxAnimation})
    bottom->addWidget(w);
  bottom->addStretch();
  bottom->addWidget(FLabelDatapoints);
  bottom->addWidget(FProgressBar);
  layout->addLayout(bottom);
  setCentralWidget(central);

  // The clicked and activated signals report user actions alone, so setting these controls from
  // code does not come back here. The max points box differs: its text signal also follows changes
  // made by code, which SetMaxPoints uses and FUpdating holds off.
  const auto apply = [this] { ApplySettings(); };
  connect(FAxisGroup, &QButtonGroup::idClicked, this, apply);
  connect(FComboBoxType, &QComboBox::activated, this, apply);
  connect(FComboBoxColor, &QComboBox::activated, this, apply);
  connect(FCheckBoxStairs, &QCheckBox::clicked, this, apply);
  connect(FCheckBoxMarks, &QCheckBox::clicked, this, apply);
  connect(FComboBoxXMaxPoints, &QComboBox::currentTextChanged, this, apply);
  connect(FXModeGroup, &QButtonGroup::idClicked, this, [this](int id) { SetXMode(id); });
  connect(FLabelGroup, &QButtonGroup::idClicked, this, [this](int id) { SetLabelFormat(id); });
  connect(FButtonEditXScript, &QPushButton::clicked, this, &TFormChartShow::EditXScript);
}

bool TFormChartShow::eventFilter(QObject* watched, QEvent* event) {
  // TimerTimer pauses while a button is held, so that a refresh does not replace the series and
  // axes in the middle of dragging a zoom rectangle. The event itself is passed on.
  if (event->type() == QEvent::MouseButtonPress) FMouseHeld = true;
  if (event->type() == QEvent::MouseButtonRelease) FMouseHeld = false;
  return TFormBase::eventFilter(watched, event);
}

void TFormChartShow::SysMenuSave() { Save(); }

void TFormChartShow::Save() {
  if (!FBlock) return;
  FBlock->Store();
  // Both flags must be cleared: UpdateControls turns a pin flag that is still set into a modified
  // window again.
  FFramePins->SetModified(false);
  SetModified(false);
}

void TFormChartShow::BeforeRun() {
  // A new run gives a chart that an error has disabled another chance.
  FChartEnabled = true;
  UpdateControls();
}

void TFormChartShow::ShowInputSettings() {
  const int row = FFramePins->GetSelectedIndex();
  TPin* pin = FBlock && row >= 0 ? FBlock->Inputs().GetPin(row) : nullptr;
  if (!pin) {
    FGroupBoxY->setVisible(false);
    return;
  }
  FUpdating = true;
  FGroupBoxY->setTitle(QString::fromStdString(pin->GetName()));
  // Settings are found by the input's name. An input without an entry shows the defaults (left
  // axis, line, automatic color), and looking at it creates none.
  const auto* settings = FBlock->SettingsY().Pool.Find(pin->GetName());
  FAxisGroup->button(settings && settings->Axis == 1 ? 1 : 0)->setChecked(true);
  FComboBoxType->setCurrentIndex(settings ? int(settings->Type) : 0);
  // A colour that is not in the list is not found (-1) and shows as the automatic entry.
  const int color = FComboBoxColor->findData(settings ? int(settings->Color) : int(clDefault));
  FComboBoxColor->setCurrentIndex(color < 0 ? 0 : color);
  FCheckBoxStairs->setChecked(settings && settings->Stairs);
  FCheckBoxMarks->setChecked(settings && settings->Marks);
  FUpdating = false;
  FGroupBoxY->setVisible(true);
}

void TFormChartShow::ApplySettings() {
  if (FUpdating || !FBlock) return;
  const std::string name = FGroupBoxY->title().toStdString();
  if (FGroupBoxY->isVisible() && !name.empty()) {
    auto* settings = FBlock->SettingsY().Pool.Find(name);
    // The entry is created with the first change. Add takes over the new object, so it has to be
    // looked up again to be filled.
    if (!settings) {
      FBlock->SettingsY().Pool.Add(std::make_unique<ChartShow::TInputSettings>(name));
      settings = FBlock->SettingsY().Pool.Find(name);
    }
    settings->Axis = FAxisGroup->checkedId() == 1 ? 1 : 0;
    // The clamp turns the index -1 of an empty selection into 0, a line, and keeps the cast within
    // the eight types.
    settings->Type = TType(std::clamp(FComboBoxType->currentIndex(), 0, 7));
    settings->Color = TColor(FComboBoxColor->currentData().toInt());
    settings->Stairs = FCheckBoxStairs->isChecked();
    settings->Marks = FCheckBoxMarks->isChecked();
  }
  // What the settings change shows at once (realtime mode draws only new rows).
  if (!FCheckBoxAnimation->isChecked()) {
    TBusy busy;
    RefreshChart();
  }
  // The refresh above already took the limit from the box itself, so storing it afterwards does
  // not affect the drawing.
  FBlock->SettingsX().AxisMaxPoints = FComboBoxXMaxPoints->currentText().trimmed().toInt();
  SetModified(true);
  UpdateControls();
}

void TFormChartShow::AfterXChange() {
  // While this flag is set a refresh makes neither the formula nor any series, so a changed mode
  // or label format has to clear it first to be tried at all.
  FFormulaFailed = false;
  // The axis shows the new mode or labels at once, not at the next refresh.
  if (!FCheckBoxAnimation->isChecked()) {
    TBusy busy;
    RefreshChart();
  }
  SetModified(true);
  UpdateControls();
}

void TFormChartShow::SetXMode(int mode) {
  if (!FBlock || FUpdating) return;
  FBlock->SettingsX().Mode = mode;
  // Needed when the mode is set from code. Checking a button does not emit idClicked, so this does
  // not call SetXMode again.
  FXModeGroup->button(mode != 0 ? 1 : 0)->setChecked(true);
  AfterXChange();
}

void TFormChartShow::SetLabelFormat(int index) {
  if (!FBlock || FUpdating) return;
  FBlock->SettingsX().AxisMode = index;
  // The button has to be checked before the refresh, because RefreshOrThrow goes by the checked
  // button and not by the stored mode.
  if (QAbstractButton* b = FLabelGroup->button(index)) b->setChecked(true);
  AfterXChange();
}

// Goes through the box, so its change signal has ApplySettings store the limit and redraw, just as
// typing does. Setting the number already shown changes nothing.
void TFormChartShow::SetMaxPoints(int points) { FComboBoxXMaxPoints->setCurrentText(QString::number(points)); }

void TFormChartShow::SetAutoRefresh(bool on) { FCheckBoxAutoRefresh->setChecked(on); }

void TFormChartShow::SetRealtime(bool on) { FCheckBoxAnimation->setChecked(on); }

void TFormChartShow::EditXScript() {
  if (!FBlock) return;
  TDialogMemoEdit dialog(this);
  dialog.SetText(QString::fromStdString(FBlock->SettingsX().AxisFormula));
  ExecModal(dialog);
  const std::string text = dialog.GetSource();
  // A blank text leaves the formula and the label mode as they were.
  if (QString::fromStdString(text).trimmed().isEmpty()) return;
  FBlock->SettingsX().AxisFormula = CRLFToLF(text);
  // Mode 6 must go with the text: for modes 0 to 5 the next refresh would clear the formula or
  // replace it with a preset.
  FBlock->SettingsX().AxisMode = 6;
  FLabelGroup->button(6)->setChecked(true);
  FFormulaFailed = false;
  {
    TBusy busy;
    RefreshChart();
  }
  SetModified(true);
}

void TFormChartShow::SetAxisRange(int axis, bool automatic, double min, double max) {
  if (!FBlock || axis < 0 || axis > 2) return;
  auto& a = FBlock->SettingsY().Axis[axis];
  a.Automatic = automatic;
  // Going back to automatic keeps the last limits, which AxisRangeDialog then offers again.
  if (!automatic) {
    a.Min = min;
    a.Max = max;
  }
  {
    TBusy busy;
    RefreshChart();
  }
  SetModified(true);
}

void TFormChartShow::ClearClick() {
  if (!FBlock) return;
  TBusy busy;
  FBlock->Clear();
  RefreshChart();
}

int TFormChartShow::AxisAt(int x, int y, int width, int height) {
  // In a view of 800 by 500, y from 400 on is the bottom axis, corners included. Above that, x up
  // to 199 is the left axis (0), 600 to 799 the right one (1), and the middle half gives -1 for
  // none.
  if (height > 0 && y >= height * 8 / 10) return 2;
  if (width <= 0) return -1;
  const int q = x * 4 / width;
  if (q == 1 || q == 2) return -1;
  return q / 2;
}

QString TFormChartShow::SeriesTitle(bool leftAxis, const QString& name, int column, int width) {
  QString title = leftAxis ? QStringLiteral("\u25C0 ") : QStringLiteral("\u25B6 ");
  title += name;
  // Columns are counted from 1 in the title: column 0 of a two-column input named "a" reads "a[1]"
  // after the arrow.
  if (width >= 2) title += QStringLiteral("[%1]").arg(column + 1);
  return title;
}

void TFormChartShow::RefreshChart() {
  if (!FChartEnabled) return;
  try {
    RefreshOrThrow();
  } catch (...) {
    // Every kind of exception is caught, since a refresh may be called by a timer and must not
    // throw into the event loop; ShowRefreshError sorts them by type.
    ShowRefreshError(std::current_exception());
  }
  UpdateControls();
}

void TFormChartShow::ShowRefreshError(std::exception_ptr error) {
  // Cleared before the message appears: if showing it runs an event loop, the timers go on
  // ticking, and the same refresh would fail again behind the message.
  FChartEnabled = false;
  try {
    // Rethrowing recovers the type of the error. Lua errors have a display of their own; an
    // exception that is neither TLuaError nor TError passes on to the caller.
    std::rethrow_exception(error);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (TError& e) {
    e.AddLine("Chart is now disabled!");
    TError::Show(e);
  }
}

// Draws in a fixed order: settle the label formula, take the snapshot, plan the series, build them
// while measuring their extent, make the axes from that, and attach both to the chart last.
// Without a block or a matrix it returns before touching the chart.
void TFormChartShow::RefreshOrThrow() {
  QElapsedTimer clock;
  clock.start();
  // The destructor runs on each way out, by return or exception, so the time is recorded and the
  // progress bar goes back to 0 after a failed refresh too.
  struct TFinally {
    TFormChartShow* Form;
    QElapsedTimer& Clock;
    ~TFinally() {
      Form->FLastRefreshTime = Clock.nsecsElapsed() / 1e9;
      Form->FProgressBar->setToolTip(QStringLiteral("Time for refresh ") + FormatSI(Form->FLastRefreshTime) +
                                     QStringLiteral("s"));
      Form->FProgressBar->setValue(0);
    }
  } finally{this, clock};
  if (!FBlock) return;
  auto& x = FBlock->SettingsX();
  // The checked button counts before the stored mode, which is used when no button is checked.
  const int labelFormat = FLabelGroup->checkedId() < 0 ? x.AxisMode : FLabelGroup->checkedId();
  if (labelFormat == 0)
    x.AxisFormula.clear();
  else if (labelFormat >= 1 && labelFormat <= 5)
    x.AxisFormula = TBlockChartShow::LabelPreset(labelFormat);

  std::shared_ptr<TMatrix<double>> matrix;
  std::vector<int> widths;
  int rows = 0;
  // The shared pointer keeps this matrix alive while it is drawn, even if the block lets go of it
  // meanwhile, and the row count stays fixed for all series.
  FBlock->Data().Snapshot(matrix, widths, rows);
  if (!matrix) return;

  // The series go first because they are attached to the axes. removeAxis hands the axis back to
  // the caller, which is why it is deleted here, while removeAllSeries deletes the series itself.
  FChart->removeAllSeries();
  for (QAbstractAxis* axis : FChart->axes()) {
    FChart->removeAxis(axis);
    delete axis;
  }
  const auto& axes = FBlock->SettingsY().Axis;

  // Series by input: the column offset N counts every input, checked or not.
  std::vector<TSeriesPlan> plans;
  int column = 0, automaticColor = 0;
  for (int i = 0; i < FBlock->Inputs().Count() && i < int(widths.size()); ++i) {
    const int width = widths[i];
    const TPin* pin = FBlock->Inputs().GetPin(i);
    const QString name = QString::fromStdString(pin->GetName());
    // With inputs 2, 3 and 1 columns wide and the second unchecked, the third still reads column
    // 5; this is why the width is added below outside this test.
    if (FFramePins->IsChecked(i)) {
      const auto* settings = FBlock->SettingsY().Pool.Find(pin->GetName());
      TSeriesPlan plan;
      plan.Type = settings ? settings->Type : TType::Line;
      plan.Axis = settings && settings->Axis == 1 ? 1 : 0;
      plan.Stairs = settings && settings->Stairs;
      plan.Marks = settings && settings->Marks;
      const bool automatic = !settings || settings->Color == clDefault;
      // Raised while no series object exists yet, so nothing needs freeing. RefreshChart shows the
      // message and disables the chart.
      if (plan.Type == TType::Arrow && width != 4)
        throw TError(SourceName, __LINE__,
                     "The input for an Arrow chart must be a table with four elements: x1, y1, x2, y2");
      if (plan.Type == TType::Bubble && width != 3)
        throw TError(SourceName, __LINE__, "The input for an Bubble chart must be a table with 3 elements: x, y, radius");
      const bool single = plan.Type == TType::Arrow || plan.Type == TType::Bubble;
      const bool indexed = plan.Type == TType::Line || plan.Type == TType::Area || plan.Type == TType::Bar ||
                           plan.Type == TType::FastLine;
      for (int k = 0; k < (single ? 1 : width); ++k) {
        TSeriesPlan p = plan;
        p.Column = column + k;
        p.Width = width;
        // Point and pie inputs pass a width of 1, so all columns of such an input share one title
        // and are hidden together.
        p.Title = SeriesTitle(p.Axis == 0, name, k, indexed ? width : 1);
        // The colour counter moves on for automatic colours alone, so giving one series a fixed
        // colour takes no place in the sequence.
        p.Color = automatic ? ToQColor(ColorOfIndex(automaticColor++))
                            : ToQColor(std::uint32_t(ColorToRGB(settings->Color)));
        plans.push_back(p);
      }
    }
    column += width;
  }

  const int maxPoints = FComboBoxXMaxPoints->currentText().trimmed().toInt();
  // With 5000 rows and a limit of 1000, drawing starts at row 4000. A limit of 0, below 0 or not
  // under the row count draws from row 0.
  const int firstRow = maxPoints > 0 && maxPoints < rows ? rows - maxPoints : 0;
  // About one bucket per pixel of width. Each bucket yields up to two points, the lowest and the
  // highest, hence the bound of half of MaxDrawnPoints.
  const int buckets = std::clamp(FChartView->width(), 200, MaxDrawnPoints / 2);

  // Made once per refresh and used for every label; a null pointer means plain number labels.
  std::unique_ptr<TFormulaState> formula;
  if (!FFormulaFailed && !x.AxisFormula.empty())
    formula = std::make_unique<TFormulaState>(QStringLiteral("BlockChartShow->XAxisFormula"), x.AxisFormula, true);

  FProgressBar->setVisible(true);
  FProgressBar->setRange(0, std::max<int>(1, int(plans.size())));

  // The series first, with the extent of every shown one: the axes cover them all.
  struct TBox {
    // Starts inverted, so the first value sets both ends without a special case, and Low above
    // High means that nothing was taken.
    double Low = INFINITY, High = -INFINITY;
    void Take(double v) {
      if (!std::isfinite(v)) return;
      Low = std::min(Low, v);
      High = std::max(High, v);
    }
    bool Empty() const { return Low > High; }
  };
  TBox yBox[2], xBox;
  bool xFromData = false;  // arrows and bubbles place their points by their own x values
  std::vector<std::pair<QAbstractSeries*, int>> made;  // series and their plan
  std::vector<std::pair<QString, QColor>> legend;
  // A hidden series is still made, so that it can be attached and shown later, but does not
  // stretch the axes. The points come as an argument because an area series has no point list to
  // ask for. Until addSeries the pointers in made belong to this method.
  const auto take = [&](QAbstractSeries* series, int plan, const QList<QPointF>& points) {
    made.emplace_back(series, plan);
    if (FHiddenSeries.contains(plans[plan].Title)) return;
    for (const QPointF& point : points) {
      yBox[plans[plan].Axis].Take(point.y());
      xBox.Take(point.x());
    }
  };
  int done = 0;
  for (int index = 0; index < int(plans.size()) && !FFormulaFailed; ++index) {
    const TSeriesPlan& plan = plans[index];
    legend.emplace_back(plan.Title, plan.Color);
    switch (plan.Type) {
      case TType::Arrow: {
        // Each arrow is a line series of its own, so their number is held to the last 256 rows:
        // with 1000 rows and no limit they start at row 744.
        const int first = std::max(firstRow, rows - 256);
        std::vector<double> c[4];
        for (int k = 0; k < 4; ++k) c[k] = ReadColumn(*matrix, plan.Column + k, first, rows);
        for (std::size_t r = 0; r < c[0].size(); ++r) {
          auto* line = new QLineSeries;
          line->setColor(plan.Color);
          line->append(c[0][r], c[1][r]);
          line->append(c[2][r], c[3][r]);
          line->setPointsVisible(true);
          take(line, index, line->points());
        }
        xFromData = true;
        break;
      }
      case TType::Bubble: {
        auto* scatter = new QScatterSeries;
        scatter->setColor(plan.Color);
        const auto xs = ReadColumn(*matrix, plan.Column, firstRow, rows);
        const auto ys = ReadColumn(*matrix, plan.Column + 1, firstRow, rows);
        for (std::size_t r = 0; r < xs.size(); ++r)
          if (std::isfinite(xs[r]) && std::isfinite(ys[r])) scatter->append(xs[r], ys[r]);
        scatter->setMarkerSize(12);
        take(scatter, index, scatter->points());
        xFromData = true;
        break;
      }
      case TType::Pie: {
        auto* pie = new QPieSeries;
        const auto values = ReadColumn(*matrix, plan.Column, std::max(firstRow, rows - 256), rows);
        // A slice needs a positive finite value. The slice names count from 0 at the first row
        // read, not at row 0 of the matrix.
        for (std::size_t r = 0; r < values.size(); ++r)
          if (std::isfinite(values[r]) && values[r] > 0) pie->append(QString::number(r), values[r]);
        // Goes straight into made and past take, since a pie has no x and y extent for the axes.
        made.emplace_back(pie, index);
        break;
      }
      default: {
        const auto values = ReadColumn(*matrix, plan.Column, firstRow, rows);
        // A bar series is drawn as an area with steps, whatever its stairs setting says.
        const bool stairs = plan.Stairs || plan.Type == TType::Bar;
        const auto pieces = ChartAxes::Pieces(values, firstRow, stairs, buckets, MaxDrawnPoints);
        // Each stretch without a gap becomes a series of its own, because a single line would be
        // drawn across the gap. They share plan and title, so they hide and show together.
        for (const QList<QPointF>& piece : pieces) {
          if (plan.Type == TType::Point) {
            auto* scatter = new QScatterSeries;
            scatter->setColor(plan.Color);
            scatter->setMarkerSize(6);
            scatter->setBorderColor(plan.Color);
            scatter->replace(piece);
            scatter->setPointLabelsVisible(plan.Marks);
            take(scatter, index, piece);
          } else if (plan.Type == TType::Area || plan.Type == TType::Bar) {
            auto* upper = new QLineSeries;
            upper->replace(piece);
            auto* area = new QAreaSeries(upper);
            area->setColor(plan.Color);
            area->setBorderColor(plan.Color);
            area->setPointLabelsVisible(plan.Marks);
            take(area, index, piece);
            // An area reaches down (or up) to zero.
            if (!FHiddenSeries.contains(plan.Title)) yBox[plan.Axis].Take(0);
          } else {
            auto* line = new QLineSeries;
            line->setColor(plan.Color);
            line->replace(piece);
            line->setPointLabelsVisible(plan.Marks && plan.Type != TType::FastLine);
            line->setPointLabelsColor(Qt::white);
            take(line, index, piece);
          }
        }
        if (pieces.empty()) {
          // An input without a drawable value still shows in the legend.
          auto* line = new QLineSeries;
          line->setColor(plan.Color);
          take(line, index, {});
        }
        break;
      }
    }
    FProgressBar->setValue(++done);
  }

  // Y axes: every shown series of the axis, or the range the user set.
  const auto styleAxis = [](QAbstractAxis* axis) {
    axis->setLabelsColor(Qt::white);
    axis->setLinePenColor(QColor(0xC0, 0xC0, 0xC0));
    axis->setGridLineColor(QColor(0x40, 0x40, 0x40));
  };
  // About one tick per 60 pixels: a height of 480 asks for 8, and the count stays within 4 to 10.
  const int tickCount = std::clamp(FChartView->height() / 60, 4, 10);
  ChartAxes::TTicks yTicks[2];
  bool used[2] = {false, false};
  // Pies need no axis. Hidden series do count, so hiding the last one does not make its axis copy
  // the other.
  for (const TSeriesPlan& plan : plans) used[plan.Axis] |= plan.Type != TType::Pie;
  // A range set by the user is kept exactly; an automatic axis is widened to whole steps, and with
  // nothing to measure it shows -1..1.
  for (int i = 0; i < 2; ++i)
    yTicks[i] = !axes[i].Automatic ? ChartAxes::NiceTicks(axes[i].Min, axes[i].Max, tickCount, false)
                : yBox[i].Empty()  ? ChartAxes::NiceTicks(-1, 1, tickCount, true)
                                   : ChartAxes::NiceTicks(yBox[i].Low, yBox[i].High, tickCount, true);
  // An automatic axis without series repeats the other one, so that the grid agrees.
  for (int i = 0; i < 2; ++i)
    if (!used[i] && used[1 - i] && axes[i].Automatic) yTicks[i] = yTicks[1 - i];
  QCategoryAxis* yAxes[2];
  for (int i = 0; i < 2; ++i) {
    yAxes[i] = new QCategoryAxis;
    styleAxis(yAxes[i]);
    const ChartAxes::TTicks& ticks = yTicks[i];
    QStringList labels;
    for (double v : ticks.Values) labels << ChartAxes::TickText(v, ticks.Decimals);
    ChartAxes::Label(*yAxes[i], ticks.Values, labels, ticks.Min, ticks.Max);
    FChart->addAxis(yAxes[i], i == 0 ? Qt::AlignLeft : Qt::AlignRight);
  }
  yAxes[1]->setGridLinePen(QPen(QColor(0x40, 0x40, 0x40), 1, Qt::DotLine));

  // The X axis: rows as time ("X is time": start time plus row times step rate) or as
  // array index, labelled at round steps by the label function when there is one.
  const TProject* project = FBlock->GetProject();
  // Without a project, rows count as 0.1 s apart from time 0.
  const double step = project ? project->GetSettings().StepRateS : 0.1;
  const double start = project ? project->GetSettings().StartTimeS : 0.0;
  // The test for a positive step also protects toRow, which divides by it.
  const bool time = x.Mode == 0 && !xFromData && step > 0;
  const double xLow = xFromData && !xBox.Empty() ? xBox.Low : firstRow;
  // With no rows, rows - 1 would be -1; the maximum keeps the range from ending before it starts.
  const double xHigh = xFromData && !xBox.Empty() ? xBox.High : std::max(firstRow, rows - 1);
  // The points are plotted by row number, and time exists in the ticks alone: with start 10 and
  // step 0.1, row 50 is labelled 15, and toRow(15) puts that tick back at 50.
  const auto toAxis = [&](double row) { return time ? start + row * step : row; };
  const auto toRow = [&](double value) { return time ? (value - start) / step : value; };
  // A range the user set is in the units the axis shows.
  const double axisLow = axes[2].Automatic ? toAxis(xLow) : axes[2].Min;
  const double axisHigh = axes[2].Automatic ? toAxis(xHigh) : axes[2].Max;
  // No steps finer than one row.
  const double unit = xFromData ? 0 : (time ? step : 1.0);
  int xTickCount = std::clamp(FChartView->width() / 80, 5, 12);
  // Four rows by index span 0..3, which asks for 3 ticks and gives a step of 1, so no label falls
  // between two rows.
  if (unit > 0) xTickCount = std::clamp(int((axisHigh - axisLow) / unit + 0.5), 2, xTickCount);
  const ChartAxes::TTicks xTicks = ChartAxes::NiceTicks(axisLow, axisHigh, xTickCount, false);
  auto* xAxis = new QCategoryAxis;
  std::vector<double> positions;
  QStringList xLabels;
  FXLabels.clear();
  try {
    for (double v : xTicks.Values) {
      const double row = toRow(v);
      positions.push_back(row);
      if (formula) {
        // A tick may lie between rows, so the formula gets the nearest one, counted from 1, with
        // the time of that row: with start 0 and step 0.1, the tick at 2 s calls Convert(1, 21,
        // 2.0).
        const int k = int(std::llround(row));
        const QString label = QString::fromStdString(formula->Convert(1, k + 1, k * step + start));
        FXLabels.append(label);
        xLabels << label;
      } else {
        xLabels << ChartAxes::TickText(v, xTicks.Decimals);
      }
    }
  } catch (...) {
    // Neither the x axis nor the series have been added to the chart yet, so they are freed here;
    // the y axes already belong to it. The flag keeps later refreshes from running the failed
    // formula again until the x settings are edited.
    delete xAxis;
    for (auto& [series, plan] : made) delete series;
    FFormulaFailed = true;
    throw;
  }
  styleAxis(xAxis);
  // Ticks were chosen in axis units, but the axis itself runs in rows like the points, so its ends
  // are converted back too.
  ChartAxes::Label(*xAxis, positions, xLabels, toRow(xTicks.Min), toRow(xTicks.Max));
  FChart->addAxis(xAxis, Qt::AlignBottom);

  for (auto& [series, plan] : made) {
    series->setName(plans[plan].Title);
    // Adding hands the series over to the chart and has to come before attachAxis, which works on
    // a series and an axis of the same chart. Pies have no axes to attach.
    FChart->addSeries(series);
    if (!qobject_cast<QPieSeries*>(series)) {
      series->attachAxis(xAxis);
      series->attachAxis(yAxes[plans[plan].Axis]);
    }
    // The series are new objects, so the user's choice to hide one must be applied again each
    // time.
    if (FHiddenSeries.contains(plans[plan].Title)) series->setVisible(false);
  }
  FChart->legend()->setVisible(false);
  FLegend->SetEntries(legend, FHiddenSeries);
}

void TFormChartShow::TimerTimer() {
  if (!FBlock || FMouseHeld) return;
  FLabelDatapoints->setText(QString::number(FBlock->Data().RowCount()));
  // Inputs renamed, added or rewired elsewhere: the series titles follow.
  const bool inputsChanged = TSignature::Update(FBlock->Inputs().Stamp(), FSeenInputs);
  // When this answers true the chart is redrawn whatever the two boxes say, so the complete data
  // shows with auto refresh off as well.
  if (FBlock->Data().TakeStopped()) {
    TBusy busy;
    RefreshChart();
  } else if ((FCheckBoxAutoRefresh->isChecked() || inputsChanged) && !FCheckBoxAnimation->isChecked()) {
    RefreshChart();
  }
  PollLink();
  UpdateControls();
}

void TFormChartShow::TimerFastTimer() {
  // Without pending rows the last picture stays. Otherwise the rows are drawn first and the
  // block's Reset is called afterwards.
  if (!FBlock || !FCheckBoxAnimation->isChecked() || FBlock->GetPendingRows() == 0) return;
  RefreshChart();
  FBlock->Reset();
}

void TFormChartShow::UpdateControls() {
  const bool running = IsRunning(FBlock);
  FFramePins->SetLocked(running);
  // The pin frame's flag is moved into the window's own, so one flag decides on the Save button.
  if (FFramePins && FFramePins->IsModified()) {
    SetModified(true);
    FFramePins->SetModified(false);
  }
  const int type = FComboBoxType->currentIndex();
  // The numbers are positions in the type box: 4 is pie, 5 arrow, 6 bubble and 7 fast line. The
  // texts name the columns an input of that type provides.
  FComboBoxType->setToolTip(type == 4 ? QStringLiteral("[y]")
                            : type == 5 ? QStringLiteral("x1, y1, x2, y2")
                            : type == 6 ? QStringLiteral("x, y, radius")
                                        : QStringLiteral("y"));
  FComboBoxColor->setEnabled(type != 4 && type != 6);
  // Stairs can be chosen for the first two types, line and area.
  FCheckBoxStairs->setEnabled(type < 2);
  FCheckBoxMarks->setEnabled(type != 7);
  // A dark red background marks a chart that an error has disabled.
  FChart->setBackgroundBrush(FChartEnabled ? QColor(Qt::black) : QColor(0x80, 0, 0));
  FButtonSave->setEnabled(IsModified());
  FButtonRefresh->setEnabled(FBlock && FBlock->Data().Matrix() != nullptr);
  // No checked button gives -1, which counts as time like the first button.
  const bool xIsTime = FXModeGroup->checkedId() <= 0;
  for (QAbstractButton* b : FXModeGroup->buttons()) b->setEnabled(type <= 4 && !running);
  FCheckBoxAnimation->setEnabled(xIsTime);
  FCheckBoxAutoRefresh->setEnabled(!FCheckBoxAnimation->isChecked());
  // Series can be switched on and off in the legend only while neither live mode is on.
  FLegend->SetCheckable(!FCheckBoxAutoRefresh->isChecked() && !FCheckBoxAnimation->isChecked());
  UpdateLinkControls();
}

std::string TFormChartShow::CsvText() const {
  if (!FBlock) return {};
  std::shared_ptr<TMatrix<double>> matrix;
  std::vector<int> widths;
  int rows = 0;
  // The row count is fixed here, so rows that arrive during the export are left out, and the lock
  // is taken per row so the matrix is not held for the whole text. All columns are written, those
  // of unchecked inputs too; a row reads "1;2.5" and ends in CR LF.
  FBlock->Data().Snapshot(matrix, widths, rows);
  if (!matrix) return {};
  std::string text;
  const int columns = matrix->Columns();
  for (int row = 0; row < rows; ++row) {
    TMatrix<double>::TLock lock(*matrix);
    for (int c = 0; c < columns; ++c) {
      if (c) text += ';';
      text += NumberText(matrix->Peek(c, row)).toStdString();
    }
    text += "\r\n";
  }
  return text;
}

void TFormChartShow::Export(const QString& fileName) {
  TBusy busy;
  // Pictures show the chart with its legend.
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (suffix == QStringLiteral("png")) {
    // The legend's parent is the area that holds both chart and legend.
    if (!FLegend->parentWidget()->grab().save(fileName, "PNG"))
      throw TError(SourceName, __LINE__, QStringLiteral("Can't write file '%1'").arg(fileName));
    return;
  }
  if (suffix == QStringLiteral("svg")) {
    QSvgGenerator generator;
    generator.setFileName(fileName);
    generator.setSize(FLegend->parentWidget()->size());
    generator.setViewBox(FLegend->parentWidget()->rect());
    generator.setTitle(windowTitle());
    // The painter is started separately so that a file which cannot be opened shows up as a failed
    // begin.
    QPainter painter;
    if (!painter.begin(&generator))
      throw TError(SourceName, __LINE__, QStringLiteral("Can't write file '%1'").arg(fileName));
    FLegend->parentWidget()->render(&painter);
    painter.end();
    return;
  }
  if (!FBlock)
    throw TError(SourceName, __LINE__, "As a chart view client from 'TableRead' it is not possible to save as '*.csv'");
  if (!FBlock->Data().Matrix()) throw TError(SourceName, __LINE__, "No data to save");
  const std::string text = CsvText();
  // CsvText is also empty when the matrix exists but has no rows.
  if (text.empty()) throw TError(SourceName, __LINE__, "No data to save");
  int error = 0;
  if (!WriteTextFile(fileName, text, error))
    throw TError(SourceName, __LINE__, QStringLiteral("Can't write file '%1': %2").arg(fileName, FileErrorText(error)));
}

void TFormChartShow::ExportClick() {
  QFileDialog dialog(this, QStringLiteral("Export"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without a suffix gets this one and so takes Export's CSV path.
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  dialog.setNameFilters({QStringLiteral("*.csv"), QStringLiteral("*.png"), QStringLiteral("*.svg")});
  if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  try {
    Export(dialog.selectedFiles().first());
  } catch (const TError& e) {
    TError::Show(e);
  }
}

void TFormChartShow::CopyAsBitmap() {
  QApplication::clipboard()->setImage(FLegend->parentWidget()->grab().toImage());
}

void TFormChartShow::CopyAsSvg() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(FLegend->parentWidget()->size());
  generator.setViewBox(FLegend->parentWidget()->rect());
  QPainter painter(&generator);
  FLegend->parentWidget()->render(&painter);
  // Ending the painter finishes the document. The bytes are taken right below, before the painter
  // would go out of scope, so without this line they would be incomplete.
  painter.end();
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/svg+xml"), bytes);
  QApplication::clipboard()->setMimeData(data);
}

void TFormChartShow::AxisRangeDialog(int axis) {
  auto& a = FBlock->SettingsY().Axis[axis];
  double min = a.Min, max = a.Max;
  // Asks again until the minimum is below the maximum, with the last entries filled in. A text
  // that is no number comes back as 0.
  for (;;) {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Axis range ") + QString::fromUtf8(AxisNames[axis]));
    auto* form = new QFormLayout(&dialog);
    auto* minimum = new QLineEdit(NumberText(min), &dialog);
    auto* maximum = new QLineEdit(NumberText(max), &dialog);
    minimum->setObjectName(QStringLiteral("Minimum"));
    maximum->setObjectName(QStringLiteral("Maximum"));
    form->addRow(QStringLiteral("Minimum"), minimum);
    form->addRow(QStringLiteral("Maximum"), maximum);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (ExecModal(dialog) != QDialog::Accepted) {
      // Cancel means automatic here, not the range the axis had before.
      a.Automatic = true;
      SetModified(true);
      return;
    }
    bool okMin = false, okMax = false;
    min = minimum->text().trimmed().toDouble(&okMin);
    max = maximum->text().trimmed().toDouble(&okMax);
    if (okMin && okMax && min < max) break;
    // Entries of 10 and 5 are swapped and shown once more as 5 and 10 to be confirmed; equal
    // values stay and are asked for again.
    if (okMin && okMax) std::swap(min, max);
  }
  SetAxisRange(axis, false, min, max);
}

void TFormChartShow::ShowChartMenu(const QPoint& position) {
  QMenu menu(this);
  if (FBlock) {
    // The axis is taken from where the menu was opened; in the middle of the chart there is none,
    // and the axis menu is disabled.
    FMenuAxis = AxisAt(position.x(), position.y(), FChartView->width(), FChartView->height());
    QMenu* axisMenu = menu.addMenu(FMenuAxis >= 0 ? QStringLiteral("Axis ") + QString::fromUtf8(AxisNames[FMenuAxis])
                                                  : QStringLiteral("Axis "));
    axisMenu->setEnabled(FMenuAxis >= 0);
    if (FMenuAxis >= 0) {
      // The handlers capture this local copy by value and so do not depend on FMenuAxis.
      const int axis = FMenuAxis;
      QAction* automatic = axisMenu->addAction(QStringLiteral("Automatic"));
      automatic->setCheckable(true);
      automatic->setChecked(FBlock->SettingsY().Axis[axis].Automatic);
      connect(automatic, &QAction::triggered, this, [this, axis] { SetAxisRange(axis, true, 0, 0); });
      QAction* range = axisMenu->addAction(QStringLiteral("Range..."));
      range->setCheckable(true);
      range->setChecked(!FBlock->SettingsY().Axis[axis].Automatic);
      connect(range, &QAction::triggered, this, [this, axis] { AxisRangeDialog(axis); });
    }
    menu.addSeparator();
  }
  QMenu* copy = menu.addMenu(QStringLiteral("Copy as"));
  connect(copy->addAction(QStringLiteral("Bitmap")), &QAction::triggered, this, &TFormChartShow::CopyAsBitmap);
  connect(copy->addAction(QStringLiteral("SVG")), &QAction::triggered, this, &TFormChartShow::CopyAsSvg);
  connect(menu.addAction(QStringLiteral("Export...")), &QAction::triggered, this, &TFormChartShow::ExportClick);
  connect(menu.addAction(QStringLiteral("Zoom reset")), &QAction::triggered, this, [this] { FChart->zoomReset(); });
  // exec returns after a choice or dismissal, so the menu and its actions can live on the stack.
  menu.exec(FChartView->mapToGlobal(position));
}
