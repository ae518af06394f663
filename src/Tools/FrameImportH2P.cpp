/*
 * Reads an H2P text into sections, lists them in a tree and draws them as a plan that can be
 * scrolled and zoomed. LoadFile and LoadDefault both end in LoadText, which parses, fills the
 * tree, paints once off screen to measure the drawing and then fits the view. Tree nodes refer to
 * sections by index, so tree and section list must be rebuilt together. Until the user scrolls or
 * zooms, each resize measures and fits again. The paint box only forwards its events, and the
 * canvas has a painter only while PaintPlan runs.
 */
#include "Tools/FrameImportH2P.h"

#include "Base/MiniHtml.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Utils.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace {

const char Source[] = "Tools\\FrameImportH2P";
// Holds a section's index plus one. Nodes without this data, such as the root, read as 0 and so
// mean no section.
constexpr int ItemRole = Qt::UserRole + 1;

int Trunc(double v) {
  // Only NaN differs from itself. It becomes 0, and other values are clamped to the range of int
  // before the cast, because converting a value outside that range is undefined.
  if (!(v == v)) return 0;
  return int(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// The sample plant: two table types, two rows of placements and a sloping ground.
std::string SampleText() {
  std::string t = "START\nTABLE\n10\n4400,2200\n20\n4,2,0.02,0.02,35,1080,1080\n30\n  Sample 260 W  \n";
  // Gives 24 placements, with x from 4 to 29 and y from 4 to 22; the value after 56 rises from 20
  // to 23 with the row.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c)
      t += "INSERT\n10\n" + std::to_string(4 + c * 5) + "," + std::to_string(4 + r * 6) +
           ",0\n50\n180\n55\n0\n56\n" + std::to_string(20 + r) + "\n";
  t += "TABLE\n10\n6600,2200\n20\n6,2,0.02,0.02,40,1080,1080\n30\nSample 300 W\n";
  for (int r = 0; r < 2; ++r)
    t += "INSERT\n10\n36," + std::to_string(6 + r * 10) + ",0\n50\n180\n";
  t += "DGM\n";
  // Writes 16 * 24 = 384 lines, each with the three corners of a triangle. The integer divisions
  // raise the ground in steps, from 100 at the origin to 111 at the corner px = 24, py = 15.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      auto p = [](int px, int py) {
        return std::to_string(px * 2) + "," + std::to_string(py * 2) + "," + std::to_string(100 + px / 4 + py / 3);
      };
      t += p(x, y) + ";" + p(x + 1, y) + ";" + p(x, y + 1) + "\n";
    }
  t += "END\n";
  return t;
}

}  // namespace

// The plan's paint box: hands paint, mouse and wheel events to the frame.
class TH2PPaintBox : public QWidget {
public:
  explicit TH2PPaintBox(TFrameImportH2P& frame) : FFrame(frame) {
    // Move events are needed without a pressed button too, so that the coordinates follow the
    // pointer.
    setMouseTracking(true);
    setMinimumSize(200, 150);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // While a scroll bar's thumb is held, the sections are left out, which keeps the repaints
    // cheap.
    FFrame.PaintPlan(painter, !FFrame.Tracking());
  }
  void mousePressEvent(QMouseEvent* e) override {
    // The button state must be set before the call below, since PointerMoved marks placements only
    // while the button is down.
    FFrame.SetMouseDown(true);
    FFrame.PointerMoved(e->position().toPoint().x(), e->position().toPoint().y());
  }
  void mouseReleaseEvent(QMouseEvent*) override { FFrame.SetMouseDown(false); }
  void resizeEvent(QResizeEvent*) override { FFrame.FitWhenSized(); }
  void showEvent(QShowEvent*) override { FFrame.FitWhenSized(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    FFrame.PointerMoved(e->position().toPoint().x(), e->position().toPoint().y());
  }
  void wheelEvent(QWheelEvent* e) override {
    FFrame.FrameMouseWheel(e->angleDelta().y());
    // An accepted event does not travel on to the parents; otherwise the dialog's own wheelEvent
    // would zoom a second time.
    e->accept();
  }

private:
  TFrameImportH2P& FFrame;
};

TFrameImportH2P::TFrameImportH2P(QWidget* parent) : QWidget(parent), FCanvas(std::make_unique<TRealCanvas>()) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* left = new QSplitter(Qt::Vertical, this);
  FTree = new QTreeWidget(left);
  FTree->setHeaderHidden(true);
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FInfo = new QLabel(left);
  FInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FInfo->setWordWrap(true);
  FInfo->setTextFormat(Qt::RichText);
  FInfo->setMinimumHeight(60);
  left->addWidget(FTree);
  left->addWidget(FInfo);
  left->setSizes({500, 175});
  left->setMinimumWidth(220);
  left->setMaximumWidth(260);

  auto* middle = new QWidget(this);
  auto* grid = new QGridLayout(middle);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  FPaintBox = new TH2PPaintBox(*this);
  FScrollX = new QScrollBar(Qt::Horizontal, middle);
  FScrollY = new QScrollBar(Qt::Vertical, middle);
  for (QScrollBar* bar : {FScrollX, FScrollY}) {
    // The scroll values are percentages of the paint box's size; Scrolled relies on this range
    // with its factor 0.01.
    bar->setRange(0, 100);
    connect(bar, &QScrollBar::valueChanged, this, [this] { Scrolled(); });
    // While the thumb is dragged only the background and the axes follow at once.
    connect(bar, &QScrollBar::sliderPressed, this, [this] { FTracking = true; });
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
      FTracking = false;
      // Brings back the sections that were left out during the drag.
      FPaintBox->update();
    });
  }
  grid->addWidget(FPaintBox, 0, 0);
  grid->addWidget(FScrollY, 0, 1);
  grid->addWidget(FScrollX, 1, 0);
  auto* bottom = new QHBoxLayout;
  FCoordinates = new QLineEdit(middle);
  FCoordinates->setReadOnly(true);
  FShowDGM = new QCheckBox(QStringLiteral("Show DGM"), middle);
  FShowDGM->setChecked(true);
  connect(FShowDGM, &QCheckBox::toggled, this, [this] { FPaintBox->update(); });
  bottom->addWidget(FCoordinates, 1);
  bottom->addWidget(FShowDGM);
  grid->addLayout(bottom, 2, 0, 1, 2);

  auto* right = new QWidget(this);
  right->setFixedWidth(40);

  layout->addWidget(left);
  layout->addWidget(middle, 1);
  layout->addWidget(right);

  // Both signals are needed: currentItemChanged covers the keyboard, and itemClicked covers a
  // click on the node that is already current.
  connect(FTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { ShowInfo(node); });
  connect(FTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) { ShowInfo(node); });
  connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) { ToggleMark(node); });
}

TFrameImportH2P::~TFrameImportH2P() = default;

QWidget* TFrameImportH2P::PaintBox() const { return FPaintBox; }

void TFrameImportH2P::LoadFile(const QString& path) {
  const QFileInfo info(path);
  std::string text;
  bool loaded = info.isFile() && info.isReadable() && std::size_t(info.size()) <= H2PFileLimit;
  if (loaded) {
    text = ReadRegularFile(path, H2PFileLimit + 1);
    // The text must have exactly the size that was reported before reading, so a short read or a
    // file that changed meanwhile counts as a failure.
    loaded = text.size() == std::size_t(info.size());
  }
  if (!loaded) {
    // The former plan is removed, so that the path in the tree never stands above the sections of
    // another file.
    FFile.Sections.clear();
    FFile.Box.Clear();
    FTree->clear();
    auto* root = new QTreeWidgetItem(FTree, {path});
    (void)root;
    Services::ErrorDisplay().ShowError(TError(Source, __LINE__, "Can't load file '" + path.toStdString() + "'"));
    FPaintBox->update();
    return;
  }
  LoadText(path, text);
}

void TFrameImportH2P::LoadDefault() { LoadText(QStringLiteral("Sample"), SampleText()); }

void TFrameImportH2P::LoadText(const QString& path, const std::string& text) {
  FTree->setUpdatesEnabled(false);
  FTree->clear();
  FInfo->clear();
  FInfoHtml.clear();
  auto* root = new QTreeWidgetItem(FTree, {path});
  // After a parse error the method carries on with whatever sections FFile then holds, so tree and
  // plan still match each other.
  try {
    ReadH2P(H2PLines(text), FFile);
  } catch (const TError& error) {
    Services::ErrorDisplay().ShowError(error);
  }
  QStyle* s = style();
  for (std::size_t i = 0; i < FFile.Sections.size(); ++i) {
    const TH2PSection& section = FFile.Sections[i];
    auto* node = new QTreeWidgetItem(root, {section.Caption});
    node->setData(0, ItemRole, qulonglong(i) + 1);
    node->setIcon(0, s->standardIcon(section.Image == 7   ? QStyle::SP_DriveHDIcon
                                     : section.Image == 6 ? QStyle::SP_FileDialogDetailedView
                                                          : QStyle::SP_FileIcon));
  }
  FTree->setUpdatesEnabled(true);
  root->setExpanded(true);
  // One paint fills the extent of the dots.
  FCanvas->ClearExtent();
  // The sides are at least 1 because an image with a zero side is null and cannot be painted on.
  QImage scratch(std::max(1, FPaintBox->width()), std::max(1, FPaintBox->height()), QImage::Format_RGB32);
  {
    QPainter painter(&scratch);
    PaintPlan(painter);
  }
  // A new text starts the automatic fitting again, even if the user had zoomed or scrolled the
  // previous one.
  FFitPending = true;
  Fit();
  FPaintBox->update();
}

void TFrameImportH2P::FitWhenSized() {
  // Until the user zooms or scrolls, the view follows the paint box's size as the
  // window's layout settles.
  if (!FFitPending) return;
  // The extent is cleared first, as it would otherwise still include what earlier paints added.
  // Sections that PaintPlan skips, such as the ground with "Show DGM" off, do not count in the
  // fit.
  FCanvas->ClearExtent();
  QImage scratch(std::max(1, FPaintBox->width()), std::max(1, FPaintBox->height()), QImage::Format_RGB32);
  {
    QPainter painter(&scratch);
    PaintPlan(painter);
  }
  Fit();
}

// Uses the extent that the last paint collected. For a box of 800 by 400 and an extent of -10 to
// 30 both ways, the scale is min(20, 10) = 10, OffsetX is 10 / 40 * 800 = 200, and OffsetY is 100
// with y down or 400 - 100 = 300 with y up. Both scroll bars go to 25.
void TFrameImportH2P::Fit() {
  const double W = FPaintBox->width(), H = FPaintBox->height();
  if (FCanvas->ExtentCount == 0) return;
  const double w = double(FCanvas->ExtentMaxX) - FCanvas->ExtentMinX;
  const double h = double(FCanvas->ExtentMaxY) - FCanvas->ExtentMinY;
  // An extent without width or height would lead to a division by zero, so the old view is kept.
  if (w == 0 || h == 0) return;
  FCanvas->Scale = std::min(W / w, H / h);
  FCanvas->OffsetX = Trunc(-FCanvas->ExtentMinX / w * W);
  FCanvas->OffsetY = FCanvas->YPositiveDown ? Trunc(-FCanvas->ExtentMinY / h * H) : Trunc(H + FCanvas->ExtentMinY / h * H);
  // Setting the bars emits valueChanged. Without this guard Scrolled would take that for the
  // user's action, end the automatic fitting and replace the offsets just computed.
  FScrollEvents = false;
  FScrollX->setValue(Trunc(-FCanvas->ExtentMinX / w * FScrollX->maximum()));
  FScrollY->setValue(Trunc(-FCanvas->ExtentMinY / h * FScrollY->maximum()));
  FScrollEvents = true;
}

void TFrameImportH2P::Scrolled() {
  if (!FScrollEvents) return;
  FFitPending = false;
  // A value of 25 in a box 800 wide gives an offset of 200, the same share that Fit turns into a
  // scroll value.
  FCanvas->OffsetX = Trunc(FScrollX->value() * 0.01 * FPaintBox->width());
  FCanvas->OffsetY = Trunc(FScrollY->value() * 0.01 * FPaintBox->height());
  // repaint draws at once, so the axes keep up with the thumb; update waits for the event loop and
  // merges several requests.
  if (FTracking) FPaintBox->repaint();
  else FPaintBox->update();
}

void TFrameImportH2P::PaintPlan(QPainter& painter, bool withItems) {
  // The painter belongs to the caller and soon ends, so the canvas gets it here and must give it
  // up again at the end.
  FCanvas->SetCanvas(&painter);
  painter.fillRect(QRect(0, 0, FPaintBox->width(), FPaintBox->height()), Qt::black);
  FCanvas->SetPenColor(0x808080);
  FCanvas->DrawAxes();
  if (withItems) {
    for (const TH2PSection& section : FFile.Sections) {
      // Sections with image 7 are the ones the "Show DGM" box switches; the tree lists them either
      // way.
      if (section.Image == 7 && !FShowDGM->isChecked()) continue;
      if (section.Item) section.Item->Draw(*FCanvas);
    }
  }
  FCanvas->SetCanvas(nullptr);
}

void TFrameImportH2P::ShowInfo(QTreeWidgetItem* node) {
  QStringList lines;
  // The root stands for the whole file and shows its bounding box. Other nodes show their
  // section's text; a null node or a section without an item leaves the panel empty.
  if (node && !node->parent()) {
    lines << "Bounding<br>";
    H2PBoxInfo(FFile.Box, lines);
  } else if (node) {
    const qulonglong index = node->data(0, ItemRole).toULongLong();
    if (index > 0 && index <= FFile.Sections.size() && FFile.Sections[index - 1].Item)
      FFile.Sections[index - 1].Item->Info(lines);
  }
  FInfoHtml = lines.join('\n');
  FInfo->setText(MiniHtmlToRichText(FInfoHtml));
}

// The coordinates follow every move, but marks are set only while the button is down, so dragging
// marks placements along the way. Marks are not taken back here; ToggleMark can do that.
void TFrameImportH2P::PointerMoved(int x, int y) {
  FCoordinates->setText(QString::asprintf("%g/%g", FCanvas->WorldX(x), FCanvas->WorldY(y)));
  if (!FMouseDown) return;
  double nearest = 20;
  for (TH2PSection& section : FFile.Sections) {
    auto* insert = dynamic_cast<TItemINSERT*>(section.Item.get());
    if (!insert) continue;
    // The distance is measured in pixels, not in plan units, so the reach of less than 20 is the
    // same at each zoom level.
    const double dx = FCanvas->PixelX(insert->X) - x, dy = FCanvas->PixelY(insert->Y) - y;
    const int distance = Trunc(std::sqrt(dx * dx + dy * dy));
    if (distance < nearest) {
      nearest = distance;
      insert->Marked = true;
    }
  }
  FPaintBox->repaint();
}

void TFrameImportH2P::ToggleMark(QTreeWidgetItem* node) {
  if (!node) return;
  const qulonglong index = node->data(0, ItemRole).toULongLong();
  if (index == 0 || index > FFile.Sections.size()) return;
  // Only placements can be marked; a double click on another kind of section changes nothing.
  if (auto* insert = dynamic_cast<TItemINSERT*>(FFile.Sections[index - 1].Item.get())) {
    insert->Marked = !insert->Marked;
    FPaintBox->repaint();
  }
}

void TFrameImportH2P::FrameMouseWheel(int delta) {
  FFitPending = false;
  // The two factors are reciprocals, so a step in and a step out cancel: 10 becomes 7 and then 10
  // again. A delta of 0 counts as zooming out. Offsets and scroll bars stay as they are.
  FCanvas->Scale *= delta <= 0 ? 0.7 : 1.428571428571428662;
  FPaintBox->repaint();
}

// ---------------------------------------------------------------------------------------

TDialogImportH2P::TDialogImportH2P(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Import H2P"));
  setObjectName(QStringLiteral("DialogImportH2P"));
  resize(1160, 742);
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QToolBar(this);
  QAction* open = bar->addAction(QStringLiteral("Open"));
  bar->addAction(QStringLiteral("Save"))->setEnabled(false);
  bar->addAction(QStringLiteral("Find"));
  bar->addAction(QStringLiteral("Replace"));
  layout->addWidget(bar);
  FFrame = new TFrameImportH2P(this);
  layout->addWidget(FFrame, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new QPushButton(QStringLiteral("&Close"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(open, &QAction::triggered, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(),
                                                      QStringLiteral("H2P (*.h2p);;All files (*)"));
    // The path is empty when the file dialog was cancelled; the current plan then stays.
    if (!path.isEmpty()) FFrame->LoadFile(path);
  });
  // The paint box does not have its final size yet. The fit made here is repeated by FitWhenSized
  // when the window is shown and laid out.
  FFrame->LoadDefault();
}

// Receives wheel events that no child accepted, so the wheel also zooms when the pointer is beside
// the plan.
void TDialogImportH2P::wheelEvent(QWheelEvent* event) {
  FFrame->FrameMouseWheel(event->angleDelta().y());
  event->accept();
}
