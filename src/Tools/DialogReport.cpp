/*
 * Shows one recorded report page in a scrollable window and replays the same recording for
 * clipboard and printer. FMessage owns the page; until SetReport delivers one, Page returns null
 * and the window shows an empty sheet with its export buttons disabled. A new message or zoom goes
 * through Refresh, which sets button states and paint box size and asks for a repaint. PaintBox
 * draws for both screen and bitmap, while SVG and print play the page directly, independent of the
 * zoom.
 */
#include "Tools/DialogReport.h"

#include "Base/ModalAnswerer.h"
#include "Core/Assert.h"
#include "Lua/LuaLibs/LuaLibReport.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSvgGenerator>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The paint box: a widget of the page's zoomed size that asks its window to paint.
class TPaintBox : public QWidget {
public:
  // Created without a parent because the scroll area takes ownership in setWidget; the window
  // therefore outlives this reference to it.
  explicit TPaintBox(TDialogReport& owner) : QWidget(nullptr), FOwner(owner) {
    setObjectName(QStringLiteral("PaintBox"));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FOwner.PaintBox(painter, size());
  }

private:
  TDialogReport& FOwner;
};

const QColor MoneyGreen(192, 220, 192);

}  // namespace

TDialogReport::TDialogReport(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogReport"));
  setWindowTitle(QStringLiteral("Report"));
  setModal(false);
  // A closed report window is gone: a later page of its report opens a new one.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(544, 329);

  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  FButtonExportWMF = new QPushButton(QStringLiteral("WMF"), this);
  FButtonExportWMF->setObjectName(QStringLiteral("ButtonExportWMF"));
  FButtonExportWMF->setToolTip(QStringLiteral("Copy diagram to clipboard as WMF "));
  FButtonPrint = new QPushButton(QStringLiteral("Print"), this);
  FButtonPrint->setObjectName(QStringLiteral("ButtonPrint"));
  FCheckBoxShowContainer = new QCheckBox(QStringLiteral("Show container"), this);
  FCheckBoxShowContainer->setObjectName(QStringLiteral("CheckBoxShowContainer"));
  auto* zoom = new QGroupBox(QStringLiteral("Zoom"), this);
  zoom->setObjectName(QStringLiteral("RadioGroupZoom"));
  auto* zoomLayout = new QHBoxLayout(zoom);
  const char* captions[] = {"1x", "2x", "3x"};
  for (int i = 0; i < 3; ++i) {
    FZoomButtons[i] = new QRadioButton(QString::fromLatin1(captions[i]), zoom);
    zoomLayout->addWidget(FZoomButtons[i]);
    // toggled fires for the button being left as well as for the one chosen; just the latter sets
    // the zoom.
    connect(FZoomButtons[i], &QRadioButton::toggled, this, [this, i](bool on) {
      if (on) SetZoom(i + 1);
    });
  }
  bar->addWidget(FButtonExportWMF);
  bar->addWidget(FButtonPrint);
  bar->addWidget(FCheckBoxShowContainer);
  bar->addWidget(zoom);
  bar->addStretch(1);
  layout->addLayout(bar);

  FScrollBox = new QScrollArea(this);
  FScrollBox->setObjectName(QStringLiteral("ScrollBox"));
  FPaintBox = new TPaintBox(*this);
  FScrollBox->setWidget(FPaintBox);
  layout->addWidget(FScrollBox, 1);

  // Checking the button already calls SetZoom and with it Refresh, so the paint box and both
  // export buttons must exist by now.
  FZoomButtons[0]->setChecked(true);
  connect(FButtonExportWMF, &QPushButton::clicked, this, &TDialogReport::ExportToClipboard);
  connect(FButtonPrint, &QPushButton::clicked, this, &TDialogReport::PrintPage);
  connect(FCheckBoxShowContainer, &QCheckBox::toggled, this, [this] { FPaintBox->update(); });
  Refresh();
}

TDialogReport::~TDialogReport() = default;

// Takes ownership and frees the previous message, which ends the life of any page pointer obtained
// from Page before.
void TDialogReport::SetReport(std::unique_ptr<TMessageReport> message) {
  VELA_ASSERT_AT(message != nullptr, "Dialogs\\ReportDlg", __LINE__);
  FMessage = std::move(message);
  Refresh();
}

uint64_t TDialogReport::GetReportSource() const { return FMessage ? FMessage->GetReport() : 0; }

const TReportPage* TDialogReport::Page() const { return FMessage ? &FMessage->GetMetafile() : nullptr; }

void TDialogReport::SetZoom(int zoom) {
  FZoom = std::clamp(zoom, 1, 3);
  // setChecked comes back here through toggled with the same zoom; the button is checked by then,
  // so the nesting stops after one level.
  if (!FZoomButtons[FZoom - 1]->isChecked()) FZoomButtons[FZoom - 1]->setChecked(true);
  Refresh();
}

// The extra unit in each direction is scaled too: a page of 200 x 100 at 2x gives 402 x 202.
// Without a page the box is just FZoom pixels wide and high.
QSize TDialogReport::PaintBoxSize() const {
  const TReportPage* page = Page();
  const int width = page ? page->Width() : 0, height = page ? page->Height() : 0;
  return {(width + 1) * FZoom, (height + 1) * FZoom};
}

bool TDialogReport::CanExport() const { return Page() && !Page()->IsEmpty(); }

void TDialogReport::Refresh() {
  FButtonExportWMF->setEnabled(CanExport());
  FButtonPrint->setEnabled(FButtonExportWMF->isEnabled());
  FPaintBox->setFixedSize(PaintBoxSize());
  FPaintBox->update();
}

void TDialogReport::PaintBox(QPainter& painter, const QSize& size) const {
  // With "Show container" checked, neither sheet nor edge lines are drawn and the page appears on
  // whatever background the painter's target has.
  if (!FCheckBoxShowContainer->isChecked()) {
    painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    painter.setPen(MoneyGreen);
    painter.drawLine(size.width() - 1, 0, size.width() - 1, size.height() - 1);
    painter.drawLine(0, size.height() - 1, size.width() - 1, size.height() - 1);
  }
  const TReportPage* page = Page();
  if (!page || page->IsEmpty()) return;
  painter.save();
  // The page is stretched over the whole box, including the extra unit: 402 / 200 gives a factor
  // of 2.01 rather than 2.
  painter.scale(double(size.width()) / page->Width(), double(size.height()) / page->Height());
  page->Play(painter);
  painter.restore();
}

QImage TDialogReport::RenderImage() const {
  const QSize size = PaintBoxSize();
  QImage image(size, QImage::Format_RGB32);
  // PaintBox skips its own white sheet in container mode, so the image needs a defined background
  // first. The picture follows the current zoom and check box.
  image.fill(Qt::white);
  QPainter painter(&image);
  PaintBox(painter, size);
  return image;
}

QByteArray TDialogReport::RenderSVG() const {
  const TReportPage* page = Page();
  if (!page || page->IsEmpty()) return {};
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  QSvgGenerator generator;
  generator.setOutputDevice(&buffer);
  generator.setSize(QSize(page->Width(), page->Height()));
  generator.setViewBox(QRect(0, 0, page->Width(), page->Height()));
  // A page without a resolution keeps the generator's default.
  if (page->UnitsPerInch() > 0) generator.setResolution(page->UnitsPerInch());
  generator.setTitle(windowTitle());
  QPainter painter(&generator);
  page->Play(painter);
  // The generator finishes the document when painting ends, so the buffer may be read only after
  // this.
  painter.end();
  return buffer.data();
}

void TDialogReport::ExportToClipboard() {
  if (!CanExport()) return;
  // The clipboard takes ownership of this object. It offers both formats, so the receiving program
  // can choose between vector and bitmap.
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/svg+xml"), RenderSVG());
  data->setImageData(RenderImage());
  QApplication::clipboard()->setMimeData(data);
}

void TDialogReport::PrintPage() {
  const TReportPage* page = Page();
  if (!page || page->IsEmpty()) return;
  QPrinter printer;
  QPrintDialog dialog(&printer, this);
  // The report window may be closed and freed while the dialog is open.
  const QPointer<TDialogReport> alive(this);
  if (ExecModal(dialog) != QDialog::Accepted || !alive) return;
  QPainter painter(&printer);
  // Four printer pixels for each page pixel, from the page's top-left corner.
  painter.scale(4, 4);
  page->Play(painter);
}

// Escape arrives here; going through close makes it emit Closing and free the window like the
// title bar button does.
void TDialogReport::reject() { close(); }

void TDialogReport::closeEvent(QCloseEvent* event) {
  // Emitted while the window still exists, so receivers can use the pointer and then let go of it.
  emit Closing(this);
  event->accept();
}
