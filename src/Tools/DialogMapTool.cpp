/*
 * Lets the user import an elevation tile, look at it and copy part of it as a Lua matrix. Choosing
 * a processor lists the files that match its mask; clicking a file loads it, renders FBitmap and
 * fills the tile fields with the whole tile. A drag on the Edit page or typing changes those
 * fields, and the Geo fields and the export both read them. FProcessor, FBitmap and FZoom are the
 * state the pages share. Tile rows count from the bottom while pixels count from the top, so each
 * mouse and paint step flips y.
 */
#include "Tools/DialogMapTool.h"

#include "Base/MiniHtml.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Tools/FrameGradient.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char Source[] = "Tools\\DialogMapTool";
// The settings section that closeEvent writes and the constructor reads back, with the keys Path
// and Processor.
const char Section[] = "MapTool";
// The picture's side stays within this many pixels at any zoom.
constexpr int PictureLimit = 16384;

}  // namespace

// The picture of the Edit page.
class TMapPicture : public QWidget {
public:
  // Keeps only a reference and forwards painting and mouse events, so zoom, selection and bitmap
  // stay in the dialog, which must outlive this widget.
  explicit TMapPicture(TDialogMapTool& dialog) : FDialog(dialog) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FDialog.PaintPicture(painter);
  }
  void mousePressEvent(QMouseEvent* e) override { FDialog.PictureDown(int(e->position().x()), int(e->position().y())); }
  void mouseMoveEvent(QMouseEvent* e) override { FDialog.PictureMove(int(e->position().x()), int(e->position().y())); }
  void mouseReleaseEvent(QMouseEvent* e) override { FDialog.PictureUp(int(e->position().x()), int(e->position().y())); }

private:
  TDialogMapTool& FDialog;
};

TDialogMapTool::TDialogMapTool(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Map"));
  setObjectName(QStringLiteral("DialogMapTool"));
  resize(900, 640);
  auto* layout = new QVBoxLayout(this);
  FPages = new QTabWidget(this);
  layout->addWidget(FPages, 1);

  // Import
  auto* import = new QWidget;
  auto* importLayout = new QVBoxLayout(import);
  auto* top = new QHBoxLayout;
  auto* directory = new QGroupBox(QStringLiteral("Directory"));
  auto* directoryLayout = new QHBoxLayout(directory);
  FFolder = new QLineEdit(QStringLiteral("."));
  auto* browse = new QToolButton;
  browse->setText(QStringLiteral("..."));
  browse->setToolTip(QStringLiteral("Browse"));
  directoryLayout->addWidget(FFolder, 1);
  directoryLayout->addWidget(browse);
  auto* processor = new QGroupBox(QStringLiteral("Import processor"));
  auto* processorLayout = new QVBoxLayout(processor);
  FProcessors = new QListWidget;
  // The row number doubles as the processor index handed to CreateImportProcessor, so the list
  // must keep this order.
  for (int i = 0; i < 3; ++i) FProcessors->addItem(SRTMEntryText(i));
  FProcessors->setMaximumHeight(70);
  processorLayout->addWidget(FProcessors);
  top->addWidget(directory, 1);
  top->addWidget(processor, 1);
  importLayout->addLayout(top);
  auto* bottom = new QHBoxLayout;
  auto* files = new QGroupBox(QStringLiteral("Files"));
  auto* filesLayout = new QVBoxLayout(files);
  FFiles = new QListWidget;
  filesLayout->addWidget(FFiles);
  auto* info = new QGroupBox(QStringLiteral("Info"));
  auto* infoLayout = new QVBoxLayout(info);
  FInfo = new QLabel;
  FInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FInfo->setWordWrap(true);
  FInfo->setTextFormat(Qt::RichText);
  // With external links off the label emits linkActivated, which lets the handler below show an
  // error when the desktop cannot open the link.
  FInfo->setOpenExternalLinks(false);
  infoLayout->addWidget(FInfo);
  bottom->addWidget(files, 1);
  bottom->addWidget(info, 2);
  importLayout->addLayout(bottom, 1);
  FPages->addTab(import, QStringLiteral("Import"));

  // Edit
  auto* edit = new QWidget;
  auto* editLayout = new QHBoxLayout(edit);
  FScroll = new QScrollArea;
  FPicture = new TMapPicture(*this);
  FPicture->resize(1, 1);
  FScroll->setWidget(FPicture);
  // SizePicture alone decides the widget's size; a resizable scroll area would stretch it to the
  // viewport and break the pixel to tile conversion.
  FScroll->setWidgetResizable(false);
  FGradient = new TFrameGradient;
  FGradient->setFixedWidth(140);
  auto* view = new QGroupBox(QStringLiteral("View"));
  auto* viewLayout = new QVBoxLayout(view);
  const char* const captions[] = {"Zoom out", "Zoom in", "1", "Fit"};
  for (int i = 0; i < 4; ++i) {
    auto* button = new QPushButton(QString::fromUtf8(captions[i]));
    viewLayout->addWidget(button);
    // FZoom is a power of two exponent: each step doubles or halves the picture, and the button
    // "1" returns to level 0, one pixel per tile point.
    connect(button, &QPushButton::clicked, this, [this, i] {
      if (i == 0) SetZoom(FZoom - 1);
      else if (i == 1) SetZoom(FZoom + 1);
      else if (i == 2) SetZoom(0);
      else Fit();
    });
  }
  viewLayout->addStretch();
  editLayout->addWidget(FScroll, 1);
  editLayout->addWidget(FGradient);
  editLayout->addWidget(view);
  FPages->addTab(edit, QStringLiteral("Edit"));

  // Export
  auto* exportPage = new QWidget;
  auto* exportLayout = new QVBoxLayout(exportPage);
  auto* subrange = new QGroupBox(QStringLiteral("Subrange"));
  auto* subrangeLayout = new QHBoxLayout(subrange);
  auto* geo = new QGroupBox(QStringLiteral("Geo"));
  auto* geoLayout = new QFormLayout(geo);
  auto* tile = new QGroupBox(QStringLiteral("Tile"));
  auto* tileLayout = new QFormLayout(tile);
  const char* const sides[] = {"Left", "Right", "Top", "Bottom"};
  for (int i = 0; i < 4; ++i) {
    FGeo[i] = new QLineEdit;
    FGeo[i]->setReadOnly(true);
    geoLayout->addRow(QString::fromUtf8(sides[i]), FGeo[i]);
    FTile[i] = new QLineEdit;
    tileLayout->addRow(QString::fromUtf8(sides[i]), FTile[i]);
    // Fires for typed text and for setText alike, so the Geo fields follow either way.
    connect(FTile[i], &QLineEdit::textChanged, this, [this] { TileChanged(); });
  }
  subrangeLayout->addWidget(geo);
  subrangeLayout->addWidget(tile);
  auto* exportBox = new QGroupBox(QStringLiteral("Export"));
  auto* exportBoxLayout = new QHBoxLayout(exportBox);
  auto* exportButton = new QPushButton(QStringLiteral("Export as Lua matrix to clipboard"));
  exportBoxLayout->addWidget(exportButton);
  exportBoxLayout->addStretch();
  exportLayout->addWidget(subrange);
  exportLayout->addWidget(exportBox);
  exportLayout->addStretch();
  FPages->addTab(exportPage, QStringLiteral("Export"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new QPushButton(QStringLiteral("&Close"));
  buttons->addWidget(close);
  layout->addLayout(buttons);

  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(exportButton, &QPushButton::clicked, this, [this] { ExportToClipboard(); });
  connect(FFolder, &QLineEdit::returnPressed, this, [this] { SetFolder(FFolder->text()); });
  connect(browse, &QToolButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Import Directory"), FFolder->text());
    if (!folder.isEmpty()) {
      FFolder->setText(folder);
      SetFolder(folder);
    }
  });
  connect(FProcessors, &QListWidget::itemClicked, this, [this] {
    ChooseProcessor(FProcessors->currentRow());
    FFiles->clearSelection();
  });
  connect(FFiles, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    LoadTile(QDir(FFolder->text()).filePath(item->text()));
  });
  connect(FInfo, &QLabel::linkActivated, this, [this](const QString& link) {
    if (!QDesktopServices::openUrl(QUrl(link)))
      Services::ErrorDisplay().ShowError(
          TError(Source, __LINE__, "The desktop could not open it\nTry to open '" + link.toStdString() + "'"));
  });
  // Leaving the current page is refused while no picture exists.
  connect(FPages, &QTabWidget::currentChanged, this, [this](int index) {
    // Going back to page 0 emits currentChanged again, but with index 0, which passes the check,
    // so this does not recurse.
    if (index != 0 && FBitmap.isNull()) FPages->setCurrentIndex(0);
  });
  // The gradient's changes render the picture again when the program is idle.
  FIdle = new QTimer(this);
  // The flag is polled, so several gradient changes within 100 ms cost one render. A change made
  // while no picture exists is just cleared, since the next load renders with the current gradient
  // anyway.
  FIdle->setInterval(100);
  connect(FIdle, &QTimer::timeout, this, [this] {
    if (!FGradient->Gradient().Changed) return;
    FGradient->Gradient().Changed = false;
    if (FProcessor && !FBitmap.isNull()) Render();
  });
  FIdle->start();

  TIniFile& settings = GetUsul().SettingsFile();
  // The path has to be in the field before ChooseProcessor below, which lists the folder named
  // there.
  FFolder->setText(settings.ReadString(Section, QStringLiteral("Path"), QStringLiteral(".")));
  const QString stored = settings.ReadString(Section, QStringLiteral("Processor"), QString());
  int index = -1;
  for (int i = 0; i < 3; ++i)
    if (SRTMEntryText(i) == stored) index = i;
  FProcessors->setCurrentRow(index);
  // setCurrentRow emits no itemClicked, so the stored choice must be applied by hand. When no
  // entry matches the stored text, index stays -1 and no row is selected.
  ChooseProcessor(index);
}

TDialogMapTool::~TDialogMapTool() = default;

QWidget* TDialogMapTool::Picture() const { return FPicture; }

void TDialogMapTool::closeEvent(QCloseEvent* event) {
  TIniFile& settings = GetUsul().SettingsFile();
  settings.WriteString(Section, QStringLiteral("Path"), FFolder->text());
  // The processor is stored by its list text rather than its row, because the constructor finds it
  // again by comparing texts.
  settings.WriteString(Section, QStringLiteral("Processor"), FProcessorIndex >= 0 ? SRTMEntryText(FProcessorIndex) : QString());
  QDialog::closeEvent(event);
}

// Replaces the processor, and with it the tile the old one had loaded. Without a processor the
// index becomes -1, the file list is disabled and the info is cleared; SetFolder runs last because
// the file mask comes from the new processor.
void TDialogMapTool::ChooseProcessor(int index) {
  FProcessor.reset(CreateImportProcessor(index));
  FProcessorIndex = FProcessor ? index : -1;
  FFiles->setEnabled(FProcessor != nullptr);
  ShowInfo();
  SetFolder(FFolder->text());
}

// Fills the list with bare names. A click joins the name with the text of FFolder, so callers put
// the folder into that field before they call this.
void TDialogMapTool::SetFolder(const QString& folder) {
  FFiles->clear();
  if (!FProcessor) return;
  const QString mask = QDir(folder).filePath(FProcessor->FileMask());
  for (const TFolderEntry& entry : FindFiles(mask, 0)) FFiles->addItem(entry.Name);
}

void TDialogMapTool::ShowInfo() {
  if (!FProcessor) {
    FInfo->clear();
    return;
  }
  // The info's font sizes are points; rich text reads a bare size as the HTML scale 1 to 7.
  QString html = MiniHtmlToRichText(FProcessor->InfoText());
  static const QRegularExpression size(QStringLiteral("<font size=\"(\\d+)\""));
  // For example <font size="12" becomes <font style="font-size:12pt".
  html.replace(size, QStringLiteral("<font style=\"font-size:\\1pt\""));
  FInfo->setText(html);
}

// Load's outcome is judged by the picture: if rendering leaves FBitmap null, the error is shown
// and the tile fields keep their former values.
void TDialogMapTool::LoadTile(const QString& fileName) {
  if (!FProcessor) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  FProcessor->Load(fileName);
  ShowInfo();
  Render();
  QApplication::restoreOverrideCursor();
  if (FBitmap.isNull()) {
    Services::ErrorDisplay().ShowError(TError(Source, __LINE__, "Can't load file '" + fileName.toStdString() + "'"));
    return;
  }
  // The whole tile, with row 0 at the bottom: 1201 rows and columns give left 0, top 1200, right
  // 1200, bottom 0.
  SetTileFields({0, FProcessor->Rows() - 1, FProcessor->Columns() - 1, 0});
}

void TDialogMapTool::Render() {
  FBitmap = FProcessor ? FProcessor->Render(FGradient->Gradient()) : QImage();
  FGradient->ScaleBox()->update();
  SizePicture();
}

void TDialogMapTool::SizePicture() {
  if (FBitmap.isNull()) {
    FPicture->resize(1, 1);
  } else {
    // A width of 1201 becomes 2402 at level 1 and 300 at level -2. Negative levels need their own
    // branch because shifting by a negative count is undefined.
    FPicture->resize(FZoom >= 0 ? FBitmap.width() << FZoom : FBitmap.width() >> -FZoom,
                     FZoom >= 0 ? FBitmap.height() << FZoom : FBitmap.height() >> -FZoom);
  }
  FPicture->update();
}

// Limits the level to -12 to 8, then lowers it until the longer side fits PictureLimit. A side of
// 1201 stops at level 3 (9608 pixels), as level 4 would need 19216.
void TDialogMapTool::SetZoom(int level) {
  const int side = std::max(FBitmap.width(), FBitmap.height());
  level = std::clamp(level, -12, 8);
  while (level > 0 && (side << level) > PictureLimit) --level;
  FZoom = level;
  SizePicture();
}

void TDialogMapTool::Fit() {
  if (FBitmap.isNull()) return;
  const int w = std::max(1, FScroll->viewport()->width()), h = std::max(1, FScroll->viewport()->height());
  // How many times the picture exceeds the viewport, in whole numbers. For 1201 by 1201 in 500 by
  // 400 this is 3, so the loop passes level -1 (factor 2) and stops at -2 (factor 4). The level
  // starts at 0, so a small picture is not enlarged.
  const int need = std::max(FBitmap.width() / w, FBitmap.height() / h);
  int level = 0;
  while ((1 << -level) < need && level > -12) --level;
  SetZoom(level);
}

// At level 2 pixel 10 belongs to tile column 2; at level -2 it stands for column 40. The remainder
// is lost, so ToPixel gives back the first pixel of the cell, here 8.
int TDialogMapTool::ToTile(int pixel) const { return FZoom >= 0 ? pixel >> FZoom : pixel << -FZoom; }
int TDialogMapTool::ToPixel(int tile) const { return FZoom >= 0 ? tile << FZoom : tile >> -FZoom; }

void TDialogMapTool::PaintPicture(QPainter& painter) {
  if (FBitmap.isNull()) return;
  if (FZoom == 0) painter.drawImage(0, 0, FBitmap);
  else painter.drawImage(FPicture->rect(), FBitmap);
  if (FDragging) {
    const int side = FBitmap.height();
    // The selection's rows count from the bottom, so they are flipped back: with a height of 1201,
    // top 1000 is drawn at pixel row 201 at level 0.
    const QRect r(QPoint(ToPixel(FSelection.Left), ToPixel(side - FSelection.Top)),
                  QPoint(ToPixel(FSelection.Right), ToPixel(side - FSelection.Bottom)));
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // A drag to the left or downwards gives a rectangle with swapped corners, which normalized()
    // puts in order.
    painter.drawRect(r.normalized());
  }
}

void TDialogMapTool::PictureDown(int x, int y) {
  if (FBitmap.isNull()) return;
  FDragging = true;
  FDownX = x, FDownY = y;
  const int side = FBitmap.height();
  // The pressed point becomes the fixed left bottom corner; PictureMove changes only Right and
  // Top, so a valid selection is dragged up and to the right.
  FSelection = {ToTile(x), side - ToTile(y), ToTile(x), side - ToTile(y)};
  FPicture->setCursor(Qt::SizeBDiagCursor);
}

void TDialogMapTool::PictureMove(int x, int y) {
  if (!FDragging) return;
  const int side = FBitmap.height();
  FSelection.Right = ToTile(x);
  FSelection.Top = side - ToTile(y);
  // The forbidden cursor warns that PictureUp will not take over a selection that ends left of or
  // below its start.
  FPicture->setCursor(x < FDownX || y > FDownY ? Qt::ForbiddenCursor : Qt::SizeBDiagCursor);
  FPicture->repaint();
}

void TDialogMapTool::PictureUp(int x, int y) {
  if (!FDragging) return;
  const int side = FBitmap.height();
  // The exported rows and columns end inside the tile.
  FSelection.Right = std::min(ToTile(x), side - 1);
  // Releasing at pixel row 0 of a 1201 high picture gives 1201, one past the last row, and is cut
  // to 1200.
  FSelection.Top = std::min(side - ToTile(y), side - 1);
  // A plain click or a drag the wrong way has no extent and leaves the fields as they were.
  if (FSelection.Left < FSelection.Right && FSelection.Bottom < FSelection.Top) SetTileFields(FSelection);
  FDragging = false;
  FPicture->unsetCursor();
  FPicture->update();
}

void TDialogMapTool::SetTileFields(const TTileRect& tile) {
  FTile[0]->setText(QString::number(tile.Left));
  FTile[1]->setText(QString::number(tile.Right));
  FTile[2]->setText(QString::number(tile.Top));
  FTile[3]->setText(QString::number(tile.Bottom));
  // setText emits textChanged only when the text differs. Loading another tile of the same size
  // changes no text, yet its Geo values must be computed anew.
  TileChanged();
}

void TDialogMapTool::TileChanged() {
  int v[4] = {};
  bool ok = FProcessor != nullptr;
  // The loop ends at the first field that is no integer, which clears the Geo fields below;
  // half-typed input is therefore no error here, unlike in the export.
  for (int i = 0; i < 4 && ok; ++i) v[i] = FTile[i]->text().trimmed().toInt(&ok);
  TGeoRect g;
  // The fields run left, right, top, bottom, but the rectangle takes left, top, right, bottom,
  // hence the swapped middle indexes.
  if (ok) g = FProcessor->TileToGeo({v[0], v[2], v[1], v[3]});
  auto same = [](double a, double b) {
    // The tolerance grows with the values: around 10 it is 0.0000125, so 10 and 10.00001 count as
    // equal. It is zero only when both values are zero.
    double tolerance = std::max(std::fabs(a), std::fabs(b)) * 1.25e-6;
    if (tolerance == 0) tolerance = 6.25e-37;
    return std::fabs(a - b) <= tolerance;
  };
  if (!ok || same(g.Left, g.Right) || same(g.Top, g.Bottom)) {
    for (QLineEdit* e : FGeo) e->clear();
    return;
  }
  const double values[4] = {g.Left, g.Right, g.Top, g.Bottom};
  // Six decimals and a degree sign, so 7.5 is shown as 7.500000°.
  for (int i = 0; i < 4; ++i) FGeo[i]->setText(QString::asprintf("%6f", values[i]) + QChar(0xB0));
}

// Reads the fields again and reports the first that is no integer. The clipboard is written only
// once the whole text exists, so a TError on the way leaves its content alone; it is shown here
// and turned into false.
bool TDialogMapTool::ExportToClipboard() {
  try {
    int v[4] = {};
    for (int i = 0; i < 4; ++i) {
      bool ok = false;
      v[i] = FTile[i]->text().trimmed().toInt(&ok);
      if (!ok) throw TError(Source, __LINE__, "'" + FTile[i]->text().toStdString() + "' is not a valid integer value");
    }
    if (!FProcessor) throw TError(Source, __LINE__, "No tile is loaded");
    const std::string text = ExportLuaMatrix(*FProcessor, {v[0], v[2], v[1], v[3]});
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    return true;
  } catch (const TError& error) {
    Services::ErrorDisplay().ShowError(error);
    return false;
  }
}
