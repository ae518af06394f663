// The terminal view: the list, its painting and its commands; the scan of a line is in
// FrameVT100Scan.cpp.
#include "Frames/FrameVT100.h"

#include "Frames/FrameVT100Scan.h"

#include <QAbstractListModel>
#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The lowest byte is red and the third is blue, so 0x0000FF is pure red.
QColor ToQColor(VT100::TRGB c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
}  // namespace

// The lines as a list model; the delegate reads the raw bytes from the frame.
class TFrameVT100Model : public QAbstractListModel {
public:
  explicit TFrameVT100Model(TFrameVT100& frame) : QAbstractListModel(&frame), FFrame(frame) {}
  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FFrame.LineCount(); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FFrame.LineCount()) return {};
    return QString::fromUtf8(FFrame.Line(index.row()));
  }
  // Appending and Appended must enclose the change of the lines, with row being the line count
  // before it; the view relies on this pair to keep its own row count right.
  void Appending(int row) { beginInsertRows({}, row, row); }
  void Appended() { endInsertRows(); }
  // Used in the same way as a pair, around the clearing of all lines.
  void Resetting() { beginResetModel(); }
  void Reset() { endResetModel(); }

private:
  TFrameVT100& FFrame;
};

class TFrameVT100Delegate : public QStyledItemDelegate {
public:
  explicit TFrameVT100Delegate(TFrameVT100& frame) : QStyledItemDelegate(&frame), FFrame(frame) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // The height comes from the view's font, so a change of font needs a new layout, which
    // SetTerminalFont asks for.
    return {1, QFontMetrics(FFrame.ListBox()->font()).boundingRect(QStringLiteral("Gg")).height() + 2};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int row = index.row();
    if (row < 0 || row >= FFrame.LineCount()) return;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QRect rect = option.rect;
    const QRect view = FFrame.ListBox()->viewport()->rect();
    const int mode = FFrame.FMode;
    uint16_t state = FFrame.LineStartState(row);
    // Kept apart because the scan is handed state itself; the row's background needs the state
    // before its first byte.
    const uint16_t start = state;
    // The scan also gets FBlinkSeen, which TimerTimer tests to decide whether a repaint is needed.
    const std::vector<VT100::TPiece> pieces = VT100::Scan(FFrame.Line(row), mode, state, &FFrame.FBlinkSeen);
    const bool phase = FFrame.FBlinkPhase;

    // Mode 0 and 1 draw in the view's own colours, white on black.
    auto colours = [&](uint16_t s) {
      if (mode == VT100::ModeVT100) return VT100::Colours(s, selected, phase);
      return VT100::TColours{VT100::White, selected ? VT100::SelectedBrush : VT100::Black, false, false};
    };

    painter->save();
    const QFont base = FFrame.ListBox()->font();
    const QFontMetrics baseMetrics(base);
    // Paints the whole row first, so the part behind the last piece has a background too.
    painter->fillRect(rect, ToQColor(colours(start).Brush));
    int x = rect.left();
    for (const VT100::TPiece& piece : pieces) {
      if (piece.Kind == VT100::TPiece::KindText || piece.Kind == VT100::TPiece::KindControlName) {
        VT100::TColours c = colours(piece.State);
        // Names of control characters are drawn with text and background colours swapped, to tell
        // them from ordinary text.
        if (piece.Kind == VT100::TPiece::KindControlName) std::swap(c.Text, c.Brush);
        QFont font = base;
        font.setBold(c.Bold);
        font.setUnderline(c.Underline);
        // Measured with the piece's own font, since bold text may be wider; x then moves on by
        // this width, so the next piece follows without a gap.
        const QFontMetrics metrics(font);
        const QString text = QString::fromUtf8(piece.Text);
        const int width = metrics.horizontalAdvance(text);
        const QRect area(x, rect.top(), width, rect.height());
        painter->fillRect(area, ToQColor(c.Brush));
        painter->setFont(font);
        painter->setPen(ToQColor(c.Text));
        // drawText takes the baseline, hence the ascent; the 1 leaves a pixel of space at the top.
        painter->drawText(QPoint(x, rect.top() + 1 + metrics.ascent()), text);
        x += width;
      } else {
        const QColor brush = ToQColor(colours(piece.State).Brush);
        if (piece.Kind == VT100::TPiece::KindEraseLine) {
          // Parameter 0 erases from the current x to the end of the row, other values the whole
          // row, including what was drawn before. x does not move.
          if (piece.Parameter == 0)
            painter->fillRect(QRect(QPoint(x, rect.top()), QPoint(rect.right(), rect.bottom())), brush);
          else
            painter->fillRect(rect, brush);
        } else if (piece.Parameter == 0) {
          // Erasing the screen paints outside this row, so it is measured by the viewport: here
          // from below the row to the bottom, in the next case from the top to just above the row.
          painter->fillRect(QRect(QPoint(view.left(), rect.bottom() + 1), view.bottomRight()), brush);
        } else if (piece.Parameter == 1) {
          painter->fillRect(QRect(view.topLeft(), QPoint(view.right(), rect.top() - 1)), brush);
        } else {
          painter->fillRect(view, brush);
        }
      }
    }
    painter->restore();
  }

private:
  TFrameVT100& FFrame;
};

TFrameVT100::TFrameVT100(QWidget* owner) : QWidget(owner) {
  setObjectName(QStringLiteral("FrameVT100"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FListBox = new QListView(this);
  FListBox->setObjectName(QStringLiteral("ListBox"));
  FListBox->setFrameShape(QFrame::NoFrame);
  FListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Lets the view take one height for all rows instead of asking the delegate for each.
  FListBox->setUniformItemSizes(true);
  FListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The area below the last line shows the background colour.
  QPalette palette = FListBox->palette();
  palette.setColor(QPalette::Base, Qt::black);
  FListBox->setPalette(palette);
  QFont font(QStringLiteral("Hack"));
  font.setPixelSize(13);
  font.setStyleHint(QFont::Monospace);
  FListBox->setFont(font);
  FModel = new TFrameVT100Model(*this);
  FDelegate = new TFrameVT100Delegate(*this);
  FListBox->setModel(FModel);
  FListBox->setItemDelegate(FDelegate);
  layout->addWidget(FListBox);

  FCopy = new QAction(QStringLiteral("Copy to clipboard"), this);
  FCopy->setObjectName(QStringLiteral("Copytoclipboard1"));
  connect(FCopy, &QAction::triggered, this, [this] { Copytoclipboard1Click(); });
  FListBox->setContextMenuPolicy(Qt::ActionsContextMenu);
  FListBox->addAction(FCopy);

  FTimer = new QTimer(this);
  FTimer->setObjectName(QStringLiteral("Timer"));
  FTimer->setInterval(1000);
  connect(FTimer, &QTimer::timeout, this, [this] { TimerTimer(); });
  FTimer->start();
}

TFrameVT100::~TFrameVT100() = default;

// FLines and FStates grow together and must keep the same length. The 0 is a placeholder that is
// not read until LineEndState has replaced it, as FStatesValid does not count it yet.
void TFrameVT100::AddLine(const std::string& text) {
  const int row = LineCount();
  FModel->Appending(row);
  FLines.push_back(text);
  FStates.push_back(0);
  FModel->Appended();
  // One scroll (and with it one layout of the list) for all lines added in one go:
  // scrolling at every line would lay out the whole list per line.
  if (!FScrollPending) {
    FScrollPending = true;
    // The timer is bound to this frame, so the call is dropped if the frame is deleted first. The
    // flag is reset before scrolling, and the next added line asks for a new scroll.
    QTimer::singleShot(0, this, [this] {
      FScrollPending = false;
      FListBox->scrollToBottom();
    });
  }
  FListBox->viewport()->update();
}

void TFrameVT100::SetEmulation(int mode) {
  // An unknown mode is ignored and the old one stays.
  if (mode < VT100::ModePlain || mode > VT100::ModeVT100) return;
  // The stored end states stay usable, because EndState is computed without the mode; only the
  // painting changes.
  FMode = mode;
  FListBox->viewport()->update();
}

void TFrameVT100::Clear() {
  FBlinkSeen = false;
  FModel->Resetting();
  FLines.clear();
  FStates.clear();
  // Must go back to 0 together with FStates, or LineEndState would read states that no longer
  // exist.
  FStatesValid = 0;
  FModel->Reset();
  FListBox->viewport()->update();
}

uint16_t TFrameVT100::LineEndState(int index) {
  if (index < 0 || index >= LineCount()) return VT100::DefaultState;
  // Lines are only appended, so an end state once known stays right.
  while (FStatesValid <= size_t(index)) {
    // The line before is already known here, as the loop fills the states without gaps.
    const uint16_t start = FStatesValid == 0 ? VT100::DefaultState : FStates[FStatesValid - 1];
    FStates[FStatesValid] = VT100::EndState(FLines[FStatesValid], start, &FBlinkSeen);
    ++FStatesValid;
  }
  return FStates[size_t(index)];
}

uint16_t TFrameVT100::LineStartState(int index) { return index <= 0 ? VT100::DefaultState : LineEndState(index - 1); }

void TFrameVT100::TimerTimer() {
  FBlinkPhase = !FBlinkPhase;
  // The phase flips on every tick, but the view is only repainted if a scan has met blinking text
  // since the last Clear.
  if (FBlinkSeen) FListBox->viewport()->update();
}

void TFrameVT100::Copytoclipboard1Click() {
  QModelIndexList rows = FListBox->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // The selection model gives rows in the order of selection, not of the list; sorting puts the
  // text in reading order.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::string text;
  // Copies the stored bytes, control sequences included, and ends each line with CR LF, the last
  // one too.
  for (const QModelIndex& row : rows) text += FLines[size_t(row.row())] + "\r\n";
  QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
}

void TFrameVT100::SetTerminalFont(const QFont& font) {
  FListBox->setFont(font);
  // The item height follows the font.
  FListBox->reset();
}
