#pragma once
// What the main-window tests share: a main window started as the program starts it,
// driven tick by tick, and the texts of a dialog as a person reads them.

#include "Shell/CommandLine.h"
#include "Shell/FormMain.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QStringList>
#include <QTimer>

#include <memory>

// The main window on the command line's arguments after its first tick; its timer is
// stopped, the test drives the ticks, and it never ends the process.
inline std::unique_ptr<TFormMain> StartMainWindow(const QStringList& arguments) {
  auto window = std::make_unique<TFormMain>(TCommandLine::Parse(arguments, QDir::currentPath()));
  window->SetTerminator([](int) {});
  window->FormCreate();
  window->FinishStart();
  window->Timer()->stop();
  window->TimerTimer();
  return window;
}

// The dialog's title and its labels' texts, joined by blanks; the labels' break points
// (zero-width spaces, shown as nothing) are left out.
inline QString DialogTexts(const QDialog& dialog) {
  QStringList texts{dialog.windowTitle()};
  for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << QString(label->text()).remove(QChar(0x200B));
  return texts.join(' ');
}
