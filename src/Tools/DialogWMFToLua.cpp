/*
 * Plays a Windows metafile and turns it into Lua code, both from the one extractor that the frame
 * owns. LoadFile and LoadBytes fill the extractor, convert its records to text at once and ask the
 * drawing area to repaint. The area keeps no picture of its own: its paint event goes back to
 * PaintArea, which plays the records again each time. The dialog only puts a window around the
 * frame.
 */
#include "Tools/DialogWMFToLua.h"

#include "Core/Error.h"
#include "Core/Services.h"
#include "Tools/WMFLua.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
const char Source[] = "Tools\\DialogWMFToLua";
}

// The drawing area of page "WMF".
class TWMFArea : public QWidget {
public:
  explicit TWMFArea(TFrameWMFToLua& frame) : FFrame(frame) { setMinimumSize(200, 150); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    FFrame.PaintArea(painter);
  }

private:
  TFrameWMFToLua& FFrame;
};

TFrameWMFToLua::TFrameWMFToLua(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FPages = new QTabWidget(this);
  layout->addWidget(FPages);

  auto* wmf = new QWidget;
  auto* wmfLayout = new QHBoxLayout(wmf);
  FArea = new TWMFArea(*this);
  wmfLayout->addWidget(FArea, 1);
  auto* text = new QGroupBox(QStringLiteral("Text"));
  text->setFixedWidth(120);
  auto* textLayout = new QVBoxLayout(text);
  auto* load = new QPushButton(QStringLiteral("Load"));
  load->setToolTip(QStringLiteral("Save the modificatins and show GUI"));
  textLayout->addWidget(load);
  textLayout->addStretch();
  wmfLayout->addWidget(text);
  FPages->addTab(wmf, QStringLiteral("WMF"));

  FLua = new QPlainTextEdit;
  FLua->setReadOnly(true);
  FLua->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FLua->setLineWrapMode(QPlainTextEdit::NoWrap);
  FPages->addTab(FLua, QStringLiteral("Lua"));

  connect(load, &QPushButton::clicked, this, [this] {
    const QString name =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load"), QString(), QStringLiteral("WMF (*.wmf);;All files  (*)"));
    // An empty name means that the file dialog was cancelled, so no error is shown for it.
    if (!name.isEmpty() && !LoadFile(name))
      Services::ErrorDisplay().ShowError(TError(Source, __LINE__, "Can't load file '" + name.toStdString() + "'"));
  });
}

QWidget* TFrameWMFToLua::Area() const { return FArea; }

// The extractor is loaded first because both the Lua text and the next paint read from it. On
// failure the Lua page is emptied, so it does not keep the code of an earlier file; telling the
// user is left to the caller.
bool TFrameWMFToLua::LoadFile(const QString& fileName) {
  if (!FExtractor.Load(fileName)) {
    FLua->clear();
    FArea->update();
    return false;
  }
  FLua->setPlainText(QString::fromStdString(WMFToLua(FExtractor, fileName.toStdString())));
  FArea->update();
  return true;
}

// The name goes only to the converter; the picture comes from the bytes alone. Unlike LoadFile,
// this reports no result.
void TFrameWMFToLua::LoadBytes(const QString& name, std::string bytes) {
  FExtractor.LoadBytes(std::move(bytes));
  FLua->setPlainText(QString::fromStdString(WMFToLua(FExtractor, name.toStdString())));
  FArea->update();
}

void TFrameWMFToLua::PaintArea(QPainter& painter) {
  painter.fillRect(FArea->rect(), Qt::white);
  // Records may draw before they select a pen or a brush, so the painter starts with a black pen
  // and a white brush, as a new Windows device context does.
  painter.setBrush(Qt::white);
  painter.setPen(Qt::black);
  TWMFPainter canvas(painter);
  FExtractor.Play(canvas);
}

TDialogWMFToLua::TDialogWMFToLua(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("WMF to Lua"));
  setObjectName(QStringLiteral("DialogWMFToLua"));
  resize(760, 540);
  auto* layout = new QVBoxLayout(this);
  FFrame = new TFrameWMFToLua(this);
  layout->addWidget(FFrame);
}
