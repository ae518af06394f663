#include "Shell/SaveWait.h"

#include "Base/BreakableText.h"
#include "Base/WindowPlacement.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

bool OnGuiThread() {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread() &&
         qobject_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace

TSaveWait::TSaveWait() = default;

TSaveWait::~TSaveWait() { delete FWindow.data(); }

bool TSaveWait::Waiting(const QString& folder, const QString& holder, bool holderAsksUser,
                        std::chrono::milliseconds waited) {
  if (!OnGuiThread() || waited < ShowAfter) return true;
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  if (!FWindow) {
    FGivenUp = false;
    FSecondsShown = -1;
    FAskingShown = false;
    // Over the window that is active, modal for the whole program: the save waits, so
    // nothing else may start meanwhile. It is a child of a window that stays (see
    // DialogOwner): the active one may be the progress window, which closes itself.
    auto* window = new QDialog(DialogOwner());
    StandOver(*window, DialogFront());
    window->setObjectName(QString::fromLatin1(WindowName));
    window->setWindowTitle(QStringLiteral("Waiting for another save"));
    window->setWindowModality(Qt::ApplicationModal);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    auto* text = new QLabel(window);
    text->setObjectName(QStringLiteral("LabelWait"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* bar = new QProgressBar(window);
    bar->setRange(0, 0);  // runs without a position: the end is not known
    layout->addWidget(bar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, window);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Give up the save"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::reject);
    // Cancel, Escape and the window frame's close button all give the save up.
    QObject::connect(window, &QDialog::rejected, window, [this] { FGivenUp = true; });
    FWindow = window;
    FText = text;
  }
  if ((seconds != FSecondsShown || holderAsksUser != FAskingShown) && FText) {
    FSecondsShown = seconds;
    FAskingShown = holderAsksUser;
    const QString who = holder.isEmpty() ? QStringLiteral("Another vela") : QStringLiteral("Another vela (%1)").arg(holder);
    // The other save may wait for its user: this wait lasts until someone answers there.
    const QString asking = holderAsksUser ? QStringLiteral("\nIts save waits for its user to answer a question in "
                                                           "that vela.")
                                          : QString();
    FText->setText(QStringLiteral("%1 is saving into the folder\n%2%3\n\nThis save waits until that save is done "
                                  "(waited %4 s). If you give it up, nothing is saved now and nothing is lost: "
                                  "the project stays as it is, and you can save again later.")
                       .arg(who, BreakableText::Of(folder, false), asking, QString::number(seconds)));
    // The window is as high as its wrapped text needs at its width, and grows with it.
    FWindow->layout()->activate();
    const int width = std::max(FWindow->width(), 480);
    const int height = FWindow->layout()->hasHeightForWidth() ? FWindow->layout()->totalHeightForWidth(width)
                                                              : FWindow->sizeHint().height();
    if (!FWindow->isVisible()) {
      FWindow->resize(width, height);
      FWindow->show();
    } else if (height > FWindow->height()) {
      FWindow->resize(width, height);
    }
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return !FGivenUp;
}

void TSaveWait::WaitEnded() {
  if (!OnGuiThread()) return;
  if (FWindow) {
    FWindow->hide();
    delete FWindow.data();
  }
  FGivenUp = false;
  FSecondsShown = -1;
}
