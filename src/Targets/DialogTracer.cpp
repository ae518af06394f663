/*
 * Displays snapshots that it fetches from the tracer server under the client number FIndex. The
 * constructor builds four tabs, and Tick, driven by the timer, picks its work by the position of
 * the current tab. A refresh asks the server for a fresh snapshot object that the window then
 * owns, and hands it to a table model, the list or the chart. The trace model only borrows its
 * snapshot, so it must be detached before FTrace is replaced or destroyed. FReleased records that
 * the server already knows the window is ending, which keeps the destructor from reporting it
 * again.
 */
#include "Targets/DialogTracer.h"

#include "Core/Error.h"
#include "Core/ProjectWorkFolder.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/GUI/RoundTicks.h"
#include "Model/Profiler.h"

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtCore/QAbstractTableModel>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableView>
#include <QtWidgets/QVBoxLayout>

namespace {

const char Source[] = "Targets\\DialogTracer";
// Tall enough for row 0 of the coverage grid to show source names turned upright; ToggleHeaderRow
// switches between this and the normal row height.
constexpr int HeaderRowHeight = 360;

QFont CodeFont(int size) {
  QFont font(QStringLiteral("Hack"));
  font.setPointSize(size);
  font.setStyleHint(QFont::Monospace);
  return font;
}

QPushButton* Button(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // Push buttons in a QDialog are auto-default unless told otherwise, and pressing Enter would
  // then click one of them.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// The trace list: "File" and "Line" of every entry of the snapshot.
class TTracerTraceModel : public QAbstractTableModel {
public:
  explicit TTracerTraceModel(QObject* parent) : QAbstractTableModel(parent) {}
  // The trace is borrowed, not owned: it must live until the next Set call. The model reset makes
  // the view ask for the row count again, and null gives an empty list.
  void Set(const TTracerServer::TTrace* trace) {
    beginResetModel();
    FTrace = trace;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() || !FTrace ? 0 : FTrace->Count(); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!FTrace || role != Qt::DisplayRole || index.row() >= FTrace->Count()) return {};
    if (index.column() == 0) return QString::fromUtf8(FTrace->Name(index.row()));
    return FTrace->Line(index.row());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QStringLiteral("File") : QStringLiteral("Line");
  }

private:
  const TTracerServer::TTrace* FTrace = nullptr;
};

// The coverage grid: row 0 the source names, row r the counts of line r - 1; column 0
// the row numbers, column c the source c - 1. Cells are drawn by the delegate below.
class TTracerCoverageModel : public QAbstractTableModel {
public:
  explicit TTracerCoverageModel(QObject* parent) : QAbstractTableModel(parent) {}
  // Takes over the snapshot. A reset is used only when the number of columns changes; with the
  // same number, dataChanged repaints the cells and leaves the view's column widths and scroll
  // position alone. The row count is fixed, so columns are all there is to compare, and the old
  // count has to be read before the move replaces FCoverage.
  void Set(std::unique_ptr<TTracerServer::TCoverage> coverage) {
    const int before = columnCount({});
    const int after = coverage ? coverage->GetCount() + 1 : 1;
    if (after != before) beginResetModel();
    FCoverage = std::move(coverage);
    if (after != before)
      endResetModel();
    else
      emit dataChanged(index(0, 0), index(rowCount({}) - 1, after - 1));
  }
  const TTracerServer::TCoverage* Coverage() const { return FCoverage.get(); }
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : TTracerServer::Lines + 1; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : (FCoverage ? FCoverage->GetCount() : 0) + 1;
  }
  // Empty on purpose for every role: the delegate reads the snapshot through Coverage() and draws
  // the cells itself.
  QVariant data(const QModelIndex&, int) const override { return {}; }
  QVariant headerData(int, Qt::Orientation, int) const override { return {}; }

private:
  std::unique_ptr<TTracerServer::TCoverage> FCoverage;
};

class TTracerCoverageDelegate : public QStyledItemDelegate {
public:
  TTracerCoverageDelegate(TTracerCoverageModel* model, QObject* parent) : QStyledItemDelegate(parent), FModel(model) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const TTracerServer::TCoverage* coverage = FModel->Coverage();
    // Without a snapshot nothing is drawn, not even the row numbers in column 0.
    if (!coverage) return;
    const QRect cell = option.rect;
    const int row = index.row(), column = index.column();
    painter->save();
    painter->setFont(option.font);
    // drawText places text by its baseline, so adding the ascent to the cell's top puts the
    // letters just inside the upper edge.
    const int ascent = QFontMetrics(option.font).ascent();
    if (column == 0) {
      if (row >= 1) painter->drawText(cell.left() + 2, cell.top() + ascent, QString::number(row));
    } else if (column - 1 < coverage->GetCount()) {
      if (row == 0) {
        // The source's name, turned by 90 degrees, reading upwards from the cell's foot.
        painter->translate(cell.left() + 2 + ascent, cell.bottom() - 2);
        painter->rotate(-90);
        painter->drawText(0, 0, QString::fromUtf8(coverage->GetName(column - 1)));
      } else {
        const int32_t n = coverage->GetHits(column - 1, row - 1);
        // Lines that never ran stay blank, so coloured cells stand out as executed lines.
        if (n != 0) {
          painter->fillRect(cell, TDialogTracer::CellColor(n, coverage->GetMax()));
          painter->setPen(Qt::black);
          painter->drawText(cell.left() + 2, cell.top() + ascent, QString::number(n));
        }
      }
    }
    painter->restore();
  }

private:
  TTracerCoverageModel* FModel;
};

// ----------------------------------------------------------------------------

TDialogTracer::TDialogTracer(QWidget* owner, int index, const std::string& peer, TTracerServer& server,
                             std::function<QString()> projectFolder)
    : QDialog(owner, Qt::Window), FServer(server), FIndex(index), FPeer(peer),
      FProjectFolder(std::move(projectFolder)), FPages(new QTabWidget(this)), FTimer(new QTimer(this)) {
  setObjectName(QStringLiteral("Tracer"));
  setWindowTitle(QStringLiteral("Trace for ") + QString::fromUtf8(peer));
  resize(1024, 532);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(FPages);
  FPages->addTab(BuildTracePage(), QStringLiteral("Trace"));
  FPages->addTab(BuildCoveragePage(), QStringLiteral("Coverage"));
  FPages->addTab(BuildProfilerPage(), QStringLiteral("Profiler"));
  FPages->addTab(BuildMemoryPage(), QStringLiteral("Memory usage"));
  FTimer->setInterval(500);
  connect(FTimer, &QTimer::timeout, this, &TDialogTracer::Tick);
  FTimer->start();
}

// Members such as FTrace are destroyed before the QObject base deletes the child models and views,
// so the model lets go of the trace first. The server is told only when neither closeEvent nor
// DestroyWindow has already settled the matter.
TDialogTracer::~TDialogTracer() {
  FTraceModel->Set(nullptr);
  if (!FReleased) FServer.CloseWindow(FIndex);
}

QWidget* TDialogTracer::BuildTracePage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* splitter = new QSplitter(Qt::Horizontal, page);
  FTraceList = new QTableView(splitter);
  FTraceList->setObjectName(QStringLiteral("ListViewTrace"));
  FTraceModel = new TTracerTraceModel(this);
  FTraceList->setModel(FTraceModel);
  FTraceList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTraceList->setSelectionMode(QAbstractItemView::SingleSelection);
  FTraceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTraceList->verticalHeader()->hide();
  FTraceList->setFont(CodeFont(10));
  FTraceList->verticalHeader()->setDefaultSectionSize(QFontMetrics(FTraceList->font()).height() + 4);
  FTraceList->horizontalHeader()->setStretchLastSection(true);
  FTraceList->setColumnWidth(0, 220);
  // An invalid index becomes row -1, which SelectTraceRow ignores while a trace is loaded.
  connect(FTraceList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { SelectTraceRow(current.isValid() ? current.row() : -1); });
  FEditor = new TFrameAdvMemo(splitter);
  FEditor->SetReadOnly(true);
  splitter->addWidget(FTraceList);
  splitter->addWidget(FEditor);
  splitter->setSizes({320, 680});
  layout->addWidget(splitter, 1);
  auto* buttons = new QHBoxLayout;
  auto* refresh = Button(QStringLiteral("Refresh"), page);
  refresh->setObjectName(QStringLiteral("ButtonTraceRefresh"));
  connect(refresh, &QPushButton::clicked, this, &TDialogTracer::RefreshTrace);
  buttons->addWidget(refresh);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  return page;
}

QWidget* TDialogTracer::BuildCoveragePage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  FGrid = new QTableView(page);
  FGrid->setObjectName(QStringLiteral("DrawGridCoverage"));
  FCoverageModel = new TTracerCoverageModel(this);
  FGrid->setModel(FCoverageModel);
  FGrid->setItemDelegate(new TTracerCoverageDelegate(FCoverageModel, this));
  FGrid->setFont(CodeFont(8));
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setSelectionMode(QAbstractItemView::NoSelection);
  FGrid->verticalHeader()->hide();
  // The header is only a handle for sizing the columns; the names are in row 0.
  FGrid->horizontalHeader()->setDefaultSectionSize(QFontMetrics(FGrid->font()).horizontalAdvance(QStringLiteral("00000")) + 8);
  // The low minimum lets the user squeeze columns far below the default width of about five
  // digits.
  FGrid->horizontalHeader()->setMinimumSectionSize(8);
  FGrid->horizontalHeader()->setFixedHeight(6);
  FGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  FGrid->verticalHeader()->setDefaultSectionSize(QFontMetrics(FGrid->font()).height() + 2);
  FGrid->setRowHeight(0, HeaderRowHeight);
  // Mouse events of an item view arrive at its viewport, so the filter that catches double-clicks
  // has to sit there and not on the table.
  FGrid->viewport()->installEventFilter(this);
  layout->addWidget(FGrid);
  return page;
}

QWidget* TDialogTracer::BuildProfilerPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  FProfilerList = new QListWidget(page);
  FProfilerList->setObjectName(QStringLiteral("ListBoxProfiler"));
  FProfilerList->setFont(CodeFont(10));
  layout->addWidget(FProfilerList, 1);
  auto* buttons = new QHBoxLayout;
  FProfilerRefresh = Button(QStringLiteral("Refresh"), page);
  FProfilerRefresh->setObjectName(QStringLiteral("ButtonProfilerRefresh"));
  FProfilerRefresh->setEnabled(FServer.HasProfiler(FIndex));
  connect(FProfilerRefresh, &QPushButton::clicked, this, &TDialogTracer::RefreshProfiler);
  buttons->addWidget(FProfilerRefresh);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  return page;
}

QWidget* TDialogTracer::BuildMemoryPage() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* chart = new QChart;
  chart->setBackgroundBrush(Qt::black);
  chart->setPlotAreaBackgroundBrush(Qt::black);
  chart->setPlotAreaBackgroundVisible(true);
  chart->legend()->hide();
  FSeries = new QLineSeries(chart);
  FSeries->setPen(QPen(QColor(0, 255, 0), 1));
  chart->addSeries(FSeries);
  auto* x = new QValueAxis(chart);
  auto* y = new QValueAxis(chart);
  for (QValueAxis* axis : {x, y}) {
    axis->setLabelsColor(Qt::white);
    axis->setGridLineColor(QColor(60, 60, 60));
  }
  // Starting ranges for an empty chart; RefreshMemory never shrinks the axes below these same
  // limits.
  SetRoundTicks(*x, 0, 10);
  SetRoundTicks(*y, 0, 1024);
  // An axis must belong to the chart before a series can be attached to it, hence addAxis comes
  // ahead of attachAxis.
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  FSeries->attachAxis(x);
  FSeries->attachAxis(y);
  auto* view = new QChartView(chart, page);
  view->setObjectName(QStringLiteral("ChartMemory"));
  view->setRenderHint(QPainter::Antialiasing);
  view->setBackgroundBrush(Qt::black);
  layout->addWidget(view, 1);
  auto* buttons = new QHBoxLayout;
  auto* refresh = Button(QStringLiteral("Refresh"), page);
  refresh->setObjectName(QStringLiteral("ButtonMemoryRefresh"));
  connect(refresh, &QPushButton::clicked, this, &TDialogTracer::RefreshMemory);
  FAutoRefresh = new QCheckBox(QStringLiteral("Auto refresh"), page);
  FAutoRefresh->setChecked(true);
  auto* clear = Button(QStringLiteral("Clear"), page);
  clear->setObjectName(QStringLiteral("ButtonMemoryClear"));
  connect(clear, &QPushButton::clicked, this, &TDialogTracer::ClearMemory);
  buttons->addWidget(refresh);
  buttons->addWidget(FAutoRefresh);
  buttons->addWidget(clear);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  return page;
}

// Runs from green for rare lines to red for the most frequent one. With n = 50 and max = 100 the
// shade is 50 * 127 / 100 = 63, giving the colour (191, 192, 128); n equal to max gives 127 and
// (255, 128, 128). The product is taken in 64 bits because n * 127 leaves the 32-bit range at
// about 17 million hits. A max of 0 avoids the division, and the clamp holds negative or oversized
// counts within 0 to 127.
QColor TDialogTracer::CellColor(int32_t n, uint32_t max) {
  const int e = max == 0 ? 0 : int(int64_t(n) * 127 / int64_t(max));
  const int shade = e < 0 ? 0 : e > 127 ? 127 : e;
  return QColor(shade + 128, 255 - shade, 128);
}

// Drops the first character of the source, whatever it is, turns backslashes into slashes and
// cleans the joined path, so that ".." parts are resolved before the test. With the folder
// /p/.remote, "@sub\a.lua" gives /p/.remote/sub/a.lua, while "@..\x.lua" becomes /p/x.lua and is
// refused.
QString TDialogTracer::SourcePath(const QString& projectFolder, const std::string& source, QString* error) {
  const QString remote = QDir::cleanPath(ProjectWorkFolder(projectFolder, TWorkFolder::Remote));
  QString name = QString::fromUtf8(source.empty() ? source : source.substr(1));
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString path = QDir::cleanPath(remote + QLatin1Char('/') + name);
  // An absolute name would pass the prefix test once it is appended to the folder, so it is tested
  // on its own. The slash at the end of the prefix matters too: without it a sibling such as
  // /p/.remote2 would count as inside.
  if (name.isEmpty() || name.contains(QChar(0)) || QDir::isAbsolutePath(name) ||
      !path.startsWith(remote + QLatin1Char('/'))) {
    if (error) *error = QStringLiteral("The source '%1' is not a file of the folder '%2'").arg(name, remote);
    return {};
  }
  return path;
}

const TTracerServer::TCoverage* TDialogTracer::Coverage() const { return FCoverageModel->Coverage(); }

void TDialogTracer::Tick() {
  // The case numbers are the tab positions given by the order of the addTab calls in the
  // constructor, so both must change together. The trace page, position 0, is not refreshed by the
  // timer but only by its button.
  switch (FPages->currentIndex()) {
    case 1:
      FCoverageModel->Set(FServer.GetCoverage(FIndex));
      FGrid->setRowHeight(0, FGrid->rowHeight(0));
      FGrid->viewport()->update();
      break;
    case 2:
      FProfilerRefresh->setEnabled(FServer.HasProfiler(FIndex));
      break;
    case 3:
      if (FAutoRefresh->isChecked()) RefreshMemory();
      break;
    default:
      break;
  }
}

void TDialogTracer::RefreshTrace() {
  FTraceList->setUpdatesEnabled(false);
  // Assigning FTrace deletes the old snapshot, so the model is emptied first. Updates are off in
  // between, which spares the list a repaint in its empty state.
  FTraceModel->Set(nullptr);
  FTrace = FServer.GetTrace(FIndex);
  FTraceModel->Set(FTrace.get());
  FTraceList->setUpdatesEnabled(true);
}

void TDialogTracer::RefreshProfiler() {
  std::unique_ptr<TProfiler> profiler = FServer.GetProfiler(FIndex);
  // Without a profiler the previous report stays on screen.
  if (!profiler) return;
  FProfiler = std::move(profiler);
  FProfilerList->clear();
  FProfilerList->addItems(FProfiler->ReportViewLines(1000));
  // The column titles, underlined.
  if (QListWidgetItem* titles = FProfilerList->item(2)) {
    // The titles are the third line of the report. A shorter report has no item 2, and item() then
    // returns null, so this block is skipped.
    QFont font = FProfilerList->font();
    font.setUnderline(true);
    titles->setFont(font);
  }
}

void TDialogTracer::RefreshMemory() {
  std::unique_ptr<TTracerServer::TMemory> memory = FServer.GetMemory(FIndex);
  // Without a new snapshot the chart keeps its old curve.
  if (!memory) return;
  QList<QPointF> points;
  int32_t top = 0;
  for (int i = 0; i < memory->Count; ++i) {
    points.append(QPointF(i, memory->Samples[size_t(i)]));
    top = std::max(top, memory->Samples[size_t(i)]);
  }
  // Replacing all points in one call makes the chart update once instead of once per sample.
  FSeries->replace(points);
  // The axes follow the samples (the chart does not scale by itself).
  const auto axes = FSeries->attachedAxes();
  for (QAbstractAxis* axis : axes) {
    auto* value = qobject_cast<QValueAxis*>(axis);
    if (!value) continue;
    // The horizontal axis spans at least 10 samples. The vertical one leaves a tenth of headroom
    // above the peak but never ends below 1024: a peak of 2000 asks for 2200, a peak of 500 for
    // 1024.
    if (axis->orientation() == Qt::Horizontal)
      SetRoundTicks(*value, 0, std::max(10, memory->Count));
    else
      SetRoundTicks(*value, 0, std::max(1024.0, double(top) * 1.1));
  }
}

// Clears the samples held by the server only; the curve on screen changes with the next
// RefreshMemory.
void TDialogTracer::ClearMemory() { FServer.ClearMemory(FIndex); }

// Shows the source line of a trace entry. The file is read only when its path differs from the one
// loaded last, so stepping through entries of one file just moves the cursor line. FLoads counts
// the reads. Rows outside the trace are ignored, and with no trace at all the editor is emptied.
void TDialogTracer::SelectTraceRow(int row) {
  if (!FTrace) {
    FEditor->Clear();
    return;
  }
  if (row < 0 || row >= FTrace->Count()) return;
  try {
    QString error;
    // The folder is asked for at each selection, so a project opened after this window was created
    // is taken into account.
    const QString path = SourcePath(FProjectFolder ? FProjectFolder() : QString(), FTrace->Name(row), &error);
    // Thrown to the handler at the end of this method, so a refused name and a failed load are
    // reported the same way.
    if (path.isEmpty()) throw TError(Source, __LINE__, error.toStdString());
    FEditor->SetReadOnly(true);
    if (path != FLoadedPath) {
      FLoadedPath = path;
      // Override cursors form a stack in Qt, so each one set needs exactly one restore. The inner
      // handler does that for a failed load and passes the error on.
      QApplication::setOverrideCursor(Qt::WaitCursor);
      try {
        ++FLoads;
        FEditor->LoadFromFile(path);
      } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
      }
      QApplication::restoreOverrideCursor();
    }
    FEditor->GotoLine(FTrace->Line(row), true);
  } catch (const TError& error) {
    TError::Show(error);
  }
}

void TDialogTracer::ToggleHeaderRow() {
  const int normal = FGrid->verticalHeader()->defaultSectionSize();
  // Any height above the normal one counts as open, including one that is not exactly
  // HeaderRowHeight.
  FGrid->setRowHeight(0, FGrid->rowHeight(0) > normal ? normal : HeaderRowHeight);
}

bool TDialogTracer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FGrid->viewport() && event->type() == QEvent::MouseButtonDblClick) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (FGrid->rowAt(mouse->position().toPoint().y()) == 0) ToggleHeaderRow();
    // Double-clicks on the grid end here whichever row they hit; the table itself does not see
    // them.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TDialogTracer::BringToFront() {
  // Raising alone does not bring back a minimized window, so it is restored first.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// For the server's own use when it ends the window. FReleased is set first so that the destructor
// does not call back into CloseWindow, and nothing may touch the object after the delete.
void TDialogTracer::DestroyWindow() {
  FReleased = true;
  delete this;
}

void TDialogTracer::closeEvent(QCloseEvent* event) {
  // The server forgets the window; it goes once its close handling is over.
  FReleased = true;
  // FReleased is already true at this point, so the destructor that deleteLater runs afterwards
  // does not report the window a second time.
  FServer.CloseWindow(FIndex);
  event->accept();
  deleteLater();
}

TTracerServer::TWindowFactory TracerWindowFactory(QWidget* owner, std::function<QString()> projectFolder) {
  return [owner, projectFolder](TTracerServer& server, int index, const std::string& peer) -> TTracerWindow* {
    auto* window = new TDialogTracer(owner, index, peer, server, projectFolder);
    // Centres the window on its owner. A 1024 by 532 window has its own centre at (511, 265), so
    // an owner centred at (800, 600) puts the top left corner at (289, 335).
    if (owner) window->move(owner->geometry().center() - window->rect().center());
    window->show();
    return window;
  };
}

void FillTracerMenu(QMenu* menu, TTracerServer& server) {
  const std::vector<std::string> peers = server.Peers();
  if (menu->actions().size() == qsizetype(peers.size())) return;
  menu->clear();
  for (size_t i = 0; i < peers.size(); ++i) {
    QAction* action = menu->addAction(QString::fromUtf8(peers[i]));
    action->setData(int(i));
    // The action holds a reference to the server, which must therefore outlive the menu's entries.
    // The captured number is the position in the peer list at the time the menu was filled.
    QObject::connect(action, &QAction::triggered, menu, [&server, i] { server.ShowClient(int(i)); });
  }
}
