// The about box.
#include "Dialogs/DialogAbout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QScreen>

#include <lua.hpp>

// Paints the program's picture and shows it beside a rich text in a small white window. The
// constructor composes both once, from ProgramPicture and Text, and nothing changes them
// afterwards. A press on the bare window arrives in mousePressEvent, a press on the picture or the
// text in eventFilter; both end in accept, which closes the dialog.
QPixmap ProgramPicture(const QSize& size) {
  QPixmap picture(size);
  // A new pixmap has undefined content; the transparent fill also lets the window's colour show
  // around the sails.
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal w = size.width(), h = size.height();
  // Mast, two sails and the hull, in the program's blues.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x20, 0x60, 0xC0));
  // All points are fractions of the size, so the drawing scales with it: at 200 x 206 the mast
  // edge of this sail stands at x = 104.
  QPainterPath main;
  main.moveTo(w * 0.52, h * 0.08);
  main.lineTo(w * 0.52, h * 0.68);
  main.lineTo(w * 0.18, h * 0.68);
  main.closeSubpath();
  painter.drawPath(main);
  painter.setBrush(QColor(0x60, 0x90, 0xD0));
  QPainterPath jib;
  jib.moveTo(w * 0.56, h * 0.18);
  jib.lineTo(w * 0.56, h * 0.68);
  jib.lineTo(w * 0.82, h * 0.68);
  jib.closeSubpath();
  painter.drawPath(jib);
  painter.setBrush(QColor(0x40, 0x40, 0x90));
  QPainterPath hull;
  hull.moveTo(w * 0.10, h * 0.72);
  hull.lineTo(w * 0.90, h * 0.72);
  hull.lineTo(w * 0.78, h * 0.82);
  hull.lineTo(w * 0.22, h * 0.82);
  hull.closeSubpath();
  painter.drawPath(hull);
  // The shapes were filled without an outline; text is drawn with the pen, so it needs one again.
  painter.setPen(QColor(0x40, 0x40, 0x90));
  QFont font = painter.font();
  // A tenth of the height, but at least 6 pixels: 206 gives 20, while 40 would give 4 and is
  // raised to 6. Very small sizes would otherwise reach 0, which Qt does not accept as a pixel
  // size.
  font.setPixelSize(int(h * 0.1) > 6 ? int(h * 0.1) : 6);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(0, h * 0.84, w, h * 0.16), Qt::AlignCenter, QStringLiteral("vela"));
  return picture;
}

QString TDialogAbout::Text(const QString& caption) {
  QString text = QStringLiteral(
      "<span style=\"font-size:12pt\"><b>VERSION</b></span><br><br>"
      "by the vela developers<br><br>"
      "Licence: GNU General Public License, version 3 or (at your option) any later version "
      "(GPL-3.0-or-later). This program comes with ABSOLUTELY NO WARRANTY.<br><br>"
      "Using Lua<br>");
  // The Lua release is fixed when this is compiled, whereas qVersion names the Qt library loaded
  // at run time.
  text += QStringLiteral(LUA_RELEASE) + QStringLiteral("<br>");
  text += QStringLiteral("Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral("<br>");
  text += QStringLiteral("Qt Charts, QScintilla, QHttpServer, zlib, libjpeg, libcurl, lua-cjson, LuaSocket, freeglut");
  // The main window's caption may name the maker already: then its own line goes, so
  // that the box names the maker once.
  const QString maker = QStringLiteral("by the vela developers");
  if (caption.contains(maker)) text.replace(maker + QStringLiteral("<br><br>"), QString());
  // The caption is escaped because the label reads rich text, where a '<' would start a tag. The
  // match is case-sensitive, so the "version 3" of the licence stays.
  text.replace(QStringLiteral("VERSION"), caption.toHtmlEscaped());
  return text;
}

TDialogAbout::TDialogAbout(QWidget* owner, const QString& caption) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogAbout"));
  setWindowTitle(QStringLiteral("DialogAbout"));
  setWindowFlag(Qt::Tool);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  setPalette(white);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  FImage = new QLabel(this);
  FImage->setObjectName(QStringLiteral("Image"));
  FImage->setFixedSize(217, 223);
  FImage->setAlignment(Qt::AlignCenter);
  FImage->setPixmap(ProgramPicture(QSize(200, 206)));
  // Both labels cover parts of the window; the filter sees their mouse presses before they do.
  FImage->installEventFilter(this);
  layout->addWidget(FImage);
  FLabel = new QLabel(this);
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setWordWrap(true);
  FLabel->setText(Text(caption));
  FLabel->installEventFilter(this);
  layout->addWidget(FLabel, 1);
  resize(633, 224);
  // Centred on the screen, not on the main window.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(633 / 2, 224 / 2));
}

void TDialogAbout::mousePressEvent(QMouseEvent* event) {
  event->accept();
  accept();
}

// Returning true keeps the press from the label, so the dialog is accepted once. Other events take
// their normal way.
bool TDialogAbout::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == FLabel || watched == FImage) && event->type() == QEvent::MouseButtonPress) {
    accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
