// The status-code window's side panels: the hint panel, the chart of chosen rows over
// time and the history that the target recorded for the selected row.

#include "Dialogs/DialogStatusCode.h"

#include "Base/ModalAnswerer.h"
#include "Base/ChartLegend.h"
#include "Core/Utils.h"
#include "Dialogs/StatusCodeSidePanel.h"
#include "Frames/GUI/RoundTicks.h"
#include "Targets/StatusCodeFormula.h"

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCore/QSignalBlocker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtSvg/QSvgGenerator>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

namespace {

// The history generation last met by any status-code window of the program.
int GHistoryGeneration = 0;

// Red sits in the lowest byte, the reverse of the usual RGB order: 0x0000FF is red and 0x00FFFF is
// yellow. Bits above the lower 24 are ignored.
QColor FromBgr(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Black chart, white labels; the legend is a row of check boxes below the chart.
void StyleChart(QChart* chart) {
  chart->setBackgroundBrush(Qt::black);
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(2, 2, 2, 2));
  chart->setTitleBrush(Qt::white);
  // The chart's own legend is hidden because TChartLegend below the chart takes its place.
  chart->legend()->setVisible(false);
}

// The legend below a chart; many lines squeeze its entries rather than widen the panel.
TChartLegend* NewLegend(QWidget* parent) {
  auto* legend = new TChartLegend(parent);
  legend->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return legend;
}

void StyleAxis(QValueAxis* axis) {
  axis->setLabelsColor(Qt::white);
  axis->setGridLineColor(QColor(0x40, 0x40, 0x40));
  axis->setLinePenColor(Qt::gray);
  QFont font = axis->labelsFont();
  font.setPointSize(8);
  axis->setLabelsFont(font);
}

// Shows which of the 100 history slots are filled, one yellow cell for each. It reads the caller's
// bits while painting, so after a change the caller has to call update().
class TCoverageStrip : public QWidget {
public:
  TCoverageStrip(const std::bitset<100>& cells, QWidget* parent) : QWidget(parent), FCells(cells) {
    setFixedHeight(10);
    setMinimumWidth(100);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // Whole pixels per cell: a width of 250 gives 2, so 200 pixels are used and the rest stays
    // black. The minimum width of 100 keeps this at 1 or more.
    const int w = width() / 100;
    for (int s = 0; s < 100; ++s)
      if (FCells[s]) painter.fillRect(s * w, 0, w, height(), Qt::yellow);
  }

private:
  // A reference and not a copy, so the bitset must outlive the widget.
  const std::bitset<100>& FCells;
};

}  // namespace

// ----------------------------------------------------------------------------
// Building

void TDialogStatusCode::BuildSidePanels(QWidget* holder) {
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // The three panels have to exist before the code below, because BuildChart and BuildHistory
  // place their widgets into the panels' content.
  FHintPanel = new TStatusCodeSidePanel(QStringLiteral("<B>Hint</B>"));
  FChartPanel = new TStatusCodeSidePanel(QStringLiteral("<B>Chart</B>"));
  FHistoryPanel = new TStatusCodeSidePanel(QStringLiteral("<B>History</B>"));
  for (TStatusCodeSidePanel* panel : {FHintPanel, FChartPanel, FHistoryPanel}) layout->addWidget(panel);
  // The rows' check boxes follow the chart panel (and are made anew when the hint
  // panel changes, which shares its side).
  for (TStatusCodeSidePanel* panel : {FHintPanel, FChartPanel})
    connect(panel, &TStatusCodeSidePanel::Toggled, this, [this] { UpdateCheckBoxes(); });

  auto* hint = new QVBoxLayout(FHintPanel->Content());
  hint->setContentsMargins(2, 2, 2, 2);
  FHintCaption = new QLabel;
  hint->addWidget(FHintCaption);
  FHintText = new QLabel;
  FHintText->setObjectName(QStringLiteral("HintText"));
  FHintText->setTextFormat(Qt::RichText);
  FHintText->setWordWrap(true);
  FHintText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  FHintText->setFont(font);
  hint->addWidget(FHintText, 1);

  BuildChart();
  BuildHistory();
}

// Builds a chart with one horizontal axis and two vertical ones: numbers use the left axis and
// booleans the right, so a 0/1 line isn't flattened by large numbers. SampleChart creates the
// lines later, when checked rows deliver values.
void TDialogStatusCode::BuildChart() {
  auto* layout = new QVBoxLayout(FChartPanel->Content());
  layout->setContentsMargins(2, 2, 2, 2);
  auto* bar = new QHBoxLayout;
  auto* clear = new QPushButton(QStringLiteral("Clear"));
  clear->setObjectName(QStringLiteral("ButtonChartClear"));
  clear->setAutoDefault(false);
  connect(clear, &QPushButton::clicked, this, &TDialogStatusCode::ClearChart);
  bar->addWidget(clear);
  FChartActive = new QCheckBox(QStringLiteral("Active"));
  FChartActive->setChecked(true);
  bar->addWidget(FChartActive);
  bar->addStretch();
  layout->addLayout(bar);

  FChart = new QChart;
  StyleChart(FChart);
  FChartX = new QValueAxis;
  FChartLeft = new QValueAxis;
  FChartRight = new QValueAxis;
  for (QValueAxis* axis : {FChartX, FChartLeft, FChartRight}) StyleAxis(axis);
  SetRoundTicks(*FChartX, 0, 10);
  SetRoundTicks(*FChartLeft, 0, 1);
  // Reaches slightly beyond 0 and 1 so that a boolean line doesn't lie exactly on the chart's
  // edge.
  SetRoundTicks(*FChartRight, -0.01, 1.01);
  FChart->addAxis(FChartX, Qt::AlignBottom);
  FChart->addAxis(FChartLeft, Qt::AlignLeft);
  FChart->addAxis(FChartRight, Qt::AlignRight);
  FChartView = new QChartView(FChart);
  FChartView->setRenderHint(QPainter::Antialiasing);
  layout->addWidget(FChartView, 1);
  // A cleared box hides every line of its index (a pair draws two).
  FChartLegend = NewLegend(FChartPanel->Content());
  FChartLegend->setObjectName(QStringLiteral("ChartLegend"));
  layout->addWidget(FChartLegend);
  connect(FChartLegend, &TChartLegend::Toggled, this, [this](const QString& title, bool shown) {
    for (QAbstractSeries* series : FChart->series())
      if (series->name() == title) series->setVisible(shown);
  });
}

void TDialogStatusCode::BuildHistory() {
  auto* layout = new QVBoxLayout(FHistoryPanel->Content());
  layout->setContentsMargins(2, 2, 2, 2);
  // The strip keeps a reference to FCoverageCells; UpdateHistory changes the bits in place and
  // then asks for a repaint.
  FCoverage = new TCoverageStrip(FCoverageCells, FHistoryPanel->Content());
  layout->addWidget(FCoverage);
  auto* bar = new QHBoxLayout;
  FHistoryActive = new QCheckBox(QStringLiteral("Active"));
  FHistoryActive->setChecked(true);
  FHistoryOnce = new QCheckBox(QStringLiteral("Once"));
  FHistoryMarks = new QCheckBox(QStringLiteral("Marks"));
  // Taking one more recording makes no sense while updates are off, so "Once" switches "Active"
  // on. UpdateHistory clears "Active" again when a new generation has arrived.
  connect(FHistoryOnce, &QCheckBox::toggled, this, [this](bool on) {
    if (on) FHistoryActive->setChecked(true);
  });
  for (QCheckBox* box : {FHistoryActive, FHistoryOnce, FHistoryMarks}) bar->addWidget(box);
  bar->addStretch();
  layout->addLayout(bar);

  FHistoryPages = new QTabWidget;
  layout->addWidget(FHistoryPages, 1);
  FHistoryChart = new QChart;
  StyleChart(FHistoryChart);
  FHistoryChart->setTitle(QStringLiteral(" "));
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  StyleAxis(x);
  StyleAxis(y);
  // The horizontal axis is the slot number, 0 to 99, and not a time.
  SetRoundTicks(*x, 0, 99);
  SetRoundTicks(*y, 0, 1);
  FHistoryChart->addAxis(x, Qt::AlignBottom);
  FHistoryChart->addAxis(y, Qt::AlignLeft);
  // The chart page: the chart with its legend below, copied as one picture.
  auto* chartPage = new QWidget;
  chartPage->setObjectName(QStringLiteral("HistoryChartPage"));
  auto* chartLayout = new QVBoxLayout(chartPage);
  chartLayout->setContentsMargins(0, 0, 0, 0);
  chartLayout->setSpacing(0);
  FHistoryView = new QChartView(FHistoryChart);
  FHistoryView->setRenderHint(QPainter::Antialiasing);
  chartLayout->addWidget(FHistoryView, 1);
  FHistoryLegend = NewLegend(chartPage);
  FHistoryLegend->setObjectName(QStringLiteral("HistoryLegend"));
  chartLayout->addWidget(FHistoryLegend);
  connect(FHistoryLegend, &TChartLegend::Toggled, this, [this](const QString& title, bool shown) {
    // The titles must match the names given in NewHistorySeries. Anything but "Second" means the
    // first line.
    const int line = title == QStringLiteral("Second") ? 1 : 0;
    // The lines are created by the first UpdateHistory that finds a history, so until then there
    // is nothing to show or hide.
    if (!FHistorySeries[line]) return;
    FHistorySeries[line]->setVisible(shown);
    for (QLineSeries* piece : FHistorySegments[line]) piece->setVisible(shown);
  });
  FHistoryPages->addTab(chartPage, QStringLiteral("Chart"));

  FHistoryTable = new QTreeWidget;
  FHistoryTable->setObjectName(QStringLiteral("HistoryTable"));
  FHistoryTable->setHeaderLabels({QStringLiteral("Index"), QStringLiteral("Value")});
  FHistoryTable->setRootIsDecorated(false);
  FHistoryTable->setUniformRowHeights(true);
  // The rows are made once, and UpdateHistory writes into them by slot number without checking, so
  // there must be at least HistorySlots of them.
  for (int s = 0; s < 100; ++s) new QTreeWidgetItem(FHistoryTable, {QString::number(s), QString()});
  FHistoryPages->addTab(FHistoryTable, QStringLiteral("Table"));

  // One menu serves both the chart and the table; the loop at the end of this method connects it
  // to each of them.
  auto* menu = new QMenu(this);
  connect(menu->addAction(QStringLiteral("Set factor and offset")), &QAction::triggered, this, [this] {
    QDialog dialog(this);
    auto* form = new QFormLayout(&dialog);
    auto* factor = new QLineEdit(QString::number(FHistoryFactor));
    auto* offset = new QLineEdit(QString::number(FHistoryOffset));
    form->addRow(QStringLiteral("Factor"), factor);
    form->addRow(QStringLiteral("Offset"), offset);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // The texts are read while the dialog and its line edits still exist. Cancel leaves factor and
    // offset as they were.
    if (ExecModal(dialog) == QDialog::Accepted) SetHistoryFactorAndOffset(factor->text(), offset->text());
  });
  QMenu* copy = menu->addMenu(QStringLiteral("Copy as..."));
  connect(copy->addAction(QStringLiteral("Bitmap")), &QAction::triggered, this, [this] {
    // The parent is the chart page, so the picture includes the legend below the chart.
    QGuiApplication::clipboard()->setImage(FHistoryView->parentWidget()->grab().toImage());
  });
  // The platform has no metafiles: both forms are the chart drawn as SVG.
  for (const char* caption : {"Metafile", "Enhanced Metafile"}) {
    connect(copy->addAction(QString::fromLatin1(caption)), &QAction::triggered, this, [this] {
      QBuffer buffer;
      buffer.open(QIODevice::WriteOnly);
      QSvgGenerator generator;
      generator.setOutputDevice(&buffer);
      QWidget* page = FHistoryView->parentWidget();
      generator.setSize(page->size());
      generator.setViewBox(QRect(QPoint(0, 0), page->size()));
      {
        // The inner block ends the painter before the buffer is read. QSvgGenerator writes out the
        // document when painting ends, so without the block the clipboard would get an incomplete
        // picture.
        QPainter painter(&generator);
        page->render(&painter);
      }
      auto* data = new QMimeData;
      data->setData(QStringLiteral("image/svg+xml"), buffer.data());
      // The clipboard takes ownership of the data object, so it isn't deleted here.
      QGuiApplication::clipboard()->setMimeData(data);
    });
  }
  connect(copy->addAction(QStringLiteral("CSV")), &QAction::triggered, this,
          [this] { QGuiApplication::clipboard()->setText(HistoryCsv()); });
  for (QWidget* page : {static_cast<QWidget*>(FHistoryView), static_cast<QWidget*>(FHistoryTable)}) {
    page->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(page, &QWidget::customContextMenuRequested, this,
            [menu, page](const QPoint& at) { menu->popup(page->mapToGlobal(at)); });
  }
}

// ----------------------------------------------------------------------------
// Hint

QString TDialogStatusCode::HintText(int index) {
  FHintCaption->setText(QString::number(index));
  QTreeWidgetItem* row = FindRow(index, 5);
  if (!row) return {};
  TStatusCodeTag* tag = GetTag(row);
  bool error = false;
  const std::string text = EvaluateStatusHint(tag->Info.Hint, tag->Value, error);
  // A hint that can't be evaluated marks its code: 0x0000FF is red in the byte order that FromBgr
  // reads.
  if (error) tag->Colour = 0x0000FF;
  return QString::fromStdString(text);
}

// ----------------------------------------------------------------------------
// Chart

void TDialogStatusCode::UpdateCheckBoxes() {
  const bool boxes = FChartPanel->Expanded();
  for (auto& [index, tag] : FTags) {
    auto* row = static_cast<QTreeWidgetItem*>(tag->Item);
    if (boxes) {
      ForgetSeries(*tag);
      row->setCheckState(ColumnId, Qt::Unchecked);
    } else {
      // An invalid value removes the check box, whereas Qt::Unchecked would still draw an empty
      // one. SampleChart reads the missing state as unchecked and drops the lines of such a row.
      row->setData(ColumnId, Qt::CheckStateRole, QVariant());
    }
  }
  // Room for the check box before the picture and the right-aligned index.
  FList->header()->resizeSection(ColumnId, boxes ? 140 : 110);
  UpdateMenus();
}

// Removes both lines of a code from the chart. A tag without lines passes through unchanged, so
// SampleChart can call this for each unchecked row.
void TDialogStatusCode::ForgetSeries(TStatusCodeTag& tag) {
  for (void** slot : {&tag.Series, &tag.SecondSeries}) {
    if (auto* series = static_cast<QLineSeries*>(*slot)) {
      // Removing a series from the chart hands its ownership back to the caller, which is why it
      // is deleted next.
      FChart->removeSeries(series);
      delete series;
    }
    *slot = nullptr;
  }
  UpdateChartLegend();
}

void TDialogStatusCode::UpdateChartLegend() {
  // The legend is created near the end of BuildChart; before that there is nothing to update.
  if (!FChartLegend) return;
  std::vector<std::pair<QString, QColor>> entries;
  QStringList titles, hidden;
  for (QAbstractSeries* series : FChart->series()) {
    // The two lines of a pair share one name, the code's index, so they get a single entry with
    // the colour of the first.
    if (titles.contains(series->name())) continue;
    titles << series->name();
    entries.emplace_back(series->name(), static_cast<QLineSeries*>(series)->pen().color());
    if (!series->isVisible()) hidden << series->name();
  }
  if (titles == FChartLegend->Titles()) {
    // The same lines: only the boxes follow (a pair's second line adds no entry).
    for (const QString& title : titles) {
      // Without the blocker the box would report a change, and the handler in BuildChart would set
      // the visibility that was just read from.
      const QSignalBlocker quiet(FChartLegend->Entry(title));
      FChartLegend->Entry(title)->setChecked(!hidden.contains(title));
    }
    return;
  }
  FChartLegend->SetEntries(entries, hidden);
}

void TDialogStatusCode::ClearChart() {
  // The tags' pointers are cleared first because removeAllSeries deletes the series they point to.
  // The rows stay checked, so the next SampleChart starts new lines for them.
  for (auto& [index, tag] : FTags) tag->Series = tag->SecondSeries = nullptr;
  FChart->removeAllSeries();
  // The left axis forgets its old extremes and takes its range from the next number drawn.
  // FSampleCount goes on, so new lines don't start at 0 again.
  FLeftAny = false;
  UpdateChartLegend();
}

void TDialogStatusCode::ChartSeriesClicked(int index) {
  QTreeWidgetItem* row = FindRow(index, 5);
  if (!row) return;
  FList->clearSelection();
  FList->setCurrentItem(row);
  row->setSelected(true);
}

// Adds one snapshot to the chart. Each checked row gets its points at the same x, lines are
// created at a row's first value, and afterwards the axes are fitted. The x value counts calls and
// isn't a time, so uneven intervals between snapshots don't show.
void TDialogStatusCode::SampleChart(const TStatusCodeServer::TClientData& snapshot) {
  const double x = double(FSampleCount);
  auto makeSeries = [this](int index, uint32_t colour, bool boolean, bool dotted) {
    auto* series = new QLineSeries;
    series->setName(QString::number(index));
    QPen pen(FromBgr(colour));
    pen.setWidth(2);
    if (dotted) pen.setStyle(Qt::DotLine);
    series->setPen(pen);
    series->setProperty("tag", index);
    series->setProperty("stairs", boolean);
    // A series must belong to the chart before an axis can be attached to it.
    FChart->addSeries(series);
    series->attachAxis(FChartX);
    series->attachAxis(boolean ? FChartRight : FChartLeft);
    connect(series, &QLineSeries::clicked, this, [this, index] { ChartSeriesClicked(index); });
    // A pair's second line starts hidden when the legend hides its index.
    for (QAbstractSeries* other : FChart->series())
      if (other != series && other->name() == series->name()) series->setVisible(other->isVisible());
    // Comes after the visibility is settled, because the legend reads it from the series.
    UpdateChartLegend();
    return series;
  };
  auto addPoint = [this, x](QLineSeries* series, double y) {
    // A boolean line is drawn as stairs: the previous level up to the new x first.
    if (series->property("stairs").toBool() && series->count() > 0) series->append(x, series->at(series->count() - 1).y());
    // A boolean that was 0 at x = 4 and is 1 at x = 5 gives the points (4,0), (5,0), (5,1), a
    // vertical step instead of a slope.
    series->append(x, y);
    // Booleans use the fixed right axis and must not widen the range of the left one.
    if (series->property("stairs").toBool()) return;
    // The first number sets both ends, so the range doesn't have to include 0.
    if (!FLeftAny) FLeftMin = FLeftMax = y;
    FLeftAny = true;
    FLeftMin = std::min(FLeftMin, y);
    FLeftMax = std::max(FLeftMax, y);
  };
  for (const TStatusCode& code : snapshot.Codes) {
    QTreeWidgetItem* row = FindRow(code.GetIndex(), 5);
    if (!row) continue;
    TStatusCodeTag& tag = *GetTag(row);
    // Clearing a row's box takes effect here, at the next snapshot that contains its code.
    if (row->checkState(ColumnId) != Qt::Checked) {
      ForgetSeries(tag);
      continue;
    }
    const TStatusValue& value = code.Value;
    // The kind of the first value decides the axis and the stairs drawing, and the line keeps both
    // until it is forgotten.
    const bool boolean = value.Kind() == TStatusValue::KindBoolean;
    if (!tag.Series)
      tag.Series = makeSeries(tag.Index, ColorOfIndex(int(FChart->series().size())), boolean, false);
    auto* series = static_cast<QLineSeries*>(tag.Series);
    if (value.Kind() == TStatusValue::KindNumber2 && !tag.SecondSeries) {
      // Packs the first line's colour back into the order that FromBgr reads, so the dotted line
      // matches it: yellow (255, 255, 0) becomes 0x00FFFF. The shifts bind tighter than the |
      // operators.
      const QColor c = series->pen().color();
      tag.SecondSeries = makeSeries(tag.Index, uint32_t(c.red() | c.green() << 8 | c.blue() << 16), false, true);
    }
    switch (value.Kind()) {
    case TStatusValue::KindBoolean: addPoint(series, value.AsBool() ? 1 : 0); break;
    case TStatusValue::KindInteger: addPoint(series, value.AsInt()); break;
    case TStatusValue::KindNumber: addPoint(series, value.AsFloat()); break;
    case TStatusValue::KindNumber2:
      addPoint(series, value.AsFloatAt(0));
      addPoint(static_cast<QLineSeries*>(tag.SecondSeries), value.AsFloatAt(1));
      break;
    default: break;
    }
  }
  ++FSampleCount;
  // Shows about the last 200 samples: a count of 250 gives 50 to 250, and a count of 5 gives 0 to
  // 10, since the right end is never below 10.
  SetRoundTicks(*FChartX, std::max(0.0, double(FSampleCount) - 200.0), std::max(10.0, double(FSampleCount)));
  if (FLeftAny) {
    // Leaves 5 percent free at both ends: values from 2 to 12 give 1.5 to 12.5. A constant line at
    // 3 gives 2 to 4, as a range of zero height could not be drawn.
    const double margin = FLeftMax > FLeftMin ? (FLeftMax - FLeftMin) * 0.05 : 1.0;
    SetRoundTicks(*FChartLeft, FLeftMin - margin, FLeftMax + margin);
  }
}

// ----------------------------------------------------------------------------
// History

// A piece of history line 0 (solid) or 1 (dotted), yellow; the legend's box of the line
// shows or hides every piece of it.
QLineSeries* TDialogStatusCode::NewHistorySeries(int line, int index) {
  auto* series = new QLineSeries;
  QPen pen(FromBgr(ColorOfIndex(0)));
  pen.setWidth(2);
  if (line == 1) pen.setStyle(Qt::DotLine);
  series->setPen(pen);
  series->setName(line == 0 ? QStringLiteral("Value") : QStringLiteral("Second"));
  series->setProperty("tag", index);
  series->setPointLabelsColor(Qt::white);
  series->setPointLabelsFormat(QStringLiteral("@yPoint"));
  FHistoryChart->addSeries(series);
  // The history chart has one axis in each direction, so both are attached to the line.
  for (QAbstractAxis* axis : FHistoryChart->axes()) series->attachAxis(axis);
  // The index is read from the property at the time of the click, because a series is reused when
  // another row is selected. Capturing the index would report the first row for good.
  connect(series, &QLineSeries::clicked, this, [this, series] { ChartSeriesClicked(series->property("tag").toInt()); });
  // A later piece takes over the visibility of its line's first series. While that first series is
  // being created the slot is still null, so it keeps the default.
  if (FHistorySeries[line]) series->setVisible(FHistorySeries[line]->isVisible());
  return series;
}

void TDialogStatusCode::UpdateHistoryLegend() {
  // Testing one line is enough, because UpdateHistory creates both together.
  if (!FHistorySeries[0]) return;
  const QStringList titles{QStringLiteral("Value"), QStringLiteral("Second")};
  if (FHistoryLegend->Titles() != titles) {
    const QColor yellow = FromBgr(ColorOfIndex(0));
    FHistoryLegend->SetEntries({{titles[0], yellow}, {titles[1], yellow}}, {});
  }
  for (int line = 0; line < 2; ++line) {
    QCheckBox* box = FHistoryLegend->Entry(titles[line]);
    // Copying the state into the box must not fire the handler that would set the series again.
    const QSignalBlocker quiet(box);
    box->setChecked(FHistorySeries[line]->isVisible());
  }
}

// Gives access to the variable shared by the windows, so the remembered generation isn't lost when
// a window closes.
int TDialogStatusCode::RememberedHistoryGeneration() { return GHistoryGeneration; }
void TDialogStatusCode::SetRememberedHistoryGeneration(int generation) { GHistoryGeneration = generation; }

void TDialogStatusCode::SetHistoryFactorAndOffset(const QString& factor, const QString& offset) {
  FHistoryFactor = TextToFloatW(factor);
  // A factor of 0 would put all numbers on the offset, so it is replaced by 1. New settings show
  // at the next UpdateHistory, since nothing is redrawn here.
  if (FHistoryFactor == 0.0) FHistoryFactor = 1.0;
  FHistoryOffset = TextToFloatW(offset);
}

// Writes one line per slot, the value followed by a comma, so 5 becomes "5," and an empty slot
// leaves just its comma. The values come from the table and are therefore without factor and
// offset.
QString TDialogStatusCode::HistoryCsv() const {
  QString text;
  for (int s = 0; s < FHistoryTable->topLevelItemCount(); ++s)
    text += FHistoryTable->topLevelItem(s)->text(1).trimmed() + QStringLiteral(",\r\n");
  return text;
}

// Redraws strip, table and chart from the history of one row. It first collects runs of points and
// value ranges from the slots, then spreads the runs over series that are kept between calls, and
// last fits the axis and the legend. Without a selected row or a recorded history it returns early
// and the former picture stays.
void TDialogStatusCode::UpdateHistory(const TStatusCodeServer::TClientData& snapshot) {
  const QList<QTreeWidgetItem*> selected = FList->selectedItems();
  // With several rows selected the current one wins. The current row can also be unselected, and
  // then the first selected row is taken.
  QTreeWidgetItem* row = FList->currentItem() && FList->currentItem()->isSelected()
                             ? FList->currentItem()
                             : (selected.isEmpty() ? nullptr : selected.first());
  if (!row) return;
  const TStatusCodeTag& tag = *GetTag(row);
  const TStatusCodeServer::TStatusCodeHistory* history = snapshot.FindHistory(tag.Index);
  if (!history) return;
  // Stops repainting while the rows are rewritten. There must be no return between here and the
  // call that turns updates on again.
  FHistoryTable->setUpdatesEnabled(false);
  FHistoryChart->setTitle(QString::number(tag.Index) + QLatin1Char(' ') + tag.Info.Description);
  if (!FHistorySeries[0]) {
    for (int i = 0; i < 2; ++i) FHistorySeries[i] = NewHistorySeries(i, tag.Index);
    // The second line stays hidden until a pair turns up in the loop below.
    FHistorySeries[1]->setVisible(false);
  }
  // Empty slots are gaps: each line is drawn in pieces of consecutive filled slots, and a
  // piece ends where the colour of its points changes. A point's colour is that of the
  // stretch leading to it: the second line is yellow at pairs and gray elsewhere.
  struct TRun {
    QList<QPointF> Points;
    QColor Colour;
  };
  const QColor yellow = FromBgr(ColorOfIndex(0));
  const QColor gray(0x80, 0x80, 0x80);
  QList<TRun> runs[2];
  // Slot 0 must start a run, and 0 differs from -2 + 1. A start value of -1 would make it look
  // like a continuation and read the last run of an empty list.
  int previous[2] = {-2, -2};
  auto add = [&](int line, int s, double y, const QColor& colour) {
    // Filled slots 0, 1, 2, 5 and 6 give two runs, 0 to 2 and 5 to 6, and nothing is drawn across
    // the gap.
    if (s != previous[line] + 1) {
      runs[line].append(TRun{{}, colour});
    } else if (runs[line].back().Colour != colour) {
      // The new colour starts at the last point, so that the line stays whole.
      runs[line].append(TRun{{runs[line].back().Points.back()}, colour});
    }
    runs[line].back().Points << QPointF(s, y);
    previous[line] = s;
  };
  // The axis takes in the second line's values only while that line is shown.
  double low = 0.0, high = 1.0, secondLow = 0.0, secondHigh = 0.0;
  bool any = false, anySecond = false;
  auto note = [&](double y) {
    if (!any) low = high = y;
    any = true;
    low = std::min(low, y);
    high = std::max(high, y);
  };
  auto noteSecond = [&](double y) {
    if (!anySecond) secondLow = secondHigh = y;
    anySecond = true;
    secondLow = std::min(secondLow, y);
    secondHigh = std::max(secondHigh, y);
  };
  for (int s = 0; s < TStatusCodeServer::HistorySlots; ++s) {
    // A slot that the current sequence has not filled (yet) holds no value.
    const TStatusValue v = history->Filled[size_t(s)] ? history->Values[size_t(s)] : TStatusValue();
    FCoverageCells[size_t(s)] = history->Filled[size_t(s)];
    // The table shows the value as received; factor and offset apply to the chart alone.
    FHistoryTable->topLevelItem(s)->setText(1, QString::fromStdString(v.ToText()));
    switch (v.Kind()) {
    case TStatusValue::KindBoolean:
      add(0, s, v.AsBool() ? 1 : 0, yellow);
      // The second line runs along 0 in gray where there is no pair, so that it isn't broken
      // between pairs.
      add(1, s, 0, gray);
      // Booleans are drawn as 0 or 1 without factor and offset.
      note(v.AsBool() ? 1 : 0);
      noteSecond(0);
      break;
    case TStatusValue::KindInteger:
    case TStatusValue::KindNumber: {
      // With factor 0.1 and offset 5, a recorded 200 is drawn at 25.
      const double y = (v.Kind() == TStatusValue::KindInteger ? v.AsInt() : v.AsFloat()) * FHistoryFactor + FHistoryOffset;
      add(0, s, y, yellow);
      add(1, s, 0, gray);
      note(y);
      noteSecond(0);
      break;
    }
    case TStatusValue::KindNumber2: {
      const double a = v.AsFloatAt(0) * FHistoryFactor + FHistoryOffset;
      const double b = v.AsFloatAt(1) * FHistoryFactor + FHistoryOffset;
      add(0, s, a, yellow);
      add(1, s, b, yellow);
      note(a);
      noteSecond(b);
      // The first series must be shown before the pieces are topped up below, because a new piece
      // copies its visibility from it.
      FHistorySeries[1]->setVisible(true);
      for (QLineSeries* piece : FHistorySegments[1]) piece->setVisible(true);
      break;
    }
    default: break;
    }
  }
  for (int i = 0; i < 2; ++i) {
    // The first run goes to FHistorySeries and the others to the pieces, so three runs need two
    // pieces. Surplus pieces from an earlier call are kept for reuse.
    std::vector<QLineSeries*>& pieces = FHistorySegments[i];
    while (int(pieces.size()) + 1 < int(runs[i].size())) pieces.push_back(NewHistorySeries(i, tag.Index));
    const auto paint = [](QLineSeries* series, const TRun& run) {
      // Replaces the points in one step, which is much cheaper than appending them one by one.
      series->replace(run.Points);
      // The empty run that stands for a missing one has no valid colour; then the pen stays as it
      // is and the series just loses its points.
      if (run.Colour.isValid() && series->pen().color() != run.Colour) {
        QPen pen = series->pen();
        pen.setColor(run.Colour);
        series->setPen(pen);
      }
    };
    // value() returns an empty run when the index is past the end, so an empty history clears the
    // line and surplus pieces are emptied instead of showing old points.
    paint(FHistorySeries[i], runs[i].value(0));
    for (size_t k = 0; k < pieces.size(); ++k) paint(pieces[k], runs[i].value(qsizetype(k) + 1));
    // The series may have been made for another row, so the index that a click reports is renewed
    // at each update.
    for (QLineSeries* series : pieces) series->setProperty("tag", tag.Index);
    FHistorySeries[i]->setProperty("tag", tag.Index);
    FHistorySeries[i]->setPointLabelsVisible(FHistoryMarks->isChecked());
    for (QLineSeries* series : pieces) series->setPointLabelsVisible(FHistoryMarks->isChecked());
  }
  if (anySecond && FHistorySeries[1]->isVisible()) {
    if (!any) low = secondLow, high = secondHigh;
    low = std::min(low, secondLow);
    high = std::max(high, secondHigh);
  }
  if (auto* y = qobject_cast<QValueAxis*>(FHistoryChart->axes(Qt::Vertical).value(0))) {
    // Leaves 5 percent free at both ends, so 0 to 10 becomes -0.5 to 10.5. Equal ends get 1 on
    // either side to keep the axis from collapsing.
    const double margin = high > low ? (high - low) * 0.05 : 1.0;
    SetRoundTicks(*y, low - margin, high + margin);
  }
  // Comes after the loop because a pair may have changed the second line's visibility, which the
  // legend's boxes copy.
  UpdateHistoryLegend();
  FHistoryTable->setUpdatesEnabled(true);
  FCoverage->update();
  // Any difference counts as a new recording, not just a higher number. With "Once" ticked, the
  // first new generation is still drawn above and then clears "Active"; the same generation seen
  // again leaves the box alone.
  if (history->Generation != GHistoryGeneration) {
    GHistoryGeneration = history->Generation;
    if (FHistoryOnce->isChecked()) FHistoryActive->setChecked(false);
  }
}
