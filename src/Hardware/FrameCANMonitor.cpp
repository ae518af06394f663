/*
 * Shows the frames a TCANMonitor records as a live table, with further pages for a console, timing
 * and identifier analysis, and parameters. The list and the identifier picture read the records
 * straight from the monitor, and a row number is the index of its record. A 100 ms timer drives
 * the display: TimerTimer raises the model's row count to the monitor's, the view repaints, and
 * painting asks CellText and CellColour for the rows in sight. OpenBoard or OpenToken opens the
 * monitor and attaches the console and parameter pages; Close closes and detaches them. Buttons
 * act on the monitor, and UpdateState then copies its state back into the controls.
 */
#include "Hardware/FrameCANMonitor.h"

#include "Base/ModalAnswerer.h"
#include "Base/QuietScrollBar.h"
#include "Core/Utils.h"
#include "Hardware/CANAnalyse.h"
#include "Hardware/CANMonitor.h"
#include "Hardware/CANMonitorProcess.h"
#include "Hardware/DialogCANMonitorFilter.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QStyledItemDelegate>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

// ----------------------------------------------------------------------------
// The list's cells: the text in the list's font and the cell's colour, clipped at the
// cell's edge. While frames stream in, every tick shows rows never drawn before: plain
// ASCII text goes out as the font's glyphs one after the other, without the text layout
// a general text needs, from a table of the glyphs and advances of the printable ASCII
// characters made once per font; the painter's state is saved and clipped only for a
// text that reaches past its cell. Anything else is drawn as text.

class TCANCellDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The view's general route to PaintCell, used when TCANListView leaves the painting to
  // QTableView. Text and colour come through the model here, and from the frame directly
  // otherwise.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    PaintCell(painter, option.font, option.palette, option.rect, option.state & QStyle::State_Selected,
              index.data(Qt::DisplayRole).toString(), [&] { return index.data(Qt::ForegroundRole).value<QColor>(); });
  }

  // A cell: the highlight when selected, and its text in the highlighted text's colour or
  // its own (the palette's text colour when it has none), asked for only when needed.
  template <typename TForeground>
  void PaintCell(QPainter* painter, const QFont& font, const QPalette& palette, const QRect& cell, bool selected,
                 const QString& text, TForeground foreground) const {
    // The highlight comes before the return for empty text, so a selected row is one unbroken bar
    // even across cells that show nothing.
    if (selected) painter->fillRect(cell, palette.brush(QPalette::Highlight));
    if (text.isEmpty()) return;
    QColor colour = selected ? palette.color(QPalette::HighlightedText) : foreground();
    if (!colour.isValid()) colour = palette.color(QPalette::Text);
    // Three pixels stay free at the left and right: a column 45 pixels wide leaves 39 for its
    // text. Both ways of drawing below use this area.
    const QRect area = cell.adjusted(3, 0, -3, 0);
    // A false result means nothing was painted yet, so the general way can draw the whole text
    // without overlap.
    if (DrawGlyphs(painter, font, area, text, colour)) return;
    painter->save();
    painter->setClipRect(area);
    painter->setPen(colour);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
  }

private:
  // The tables are indexed by character code minus First: 'A' is 0x41 and sits at 33. There are 95
  // entries.
  static constexpr int First = 0x20, Last = 0x7E;

  // The glyphs of the printable ASCII characters in the font, their advances and how far
  // each reaches around its place.
  void TakeFont(const QFont& font) const {
    // Noted before the checks below, so a font that fails them is not tried again for every cell;
    // FValid remembers the failure until another font comes.
    FFont = font;
    FRaw = QRawFont::fromFont(font);
    FValid = FRaw.isValid();
    if (!FValid) return;
    QString all;
    for (int c = First; c <= Last; ++c) all.append(QChar(c));
    const QList<quint32> glyphs = FRaw.glyphIndexesForString(all);
    // The tables need exactly one glyph per character; with any other number, position i would no
    // longer belong to character First + i.
    if (glyphs.size() != all.size()) {
      FValid = false;
      return;
    }
    const QList<QPointF> advances = FRaw.advancesForGlyphIndexes(glyphs);
    FAbove = FBelow = 0;
    for (int i = 0; i < int(glyphs.size()); ++i) {
      FGlyph[i] = glyphs[i];
      FAdvance[i] = advances[i].x();
      // Glyph 0 stands for a character the font lacks. Its empty box leaves the extremes
      // untouched, and DrawGlyphs turns down a text that contains it.
      const QRectF box = glyphs[i] ? FRaw.boundingRect(glyphs[i]) : QRectF();
      FLeftOf[i] = box.left();
      FRightOf[i] = box.right();
      // A glyph's box is relative to the baseline with y growing downwards, so its top is negative
      // above the line and is negated here. The extremes are taken over the whole table, which
      // keeps the vertical check in DrawGlyphs independent of the text.
      FAbove = std::max(FAbove, -box.top());
      FBelow = std::max(FBelow, box.bottom());
    }
  }

  bool DrawGlyphs(QPainter* painter, const QFont& font, const QRect& area, const QString& text,
                  const QColor& colour) const {
    // FMade is needed besides the comparison: the first font asked for could equal the
    // default-made FFont, and the tables would then be used unfilled.
    if (!FMade || !(font == FFont)) {
      TakeFont(font);
      FMade = true;
    }
    if (!FValid) return false;
    // Printable ASCII the font has, every character of it.
    for (QChar c : text)
      if (c.unicode() < First || c.unicode() > Last || FGlyph[c.unicode() - First] == 0) return false;
    // The two lists are members so that their memory can serve the next cell. They get the full
    // text length first and are cut to the glyphs really placed after the loop.
    FGlyphs.resize(text.size());
    FPositions.resize(text.size());
    // x is where the next glyph starts; left and right follow the ink, which can reach beyond a
    // glyph's advance on either side.
    qreal x = 0, left = 0, right = 0;
    qsizetype count = 0;
    while (count < text.size()) {
      const int k = text[count].unicode() - First;
      FGlyphs[count] = FGlyph[k];
      FPositions[count] = QPointF(x, 0);
      left = std::min(left, x + FLeftOf[k]);
      right = std::max(right, x + FRightOf[k]);
      x += FAdvance[k];
      ++count;
      // Glyphs after this one would start past the right edge. With an advance of 7 and an area of
      // 39, x is 35 after five glyphs and 42 after six, so the loop ends with count 6 however long
      // the text is.
      if (x > area.width()) break;
    }
    FGlyphs.resize(count);
    FPositions.resize(count);
    QGlyphRun run;
    run.setRawFont(FRaw);
    run.setGlyphIndexes(FGlyphs);
    run.setPositions(FPositions);
    const qreal height = FRaw.ascent() + FRaw.descent();
    // A glyph run is placed by its baseline: half the spare height above the line, then the
    // ascent. For an area 20 high, an ascent of 11 and a descent of 3, that is (20 - 14) / 2 + 11
    // = 14 below the top.
    const QPointF origin(area.left(), area.top() + (area.height() - height) / 2 + FRaw.ascent());
    // Clipped only when a glyph may reach out of the cell.
    const bool inside = left >= 0 && right <= area.width() && origin.y() - FAbove >= area.top() &&
                        origin.y() + FBelow <= area.top() + area.height();
    // The pen is the one thing changed on this path, so putting it back stands in for save and
    // restore.
    if (inside) {
      const QPen pen = painter->pen();
      painter->setPen(colour);
      painter->drawGlyphRun(origin, run);
      painter->setPen(pen);
      return true;
    }
    painter->save();
    painter->setClipRect(area);
    painter->setPen(colour);
    painter->drawGlyphRun(origin, run);
    painter->restore();
    return true;
  }

  // The whole cache is mutable because painting is const and fills it on demand. It holds one font
  // at a time; another font overwrites it.
  mutable bool FMade = false;
  mutable bool FValid = false;
  mutable QFont FFont;
  mutable QRawFont FRaw;
  mutable quint32 FGlyph[Last - First + 1] = {};
  mutable qreal FAdvance[Last - First + 1] = {};
  mutable qreal FLeftOf[Last - First + 1] = {};
  mutable qreal FRightOf[Last - First + 1] = {};
  // Both are distances from the baseline, counted positive: FAbove upwards, FBelow downwards.
  mutable qreal FAbove = 0, FBelow = 0;
  mutable QList<quint32> FGlyphs;
  mutable QList<QPointF> FPositions;
};

// ----------------------------------------------------------------------------
// The list: while frames stream in, every tick repaints the whole viewport with rows
// never drawn before. The view's own paint makes a style option, a model index and two
// variants for every cell and asks the style for each row's panel; here the visible rows
// of the plain table this list is (no spans, grid, hidden or moved sections, alternating
// colours, right to left) are drawn from the frame's texts with the cell delegate's own
// painting, so the pixels are those of the view's paint. Anything else is left to it.

class TCANListView : public QTableView {
public:
  // Keeps references and owns neither object. The delegate given here must also be the one set
  // with setItemDelegate, since Plain compares the addresses.
  TCANListView(TFrameCANMonitor& frame, TCANCellDelegate& cells, QWidget* parent)
      : QTableView(parent), FFrame(frame), FCells(cells) {}

protected:
  void paintEvent(QPaintEvent* event) override {
    if (!Plain()) {
      QTableView::paintEvent(event);
      return;
    }
    QPainter painter(viewport());
    const QHeaderView* columns = horizontalHeader();
    const QHeaderView* rows = verticalHeader();
    if (columns->count() == 0 || rows->count() == 0) return;
    QRect dirty = event->region().boundingRect();
    // Cuts the area to the pixels that rows cover, in viewport coordinates: 50 rows of 18 pixels
    // scrolled by 800 end at 900 - 800 - 1 = 99. Below that, and right of the last column, the
    // background stays.
    dirty.setBottom(std::min(dirty.bottom(), rows->length() - rows->offset() - 1));
    dirty.setRight(std::min(dirty.right(), columns->length() - columns->offset() - 1));
    // Nothing is left when the exposed part lies wholly beside or below the cells.
    if (!dirty.isValid()) return;
    int left = columns->visualIndexAt(dirty.left());
    int right = columns->visualIndexAt(dirty.right());
    // The header answers -1 where it has no section at that pixel; the outermost column then
    // stands in, so at worst more cells are drawn than needed.
    if (left == -1) left = 0;
    if (right == -1) right = columns->count() - 1;
    int bottom = rows->visualIndexAt(dirty.bottom());
    if (bottom == -1) bottom = rows->count() - 1;
    const int top = rows->visualIndexAt(dirty.top());
    // Without a first row there is nothing to start from, so unlike the other three edges this one
    // has no substitute.
    if (top == -1 || top > bottom) return;
    // As the view paints an enabled list: the palette's normal colours.
    QPalette colours = palette();
    // PaintCell asks the palette for colours without naming a group, so the group set here decides
    // them, whether or not the window is active.
    colours.setCurrentColorGroup(QPalette::Normal);
    const QItemSelectionModel* selection = selectionModel();
    // Asked once per paint: with nothing selected, the loop makes no model index for any cell.
    const bool anySelected = selection && selection->hasSelection();
    const QFont cellFont = font();
    for (int row = top; row <= bottom; ++row) {
      // The loop counts visual positions but uses them as model rows and columns. The two agree
      // because Plain rules out moved and hidden sections.
      const int y = rowViewportPosition(row);
      const int height = rowHeight(row);
      for (int column = left; column <= right; ++column) {
        const QRect cell(columnViewportPosition(column), y, columnWidth(column), height);
        const bool selected = anySelected && selection->isSelected(model()->index(row, column));
        FCells.PaintCell(&painter, cellFont, colours, cell, selected, FFrame.CellText(row, column),
                         [&] { return FFrame.CellColour(row, column); });
      }
    }
  }

private:
  // Asked at each paint, so a later change, such as hiding a column, sends the list to the general
  // paint by itself. The 11 has to match TCANRecordModel::columnCount, or the direct paint is not
  // used at all.
  bool Plain() const {
    const QHeaderView* columns = horizontalHeader();
    const QHeaderView* rows = verticalHeader();
    // The list never sets a span.
    return isEnabled() && itemDelegate() == &FCells && !showGrid() && !alternatingRowColors() && !isRightToLeft() &&
           !columns->sectionsMoved() && !rows->sectionsMoved() && !columns->sectionsHidden() &&
           !rows->sectionsHidden() && model() && model()->columnCount() == 11;
  }

  TFrameCANMonitor& FFrame;
  TCANCellDelegate& FCells;
};

// ----------------------------------------------------------------------------
// The virtual list's model: rows are formatted when the view asks for them.

class TCANRecordModel : public QAbstractTableModel {
public:
  // Holds no cell contents, just the row count last announced to the view; the frame supplies
  // texts and colours on request.
  explicit TCANRecordModel(TFrameCANMonitor& frame) : QAbstractTableModel(&frame), FFrame(frame) {}
  // A valid parent would ask for the children of a cell, and a table's cells have none.
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : FRows; }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 11; }
  QVariant data(const QModelIndex& index, int role) const override {
    // FRows is what the view has been told; it can trail the monitor's count until the next tick.
    if (!index.isValid() || index.row() >= FRows) return {};
    if (role == Qt::DisplayRole) return FFrame.CellText(index.row(), index.column());
    if (role == Qt::ForegroundRole) return FFrame.CellColour(index.row(), index.column());
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    // The order fixes the meaning of the column numbers that CellText and CellColour switch on; a
    // new column has to be added in all of these places.
    static const char* const Captions[] = {"Number", "Time",     "Id",       "Flags",    "Length", "Data",
                                           "Vendor", "Device",   "Register", "Priority", "Analyse"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 11)
      return QString::fromLatin1(Captions[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  // Growth is announced as an insertion, which keeps the selection and the scroll position: from
  // 120 to 150 it reports rows 120 to 149. Shrinking resets the model, which also drops the
  // selection. FRows has to change between the begin and end calls, as Qt's models require.
  void SetRows(int rows) {
    if (rows > FRows) {
      beginInsertRows({}, FRows, rows - 1);
      FRows = rows;
      endInsertRows();
    } else if (rows < FRows) {
      beginResetModel();
      FRows = rows;
      endResetModel();
    }
  }
  int Rows() const { return FRows; }

private:
  TFrameCANMonitor& FFrame;
  int FRows = 0;
};

namespace {

// Red is in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
QColor FromBGR(std::uint32_t bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// The identifier picture, painted from the monitor's records each time it is shown.
class TUniversumBox : public QWidget {
public:
  TUniversumBox(TCANMonitor& monitor, QWidget* parent) : QWidget(parent), FMonitor(monitor) {
    // The same size as the image from CANUniversumImage, so the picture is shown unscaled and the
    // scroll area around it does the moving.
    setFixedSize(2200, 1700);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The image is rebuilt from all records on each paint, so the cost grows with the count. While
    // the page is hidden Qt sends no paint events, and the update calls from the timer build
    // nothing.
    painter.drawImage(0, 0, CANUniversumImage(FMonitor.Records(), FMonitor.Count()));
  }

private:
  TCANMonitor& FMonitor;
};

}  // namespace

std::vector<TCANTimingLine> CANTimingLines(const TCANRecord* records, std::uint32_t count) {
  std::vector<TCANTimingLine> lines;
  std::unordered_map<std::uint32_t, std::size_t> entry;
  std::vector<std::uint64_t> previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    const TCANRecord& r = records[i];
    const std::uint32_t id = r.Id;  // a copy: the record is packed
    // For a new identifier, lines.size() is the index its line is about to get; emplace leaves a
    // known one unchanged. That is why lines and previous must grow together, right here.
    auto [at, added] = entry.emplace(id, lines.size());
    if (added) {
      lines.push_back({r.Id, {}});
      previous.push_back(0);
    }
    const std::size_t k = at->second;
    // Zero marks an identifier without an earlier frame, so its first frame yields no interval. A
    // frame stamped 0 likewise does not serve as a starting point.
    if (previous[k] != 0) {
      // The signed difference shows a clock that went back as a negative number: 100 after 250
      // gives -150. Such steps and zero ones are dropped, yet the newer time still becomes the
      // base for the next interval.
      const std::int64_t d = static_cast<std::int64_t>(r.Time - previous[k]);
      if (d > 0) lines[k].Intervals.push_back(d);
    }
    previous[k] = r.Time;
  }
  return lines;
}

// Treats the 29-bit identifier as a point in a box and draws three of its sides: x by y, z by y,
// and x by z. Identifier 0x100C03 has x 3, y 3 and z 1, so it lights the pixels (13, 23), (1045,
// 23) and (13, 1055).
QImage CANUniversumImage(const TCANRecord* records, std::uint32_t count) {
  QImage image(2200, 1700, QImage::Format_RGB32);
  image.fill(Qt::black);
  {
    // The enclosing block ends the painter before the pixels below are written straight into the
    // image.
    QPainter painter(&image);
    painter.setPen(Qt::white);
    const struct {
      QRect Area;
      const char* Caption;
    } areas[] = {{QRect(10, 20, 1024, 1024), "X: Bit 0..9, Y:Bit 10..19"},
                 {QRect(1044, 20, 512, 1024), "Z: Bit 20..28"},
                 {QRect(10, 1054, 1024, 512), nullptr}};
    for (const auto& a : areas) {
      // The outline lies one pixel outside the data: for the area from 10 to 1033 its vertical
      // lines are at 9 and 1034, so no point falls on the frame.
      painter.drawRect(a.Area.adjusted(-1, -1, 0, 0));
      if (a.Caption)
        painter.drawText(QRect(a.Area.left(), a.Area.top() - 16, 600, 16), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromLatin1(a.Caption));
    }
  }
  const QRgb yellow = qRgb(255, 255, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t id = records[i].Id;
    // The masks hold x and y to 0..1023 and z to 0..511, so each pixel stays inside its frame
    // whatever the bits above 28 contain. Repeated identifiers just light the same pixels again.
    const int x = int(id & 0x3FF), y = int((id >> 10) & 0x3FF), z = int((id >> 20) & 0x1FF);
    image.setPixel(10 + x, 20 + y, yellow);
    image.setPixel(1044 + z, 20 + y, yellow);
    image.setPixel(10 + x, 1054 + z, yellow);
  }
  return image;
}

// ----------------------------------------------------------------------------
// The frame

TFrameCANMonitor::TFrameCANMonitor(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("FrameCANMonitor"));
  // Made before the widgets, because the identifier picture takes a reference to it and the
  // UpdateState call at the end reads it.
  FMonitor = new TCANMonitor(this);
  auto* layout = new QVBoxLayout(this);

  // Top row: the recorder's buttons and the statistic.
  auto* top = new QHBoxLayout;
  auto* recorder = new QGroupBox(QStringLiteral("Recorder"), this);
  auto* buttons = new QHBoxLayout(recorder);
  auto button = [&](const char* name, const char* caption, const char* hint, void (TFrameCANMonitor::*handler)()) {
    auto* b = new QToolButton(recorder);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromLatin1(caption));
    b->setToolTip(QString::fromLatin1(hint));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumWidth(56);
    // A click toggles a checkable button by itself. UpdateState after the handler puts back the
    // monitor's real state, so Start does not stay pressed when starting failed.
    connect(b, &QToolButton::clicked, this, [this, handler] {
      (this->*handler)();
      UpdateState();
    });
    buttons->addWidget(b);
    return b;
  };
  FStart = button("ButtonStart", "Start", "Start receiving", &TFrameCANMonitor::ButtonStartClick);
  FStop = button("ButtonStop", "Stop", "Stop receiving", &TFrameCANMonitor::ButtonStopClick);
  FStart->setCheckable(true);
  FStop->setCheckable(true);
  FStop->setChecked(true);
  button("ButtonClear", "Clear", "Clear the CAN buffer", &TFrameCANMonitor::ButtonClearClick);
  button("ButtonFilter", "Filter", "Edit the acceptance filter", &TFrameCANMonitor::ButtonFilterClick);
  button("ButtonReset", "Reset", "Reset the CAN controller", &TFrameCANMonitor::ButtonResetClick);
  button("ButtonReboot", "Reboot", "Reboot the board", &TFrameCANMonitor::ButtonRebootClick);
  top->addWidget(recorder);
  auto* statistic = new QGroupBox(QStringLiteral("Statistic"), this);
  auto* counters = new QHBoxLayout(statistic);
  FReceivedLabel = new QLabel(QStringLiteral("Received: 0"), statistic);
  FDroppedLabel = new QLabel(QStringLiteral("Dropped: 0"), statistic);
  FRecordedLabel = new QLabel(QStringLiteral("Recorded: 0"), statistic);
  FBoard = new QLabel(statistic);
  FBoard->setObjectName(QStringLiteral("LabelBoard"));
  // The counters change on every tick: a fixed size (130 pixels, wider only when a count
  // needs it) lets a new count repaint its label alone instead of laying the row out again.
  for (QLabel* label : {FReceivedLabel, FDroppedLabel, FRecordedLabel}) {
    label->setFixedSize(std::max(130, label->sizeHint().width()), label->sizeHint().height());
    counters->addWidget(label);
  }
  counters->addWidget(FBoard, 1);
  top->addWidget(statistic, 1);
  layout->addLayout(top);

  FPages = new QTabWidget(this);
  layout->addWidget(FPages, 1);

  // "Recorder": the virtual list and its bottom row.
  auto* recorderPage = new QWidget(FPages);
  auto* recorderLayout = new QVBoxLayout(recorderPage);
  FModel = new TCANRecordModel(*this);
  auto* cells = new TCANCellDelegate(this);
  FList = new TCANListView(*this, *cells, recorderPage);
  FList->setObjectName(QStringLiteral("ListView"));
  FList->setModel(FModel);
  // The range grows on every tick while frames come; the bars repaint only when they
  // look different.
  FList->setVerticalScrollBar(new TQuietScrollBar(Qt::Vertical, FList));
  FList->setHorizontalScrollBar(new TQuietScrollBar(Qt::Horizontal, FList));
  FList->setItemDelegate(cells);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setSelectionMode(QAbstractItemView::SingleSelection);
  FList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FList->setShowGrid(false);
  FList->setWordWrap(false);
  FList->verticalHeader()->hide();
  QFont code(QStringLiteral("Hack"));
  code.setStyleHint(QFont::Monospace);
  code.setPointSize(8);
  FList->setFont(code);
  FList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // One fixed height for all rows spares the view from measuring contents, which matters with a
  // long list. It is derived from the list's font: a font height of 14 gives rows of 18, so the
  // two have to change together.
  FList->verticalHeader()->setDefaultSectionSize(QFontMetrics(code).height() + 4);
  // Ten widths for eleven columns: the last one, Analyse, stretches over the remaining space.
  const int widths[] = {100, 110, 100, 45, 56, 150, 62, 58, 70, 62};
  for (int c = 0; c < 10; ++c) FList->setColumnWidth(c, widths[c]);
  FList->horizontalHeader()->setStretchLastSection(true);
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* popup = new QMenu(this);
  QMenu* copy = popup->addMenu(QStringLiteral("Copy"));
  // The action of the submenu itself; disabling it closes off both copy entries at once.
  FCopy = copy->menuAction();
  FCopy->setObjectName(QStringLiteral("MenuItemCopy"));
  copy->addAction(QStringLiteral("whole line"), this, &TFrameCANMonitor::MenuItemCopyWholeLineClick)
      ->setObjectName(QStringLiteral("MenuItemCopyWholeLine"));
  copy->addAction(QStringLiteral("Id"), this, &TFrameCANMonitor::MenuItemCopyIdClick)
      ->setObjectName(QStringLiteral("MenuItemCopyId"));
  connect(FList, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& at) {
    // Brings the Copy entry in line with the selection at this moment instead of that of the last
    // tick.
    UpdateState();
    popup->popup(FList->viewport()->mapToGlobal(at));
  });
  connect(FList, &QTableView::clicked, this, &TFrameCANMonitor::ListViewClick);
  recorderLayout->addWidget(FList, 1);
  auto* bottom = new QHBoxLayout;
  FAutoScroll = new QCheckBox(QStringLiteral("Auto scroll"), recorderPage);
  FAutoScroll->setChecked(true);
  bottom->addWidget(FAutoScroll);
  bottom->addWidget(new QLabel(QStringLiteral("Maximum items"), recorderPage));
  auto* maximum = new QLineEdit(QStringLiteral("1000000"), recorderPage);
  maximum->setMaximumWidth(90);
  bottom->addWidget(maximum);
  FPercent = new QLabel(QStringLiteral("0%"), recorderPage);
  // A fixed size wide enough for "100%": a new percentage does not lay the page out
  // again, which would repaint the whole tab page.
  FPercent->setFixedSize(std::max(40, FPercent->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 4),
                         FPercent->sizeHint().height());
  FPercent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bottom->addWidget(FPercent);
  FProgress = new QProgressBar(recorderPage);
  FProgress->setRange(0, int(TCANMonitor::Capacity));
  FProgress->setValue(0);
  FProgress->setTextVisible(false);
  bottom->addWidget(FProgress, 1);
  recorderLayout->addLayout(bottom);
  FPages->addTab(recorderPage, QStringLiteral("Recorder"));

  FPrintPage = new TCANMonitorProcessPrintFrame(FPages);
  FPages->addTab(FPrintPage, QStringLiteral("Console"));

  // "Analyse": the timing chart and the identifier picture.
  FAnalysePages = new QTabWidget(FPages);
  auto* timing = new QWidget(FAnalysePages);
  auto* timingLayout = new QVBoxLayout(timing);
  FChart = new QChartView(new QChart(), timing);
  FChart->setRenderHint(QPainter::Antialiasing, false);
  timingLayout->addWidget(FChart, 1);
  auto* refresh = new QPushButton(QStringLiteral("Refresh"), timing);
  refresh->setObjectName(QStringLiteral("ButtonTimingRefresh"));
  connect(refresh, &QPushButton::clicked, this, &TFrameCANMonitor::ButtonTimingRefreshClick);
  timingLayout->addWidget(refresh, 0, Qt::AlignLeft);
  FAnalysePages->addTab(timing, QStringLiteral("Timing"));
  auto* scroll = new QScrollArea(FAnalysePages);
  FUniversum = new TUniversumBox(*FMonitor, scroll);
  scroll->setWidget(FUniversum);
  FAnalysePages->addTab(scroll, QStringLiteral("Universum"));
  FPages->addTab(FAnalysePages, QStringLiteral("Analyse"));

  FParameterPage = new TCANMonitorProcessParameterFrame(FPages);
  FPages->addTab(FParameterPage, QStringLiteral("Parameter"));
  FPages->setCurrentIndex(0);

  connect(FMonitor, &TCANMonitor::PeerChanged, this, &TFrameCANMonitor::ShowPeer);
  FTimer = new QTimer(this);
  FTimer->setInterval(100);
  // Nothing here stops the timer, so a change of the monitor's state that comes without a click
  // still reaches the buttons at the next tick, also while not recording.
  connect(FTimer, &QTimer::timeout, this, [this] {
    TimerTimer();
    UpdateState();
  });
  FTimer->start();
  UpdateState();
}

TFrameCANMonitor::~TFrameCANMonitor() = default;

// The monitor is opened first, as the pages are then attached to it and the label reads its port.
// The label keeps the port until ShowPeer or a failed start replaces it.
void TFrameCANMonitor::OpenBoard(int board) {
  FMonitor->OpenBoard(board);
  FProgress->setMaximum(int(TCANMonitor::Capacity));
  FParameterPage->Attach(FMonitor);
  FPrintPage->Attach(FMonitor);
  FBoard->setText(QStringLiteral("Port %1").arg(FMonitor->DefaultPort()));
}

// The same steps as OpenBoard, but the label shows the token, as no board number is given here.
void TFrameCANMonitor::OpenToken(const std::string& token) {
  FMonitor->OpenToken(token);
  FProgress->setMaximum(int(TCANMonitor::Capacity));
  FParameterPage->Attach(FMonitor);
  FPrintPage->Attach(FMonitor);
  FBoard->setText(QStringLiteral("Token %1").arg(QString::fromStdString(token)));
}

// Leaves the list's rows as they are; should the monitor then hold fewer records, CellText answers
// with empty text for the rows beyond them.
void TFrameCANMonitor::Close() {
  FMonitor->Close();
  FParameterPage->Detach();
  FPrintPage->Detach();
}

// Runs on the monitor's PeerChanged signal and replaces the port or token in the label with the
// peer's address and port.
void TFrameCANMonitor::ShowPeer() {
  FBoard->setText(QString::fromStdString(FMonitor->PeerAddress()) + QLatin1Char(':') +
                  QString::number(FMonitor->PeerPort()));
}

void TFrameCANMonitor::ButtonStartClick() {
  // A port that another program holds leaves the monitor stopped; the label says why.
  if (!FMonitor->Start()) FBoard->setText(QStringLiteral("Can't open port %1. Port in use?").arg(FMonitor->DefaultPort()));
}

void TFrameCANMonitor::ButtonStopClick() { FMonitor->Stop(); }

void TFrameCANMonitor::ButtonClearClick() {
  FMonitor->Clear();
  // Has to happen here because TimerTimer raises the row count but does not lower it. Without it
  // the old rows would stay, empty, until as many new frames had come.
  FModel->SetRows(0);
  FAutoScroll->setChecked(true);
  FProgress->setValue(0);
  FPercent->setText(QStringLiteral("0%"));
  FUniversum->update();
}

void TFrameCANMonitor::ButtonFilterClick() {
  TDialogCANMonitorFilter dialog(this);
  dialog.FilterToControls(FMonitor->Filter());
  if (ExecModal(dialog) == QDialog::Accepted) {
    // The filter is fetched anew after the dialog is accepted, so the controls are applied to the
    // monitor's present filter and not to the one from before the dialog. Cancelling changes
    // nothing.
    TCANAcceptanceFilter filter = FMonitor->Filter();
    dialog.ControlsToFilter(filter);
    FMonitor->SetFilter(filter);
  }
}

void TFrameCANMonitor::ButtonResetClick() { FMonitor->Reset(); }

void TFrameCANMonitor::ButtonRebootClick() { FMonitor->Reboot(); }

// Clicking a row ends the scrolling, so that it does not run away from under the user while frames
// arrive. The check box or Clear turns it on again.
void TFrameCANMonitor::ListViewClick() { FAutoScroll->setChecked(false); }

// The list allows a single selected row, so the first is the one. The result is also the record's
// index, or -1 without a selection.
int TFrameCANMonitor::SelectedRow() const {
  const QModelIndexList rows = FList->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void TFrameCANMonitor::MenuItemCopyWholeLineClick() {
  const int row = SelectedRow();
  // A selected row can outlast its record until the model is told, so the index is checked against
  // the monitor's count before the record is read.
  if (row < 0 || std::uint32_t(row) >= FMonitor->Count()) return;
  char index[24];
  // The number is padded as in the list: row 42 becomes ten spaces, 42 and one more space.
  // Thirteen characters and the end mark fit the buffer.
  std::snprintf(index, sizeof index, "%12u ", unsigned(row));
  QApplication::clipboard()->setText(QString::fromUtf8(index) +
                                     QString::fromUtf8(CAN::RecordText(FMonitor->Record(std::uint32_t(row)))));
}

void TFrameCANMonitor::MenuItemCopyIdClick() {
  const int row = SelectedRow();
  if (row < 0 || std::uint32_t(row) >= FMonitor->Count()) return;
  char id[16];
  // Eight digits with leading zeros, as in the Id column: 0x123 is copied as 0x00000123.
  std::snprintf(id, sizeof id, "0x%08X", unsigned(FMonitor->Record(std::uint32_t(row)).Id));
  QApplication::clipboard()->setText(QString::fromLatin1(id));
}

void TFrameCANMonitor::TimerTimer() {
  FMonitor->TakeToken();
  // Read once, so that the rows, the progress bar and the percentage of one tick agree.
  const int count = int(FMonitor->Count());
  if (FModel->Rows() < count) {
    FModel->SetRows(count);
    // After SetRows, since the view must know the new rows before it can scroll to the last one.
    if (FAutoScroll->isChecked() && count > 0) FList->scrollToBottom();
    FProgress->setValue(count);
    // Widened to 64 bits because count * 100 would pass the range of int from 21474837 on. The
    // division rounds down, so 100% appears only when the buffer is full.
    FPercent->setText(QString::number(qint64(count) * 100 / qint64(TCANMonitor::Capacity)) + QLatin1Char('%'));
    FUniversum->update();
  }
  const auto show = [](QLabel* label, const QString& text) {
    if (label->text() == text) return;
    label->setText(text);
    // The label's size is fixed, so its minimum width is its present width. It widens when a
    // longer count needs it and does not shrink again, which keeps layout passes rare.
    if (const int wanted = label->sizeHint().width(); wanted > label->minimumWidth()) label->setFixedWidth(wanted);
  };
  show(FReceivedLabel, QStringLiteral("Received: %1").arg(FMonitor->Received()));
  show(FDroppedLabel, QStringLiteral("Dropped: %1").arg(FMonitor->Dropped()));
  show(FRecordedLabel, QStringLiteral("Recorded: %1").arg(FMonitor->Recorded()));
}

// Setting the buttons does not run their handlers, because setChecked emits no clicked signal;
// that is what lets each tick and each handler call this. The parameter page follows IsActive,
// which is asked separately from IsRunning.
void TFrameCANMonitor::UpdateState() {
  const bool running = FMonitor->IsRunning();
  FStart->setChecked(running);
  FStop->setChecked(!running);
  FParameterPage->SetActive(FMonitor->IsActive());
  FCopy->setEnabled(SelectedRow() >= 0);
}

// Formats one cell afresh from the monitor's record, for both the direct paint and the model. A
// row beyond the records or an unknown column gives an empty text.
QString TFrameCANMonitor::CellText(int row, int column) const {
  if (row < 0 || std::uint32_t(row) >= FMonitor->Count()) return {};
  const TCANRecord& r = FMonitor->Record(std::uint32_t(row));
  char buffer[32];
  switch (column) {
  // The cells are drawn left aligned, so the leading spaces are what lines the numbers up at the
  // right in a monospaced font.
  case 0: std::snprintf(buffer, sizeof buffer, "%12u", unsigned(row)); return QString::fromLatin1(buffer);
  case 1: return QString::fromStdString(CAN::TimeText(r.Time));
  case 2: std::snprintf(buffer, sizeof buffer, "0x%08X", unsigned(r.Id)); return QString::fromLatin1(buffer);
  case 3: return QString::fromStdString(CAN::FlagsText(r.Flags));
  case 4: return QString::number(CAN::Length(r.Flags));
  case 5: return QString::fromStdString(CAN::DataHex(r));
  default: break;
  }
  // Columns 0 to 5 have returned by now, so this leaves just the columns from Vendor to Analyse
  // empty for records without these fields.
  if (!CAN::HasFields(r)) return {};
  // The scope text keeps state; it is asked once per row and column.
  const std::string scope = column == 10 ? CAN::CANScopeText(r.Id, CAN::Length(r.Flags), r.Data) : std::string();
  // Comes before the next check, so a scope text shows even when the identifier lies in the range
  // that leaves the other field columns empty.
  if (column == 10 && !scope.empty()) return QString::fromUtf8(scope);
  // Eight-byte frames in this range are not split into fields: 0x1234 with length 8 leaves these
  // cells empty, while with length 7 it goes on to the switch.
  if (r.Id >= 0x1000 && r.Id <= 0x1FFF && CAN::Length(r.Flags) == 8) return {};
  switch (column) {
  case 6: std::snprintf(buffer, sizeof buffer, "%4u", CAN::Vendor(r.Id)); return QString::fromLatin1(buffer);
  case 7: std::snprintf(buffer, sizeof buffer, "%3u", CAN::Device(r.Id)); return QString::fromLatin1(buffer);
  case 8: std::snprintf(buffer, sizeof buffer, "%3u", CAN::Register(r.Id)); return QString::fromLatin1(buffer);
  case 9: return QString::number(CAN::Priority(r.Id));
  case 10:
    return QString::fromUtf8(CAN::CANAnalyseText(CAN::Vendor(r.Id), CAN::Device(r.Id), CAN::Register(r.Id), r.Data,
                                                 CAN::Length(r.Flags)));
  default: return {};
  }
}

// Just the Id and Length columns have colours of their own; the rest, and rows beyond the records,
// are black.
QColor TFrameCANMonitor::CellColour(int row, int column) const {
  if (row < 0 || std::uint32_t(row) >= FMonitor->Count()) return Qt::black;
  const TCANRecord& r = FMonitor->Record(std::uint32_t(row));
  const bool extended = r.Flags & CAN::FlagExtended, echo = r.Flags & CAN::FlagEcho, remote = r.Flags & CAN::FlagRemote;
  const bool length = CAN::Length(r.Flags) != 0;
  if (column == 2) {
    // Extended identifiers have the blue at 255, others at 128, and an echo adds the same amount
    // of red: an extended echo is (255, 0, 255), a standard one (128, 0, 128).
    if (extended) return echo ? QColor(255, 0, 255) : QColor(0, 0, 255);
    return echo ? QColor(128, 0, 128) : QColor(0, 0, 128);
  }
  if (column == 4) {
    // A remote frame is green with a length and red without; other frames are black with a length
    // and grey when empty.
    if (remote) return length ? QColor(0, 128, 0) : QColor(255, 0, 0);
    return length ? QColor(0, 0, 0) : QColor(128, 128, 128);
  }
  return Qt::black;
}

void TFrameCANMonitor::ButtonTimingRefreshClick() {
  // Override cursors stack, so this call needs its restoreOverrideCursor at the end; an early
  // return added in between would leave the wait cursor on.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QChart* chart = FChart->chart();
  chart->removeAllSeries();
  // Taking an axis out of the chart hands its ownership back, hence the delete. The loop runs over
  // a list of its own, so removing axes does not disturb it.
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
  const std::vector<TCANTimingLine> lines = CANTimingLines(FMonitor->Records(), FMonitor->Count());
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  // Starting at 1 keeps both ranges from collapsing: without any interval the chart runs from 0 to
  // 1 across and from 0 to 1.05 upwards.
  double most = 1, longest = 1;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    auto* series = new QLineSeries;
    char title[16];
    std::snprintf(title, sizeof title, "0x%08X", unsigned(lines[k].Id));
    series->setName(QString::fromLatin1(title));
    // The colour follows the order of first appearance, so an identifier can change colour after
    // the recording was cleared.
    series->setColor(FromBGR(ColorOfIndex(int(k))));
    QList<QPointF> points;
    points.reserve(qsizetype(lines[k].Intervals.size()));
    for (std::size_t i = 0; i < lines[k].Intervals.size(); ++i) {
      // The horizontal position is the interval's number, not its time: intervals 80 and 60 become
      // the points (0, 80) and (1, 60).
      points.append(QPointF(double(i), double(lines[k].Intervals[i])));
      if (double(lines[k].Intervals[i]) > most) most = double(lines[k].Intervals[i]);
    }
    if (double(points.size()) > longest) longest = double(points.size());
    // Sets all points in one step, so the chart is told of one change instead of one per point.
    series->replace(points);
    chart->addSeries(series);
    // Only possible after addSeries, since a series and its axis must belong to the same chart
    // before they can be attached.
    series->attachAxis(x);
    series->attachAxis(y);
  }
  x->setRange(0, longest);
  // Five percent of room above the highest point: a longest interval of 200 gives an axis up to
  // 210.
  y->setRange(0, most * 1.05);
  QApplication::restoreOverrideCursor();
}
