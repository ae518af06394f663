/*
 * A half-second timer drives this window: it shows how many data points the block holds, starts a
 * refresh when the block's data reports one is due, and brings the buttons up to date. A refresh
 * takes a snapshot of the collected matrix, picks the columns of the checked inputs, rewrites the
 * grid and then lets the row header formula fill column 0. Export reads the texts back from the
 * grid, so the file holds what was last displayed rather than the block's newest values. Without a
 * block the window still opens, but saving, refreshing and header changes do nothing.
 */
#include "Blocks/Forms/TableShowFrm.h"

#include "Blocks/Forms/FormulaState.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/ShowData.h"
#include "Blocks/TableShow.h"
#include "Core/Error.h"
#include "Core/Matrix.h"
#include "Core/Utils.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Lua/LuaError.h"
#include "Model/Project.h"
#include "Model/RunnableModel.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// Whether the block's project is running: its pins must not change meanwhile.
bool IsRunning(TBlock* block) {
  // A missing block, project or runnable model each counts as not running, so a window without a
  // block gets unlocked pins.
  TProject* project = block ? block->GetProject() : nullptr;
  TRunnableModel* runnable = project ? project->GetRunnableModel() : nullptr;
  return runnable && runnable->IsRunning();
}

const char SourceName[] = "Blocks\\TableShowFrm";

// Shows the wait cursor for the lifetime of the object, so early returns and exceptions restore it
// too. Qt stacks override cursors, which lets RefreshClick hold one while ApplyRowHeader sets its
// own.
class TBusy {
public:
  TBusy() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusy() { QApplication::restoreOverrideCursor(); }
};

// Fixed words stand for NaN and the infinities; other values get up to 15 significant digits,
// which hides binary rounding noise: 0.1 + 0.2 reads 0.3, not 0.30000000000000004.
QString NumberText(double value) {
  if (std::isnan(value)) return QStringLiteral("NAN");
  if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
  return QString::number(value, 'g', 15);
}

// The header row and the row-header column look like the fixed cells of a grid.
void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
  // Items are made on first use and reused afterwards, so a header pass over existing cells only
  // changes texts. The grid owns an item once setItem has taken it.
  QTableWidgetItem* item = grid->item(row, column);
  if (!item) {
    item = new QTableWidgetItem;
    if (row == 0 || column == 0) item->setBackground(grid->palette().button());
    grid->setItem(row, column, item);
  }
  item->setText(text);
}

}  // namespace

TFormTableShow::TFormTableShow(QWidget* owner, TBlockTableShow* block) : TFormBase(owner, block), FBlock(block) {
  setObjectName(QStringLiteral("FormTableShow"));
  if (!block) setWindowTitle(QStringLiteral("Table Show"));
  resize(624, 360);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* top = new QHBoxLayout;
  FButtonSave = new QPushButton(QStringLiteral("Save"), central);
  FButtonSave->setObjectName(QStringLiteral("ButtonSave"));
  FButtonSave->setEnabled(false);
  connect(FButtonSave, &QPushButton::clicked, this, [this] {
    // Errors are caught here because an exception must not travel out of a slot into Qt's event
    // loop.
    try {
      Save();
    } catch (const TError& e) {
      TError::Show(e);
    }
  });
  top->addWidget(FButtonSave);
  top->addStretch();
  layout->addLayout(top);
  auto* splitter = new QSplitter(central);
  auto* pins = new QGroupBox(QStringLiteral("Inputs"), splitter);
  pins->setObjectName(QStringLiteral("AdvPanelPins"));
  auto* pinsLayout = new QVBoxLayout(pins);
  FFramePins = new TFramePinEdit(pins);
  pinsLayout->addWidget(FFramePins);
  FFramePins->setObjectName(QStringLiteral("FrameInputPinEdit"));
  FGrid = new QTableWidget(2, 2, splitter);
  FGrid->setObjectName(QStringLiteral("Grid"));
  FGrid->horizontalHeader()->setVisible(false);
  FGrid->verticalHeader()->setVisible(false);
  FGrid->horizontalHeader()->setDefaultSectionSize(100);
  FGrid->verticalHeader()->setDefaultSectionSize(19);
  FGrid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FGrid, &QWidget::customContextMenuRequested, this, &TFormTableShow::ShowGridMenu);
  splitter->addWidget(pins);
  splitter->addWidget(FGrid);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({200, 420});
  layout->addWidget(splitter, 1);
  auto* bottom = new QHBoxLayout;
  FButtonRefresh = new QPushButton(QStringLiteral("Refresh"), central);
  FButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
  connect(FButtonRefresh, &QPushButton::clicked, this, &TFormTableShow::RefreshClick);
  FLabelDatapoints = new QLabel(central);
  FLabelDatapoints->setObjectName(QStringLiteral("LabelDatapoints"));
  FProgressBar = new QProgressBar(central);
  FProgressBar->setVisible(false);
  bottom->addWidget(FButtonRefresh);
  bottom->addWidget(FLabelDatapoints);
  bottom->addStretch();
  bottom->addWidget(FProgressBar);
  layout->addLayout(bottom);
  setCentralWidget(central);
  if (FBlock) FFramePins->Init(&FBlock->Inputs(), 1, 0x2A, 0x23);
  FButtonRefresh->setFocus();
  FTimer = new QTimer(this);
  connect(FTimer, &QTimer::timeout, this, &TFormTableShow::TimerTimer);
  FTimer->start(500);
  // Without this a window that is closed but not yet deleted would go on polling the block.
  connect(this, &TFormBase::Closed, FTimer, &QTimer::stop);
  // Needs the pin frame and both buttons, so it comes after they have been created.
  UpdateControls();
}

void TFormTableShow::SysMenuSave() { Save(); }

void TFormTableShow::Save() {
  if (!FBlock) return;
  // Store comes first: if it throws, the window stays marked as modified. Both flags must then be
  // cleared, since UpdateControls would raise the window's flag again from the frame's.
  FBlock->Store();
  FFramePins->SetModified(false);
  SetModified(false);
  UpdateControls();
}

void TFormTableShow::RefreshClick() {
  if (!FBlock) return;
  std::shared_ptr<TMatrix<double>> matrix;
  std::vector<int> widths;
  int rows = 0;
  // The shared pointer keeps this matrix alive while the grid is filled, and the row count stays
  // the one taken here even if a run goes on adding rows.
  FBlock->Data().Snapshot(matrix, widths, rows);
  if (matrix) {
    TBusy busy;
    // At least 1, because a QProgressBar with the range 0 to 0 turns into a busy indicator.
    FProgressBar->setRange(0, std::max(1, rows));
    FProgressBar->setVisible(true);
    // Columns: the row header, then every matrix column of each checked input, found
    // from the widths of all inputs before it.
    struct TColumn {
      int MatrixColumn;
      QString Header;
    };
    // Example: widths 1, 3, 2 for inputs A, B, C with B unchecked give the matrix columns 0, 4, 5
    // under the headers A, C[1], C[2]. The loop stops at the shorter of the two lists, as the
    // collected widths and the present inputs may differ in number.
    std::vector<TColumn> columns;
    int offset = 0;
    for (int i = 0; i < int(widths.size()) && i < FBlock->Inputs().Count(); ++i) {
      const int width = widths[i];
      if (FFramePins->IsChecked(i)) {
        const QString name = QString::fromStdString(FBlock->Inputs().GetPin(i)->GetName());
        for (int k = 0; k < width; ++k)
          columns.push_back({offset + k, width < 2 ? name : QStringLiteral("%1[%2]").arg(name).arg(k + 1)});
      }
      // Advances for unchecked inputs as well; otherwise the inputs after them would show the
      // wrong columns.
      offset += width;
    }
    FGrid->clearContents();
    FGrid->setRowCount(rows + 1);
    FGrid->setColumnCount(1 + int(columns.size()));
    for (std::size_t c = 0; c < columns.size(); ++c) SetCell(FGrid, 0, int(c) + 1, columns[c].Header);
    for (int r = 0; r < rows; ++r) {
      SetCell(FGrid, r + 1, 0, QString::number(r + 1));
      // Locked for one row at a time, so other users of the matrix can get in between rows instead
      // of waiting for the whole table.
      TMatrix<double>::TLock lock(*matrix);
      for (std::size_t c = 0; c < columns.size(); ++c)
        SetCell(FGrid, r + 1, int(c) + 1, NumberText(matrix->Peek(columns[c].MatrixColumn, r)));
      // Moves the bar at rows 0, 4096, 8192 and so on, to keep its repainting cheap beside the
      // filling.
      if ((r & 4095) == 0) FProgressBar->setValue(r);
    }
    // Runs before the resizing so that column 0 is measured with its final texts. If the formula
    // fails, the plain row numbers written above remain in the rows it did not reach.
    ApplyRowHeader();
    // Short tables show their numbers whole; long ones keep the fixed width (speed).
    if (rows <= 2000) FGrid->resizeColumnsToContents();
  }
  FProgressBar->setVisible(false);
  UpdateControls();
}

void TFormTableShow::ApplyRowHeader() {
  if (!FBlock) return;
  TBusy busy;
  const std::string& formula = FBlock->RowHeaderFormula();
  // The default numbering leaves the corner blank and counts data rows from 1, matching what
  // RefreshClick writes.
  if (formula.empty()) {
    SetCell(FGrid, 0, 0, QString());
    for (int j = 1; j < FGrid->rowCount(); ++j) SetCell(FGrid, j, 0, QString::number(j));
    return;
  }
  // One state serves all rows, so the formula is loaded once. If loading fails, column 0 is left
  // untouched.
  std::unique_ptr<TFormulaState> state;
  try {
    state = std::make_unique<TFormulaState>(QStringLiteral("BlockTableShow->RowHeaderFormula"), formula, false);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
    return;
  }
  // Starts at 0, so the formula also supplies the corner cell above the row headers; data rows
  // arrive as 1, 2, 3 and so on.
  for (int i = 0; i < FGrid->rowCount(); ++i) {
    try {
      SetCell(FGrid, i, 0, QString::fromStdString(state->Convert(i)));
    } catch (const TLuaError& e) {
      // The caught error is const, so a copy takes the row number in its message. Returning after
      // the first failure spares the user one message per row.
      TLuaError shown = e;
      shown.SetMessage("Row header formula row " + std::to_string(i) + ": " + e.Message());
      ShowLuaError(shown);
      return;
    } catch (const TError& e) {
      TError::Show(e);
      return;
    }
  }
}

void TFormTableShow::SetRowHeaderFormula(const std::string& formula) {
  if (!FBlock) return;
  // The block must get the formula first, because ApplyRowHeader reads it back from there. Only
  // column 0 is rewritten; the data cells stay.
  FBlock->SetRowHeaderFormula(formula);
  ApplyRowHeader();
}

std::string TFormTableShow::ExportText() const {
  // Starts with the whole grid, header row and row-header column included. A larger selection
  // narrows it; a single cell does not, since a mere click selects one.
  int top = 0, bottom = FGrid->rowCount() - 1, left = 0, right = FGrid->columnCount() - 1;
  const auto ranges = FGrid->selectedRanges();
  if (!ranges.isEmpty()) {
    const QTableWidgetSelectionRange& range = ranges.first();
    if (range.rowCount() > 1 || range.columnCount() > 1) {
      top = range.topRow();
      bottom = range.bottomRow();
      left = range.leftColumn();
      right = range.rightColumn();
    }
  }
  std::string text;
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      if (c > left) text += ';';
      // A cell without an item becomes an empty field; its separator is still written, so the
      // columns stay aligned.
      if (const QTableWidgetItem* item = FGrid->item(r, c)) text += item->text().toStdString();
    }
    text += "\r\n";
  }
  return text;
}

void TFormTableShow::Export(const QString& fileName) {
  int error = 0;
  // Failure leaves as an exception, so callers must catch it, as the menu action does.
  if (!WriteTextFile(fileName, ExportText(), error))
    throw TError(SourceName, __LINE__, QStringLiteral("Can't write file '%1': %2").arg(fileName, FileErrorText(error)));
}

void TFormTableShow::ShowGridMenu(const QPoint& position) {
  QMenu menu(this);
  connect(menu.addAction(QStringLiteral("Export...")), &QAction::triggered, this, [this] {
    QFileDialog dialog(this, QStringLiteral("Export"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setNameFilter(QStringLiteral("*.csv"));
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    try {
      Export(dialog.selectedFiles().first());
    } catch (const TError& e) {
      TError::Show(e);
    }
  });
  QMenu* format = menu.addMenu(QStringLiteral("Set row header format to"));
  connect(format->addAction(QStringLiteral("default (1, 2, 3, ...)")), &QAction::triggered, this,
          [this] { SetRowHeaderFormula(std::string()); });
  connect(format->addAction(QStringLiteral("\"dd hh date\"")), &QAction::triggered, this,
          [this] { SetRowHeaderFormula(TBlockTableShow::DayHourDateFormula()); });
  connect(format->addAction(QStringLiteral("user script...")), &QAction::triggered, this, [this] {
    if (!FBlock) return;
    TDialogMemoEdit dialog(this);
    // Editing starts from the present formula; an empty result brings back the plain row numbers.
    dialog.SetText(QString::fromStdString(FBlock->RowHeaderFormula()));
    ExecModal(dialog);
    SetRowHeaderFormula(dialog.GetSource());
  });
  // The position arrives in viewport coordinates, hence the mapping through the viewport. exec
  // blocks until the menu closes, which is why the menu can live on the stack.
  menu.exec(FGrid->viewport()->mapToGlobal(position));
}

void TFormTableShow::TimerTimer() {
  if (!FBlock) return;
  // This count follows the data on each tick, while the grid keeps the rows of its last refresh.
  FLabelDatapoints->setText(QString::number(FBlock->Data().RowCount()));
  if (FBlock->Data().TakeRefresh()) RefreshClick();
  UpdateControls();
}

void TFormTableShow::UpdateControls() {
  FFramePins->SetLocked(IsRunning(FBlock));
  // Works in one direction: an edited frame marks the window, an unedited one never clears it. It
  // has to precede the Save button, which reads the window's flag.
  if (FFramePins->IsModified()) SetModified(true);
  FButtonSave->setEnabled(IsModified());
  FButtonRefresh->setEnabled(FBlock && FBlock->Data().Matrix() != nullptr);
}
