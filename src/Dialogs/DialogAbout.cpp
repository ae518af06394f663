// The about box.
#include "Dialogs/DialogAbout.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

#include <lua.hpp>

QString TDialogAbout::Text(const QString& caption) {
  QString text = QStringLiteral(
      "<span style=\"font-size:12pt\"><b>VERSION</b></span><br><br>"
      "by the vela developers<br><br>"
      "Licence: GNU General Public License, version 3 or (at your option) any later version "
      "(GPL-3.0-or-later). This program comes with ABSOLUTELY NO WARRANTY.<br><br>"
      "Using Lua<br>");
  text += QStringLiteral(LUA_RELEASE) + QStringLiteral("<br>");
  text += QStringLiteral("Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral("<br>");
  text += QStringLiteral("Qt Charts, QScintilla, QHttpServer, zlib, libjpeg, libcurl, lua-cjson, LuaSocket, freeglut");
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
  FLabel = new QLabel(this);
  FLabel->setObjectName(QStringLiteral("HTMLabel"));
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setWordWrap(true);
  FLabel->setText(Text(caption));
  FLabel->installEventFilter(this);
  layout->addWidget(FLabel, 1);
  resize(633, 224);
}

void TDialogAbout::mousePressEvent(QMouseEvent* event) {
  event->accept();
  accept();
}

bool TDialogAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FLabel && event->type() == QEvent::MouseButtonPress) {
    accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}
