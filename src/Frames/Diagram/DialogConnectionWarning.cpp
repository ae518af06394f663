/*
 * Builds the common window of the connection warnings and supplies the drawing helpers for their
 * pictures. A derived class passes its explanation to SetText and implements PaintPicture, which
 * is reached both from the paint box's paint event and from Picture. The helpers save and restore
 * the painter, so a picture can call them in sequence without losing its own font, pen or brush.
 */
#include "Frames/Diagram/DialogConnectionWarning.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QVBoxLayout>

// Clears itself to white and lets the dialog draw. The dialog is kept in FOwner because adding the
// box to the splitter changes its parent widget.
class TDialogConnectionWarning::TPaintBox : public QWidget {
public:
  TPaintBox(TDialogConnectionWarning* owner) : QWidget(owner), FOwner(owner) {
    setObjectName(QStringLiteral("PaintBox"));
    setMinimumHeight(60);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    FOwner->PaintPicture(painter, width());
  }

private:
  TDialogConnectionWarning* FOwner;
};

// PaintPicture is pure virtual here, so nothing in this constructor may cause a picture to be
// drawn; painting has to wait until the derived object exists.
TDialogConnectionWarning::TDialogConnectionWarning(QWidget* owner, int width, int height, std::string outputName,
                                                   std::string inputName)
    : QDialog(owner), FOutputName(std::move(outputName)), FInputName(std::move(inputName)),
      FLabel(new QLabel(this)), FSplitter(new QSplitter(Qt::Vertical, this)), FPaintBox(new TPaintBox(this)),
      FButtonAccept(new QPushButton(QStringLiteral("&Accept"), this)),
      FButtonCancel(new QPushButton(QStringLiteral("&Cancel"), this)) {
  resize(width, height);
  auto* column = new QVBoxLayout(this);
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setWordWrap(true);
  FLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FLabel->setMargin(6);
  FSplitter->setObjectName(QStringLiteral("Splitter"));
  FSplitter->setChildrenCollapsible(false);
  FSplitter->addWidget(FLabel);
  FSplitter->addWidget(FPaintBox);
  // Index 1 is the paint box: extra height goes to the picture and not to the text.
  FSplitter->setStretchFactor(1, 1);
  column->addWidget(FSplitter, 1);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  FButtonAccept->setObjectName(QStringLiteral("ButtonAccept"));
  FButtonAccept->setDefault(true);
  FButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  // Push buttons in a dialog are auto-default, so without this a focused Cancel would take over
  // the default role from Accept.
  FButtonCancel->setAutoDefault(false);
  bottom->addWidget(FButtonAccept);
  bottom->addWidget(FButtonCancel);
  column->addLayout(bottom);
  connect(FButtonAccept, &QPushButton::clicked, this, &QDialog::accept);
  connect(FButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// FText keeps the wording as given, while the label gets a rewritten copy: size="10" becomes
// style="font-size:10pt".
void TDialogConnectionWarning::SetText(const QString& text) {
  FText = text;
  static const QRegularExpression Size(QStringLiteral("<font size=\"(\\d+)\">"));
  QString shown = text;
  shown.replace(Size, QStringLiteral("<font style=\"font-size:\\1pt\">"));
  FLabel->setText(shown);
}

QImage TDialogConnectionWarning::Picture() const {
  // Width and height are raised separately to at least 400 and 200, so a 690 x 120 box gives a 690
  // x 200 image.
  QImage image(FPaintBox->size().expandedTo(QSize(400, 200)), QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  PaintPicture(painter, image.width());
  return image;
}

QFont TDialogConnectionWarning::CodeFont(int size) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(size);
  return font;
}

void TDialogConnectionWarning::Badge(QPainter& painter, int x, int y, int w, int h, const QColor& color,
                                     const QString& text, const QColor& textColor, bool italic) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const QRectF box(x - w / 2.0, y - h / 2.0, w, h);
  // The corner "radius" is the diameter of the rounding, as the classic rounded rectangle takes it.
  painter.drawRoundedRect(box, h / 2.0, h / 2.0);
  // An empty text draws the bare shape, and textColor is then not used.
  if (!text.isEmpty()) {
    QFont font = painter.font();
    font.setItalic(italic);
    painter.setFont(font);
    painter.setPen(textColor);
    // The box moves up one pixel without changing size: centred at y = 35 with height 16 the shape
    // spans 27..43 and the text area 26..42.
    painter.drawText(box.adjusted(0, -1, 0, -1), Qt::AlignCenter, text);
  }
  painter.restore();
}

void TDialogConnectionWarning::Pill(QPainter& painter, int x, int y, const QColor& color, const QString& text) {
  Badge(painter, x, y, 220, 16, color, text, Qt::white);
}

void TDialogConnectionWarning::Headings(QPainter& painter, int w) const {
  painter.save();
  painter.setFont(CodeFont(10));
  painter.setPen(Qt::black);
  const QFontMetrics metrics(painter.font());
  const QString output = QStringLiteral("Output pin '") + QString::fromStdString(FOutputName) + QStringLiteral("' emits");
  const QString input =
      QStringLiteral("Input pin '") + QString::fromStdString(FInputName) + QStringLiteral("' requests");
  // drawText takes the baseline, so adding the ascent puts the top of the text line at 2. The
  // right heading ends 10 pixels before the edge: at w = 700 a text 200 wide starts at 490.
  painter.drawText(QPoint(10, 2 + metrics.ascent()), output);
  painter.drawText(QPoint(w - 10 - metrics.horizontalAdvance(input), 2 + metrics.ascent()), input);
  painter.restore();
}
