/*
 * Supplies the two services around block windows: the host they ask for a main window, and the
 * window service that shows, locks, closes and runs them modally. Host() reads a slot that falls
 * back to the headless host until SetHost installs another. The window service keeps no state of
 * its own, so each call depends only on the form passed in.
 */
#include "Blocks/Forms/FormHost.h"

#include "Base/WindowPlacement.h"
#include "Blocks/BlockServices.h"
#include "Blocks/Forms/FormBase.h"
#include "Core/ServiceSlot.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace {

class THeadlessHost final : public TFormHost {
public:
  void AddForm(TFormBase*) override {}
  void RemoveForm(TFormBase*) override {}
  QWidget* MainWindow() override { return nullptr; }
  int UserLevel() override { return 1; }
};

TServiceSlot<TFormHost, THeadlessHost>& HostSlot() {
  static TServiceSlot<TFormHost, THeadlessHost> slot;
  return slot;
}

class TFormBaseWindows final : public TBlockWindowService {
public:
  void CloseAndFree(TFormBase* form) override {
    if (!form) return;
    form->SetModified(false);
    // close() may already delete the form, for example under WA_DeleteOnClose; the guard is then
    // null and the delete does nothing.
    QPointer<TFormBase> guard(form);
    form->close();
    delete guard.data();
  }
  void Lock(TFormBase* form) override {
    if (form) form->Lock();
  }
  void Show(TFormBase* form) override {
    if (!form) return;
    // Each kind of block window (sub-system, chart, table, ...) opens clear of the
    // console, a second one of a kind cascaded from the first.
    PlaceWindowOfKind(*form, QString::fromLatin1(form->metaObject()->className()), form->parentWidget());
    if (form->isMinimized()) form->showNormal();
    form->show();
    form->raise();
    form->activateWindow();
  }
  int ShowModalAndFree(TFormBase* form) override {
    if (!form) return 0;
    QPointer<TFormBase> guard(form);
    // The form has to outlive its closing, because the modal result is read from it after the
    // loop.
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->setWindowModality(Qt::ApplicationModal);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = form->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      form->move(frame.topLeft());
    }
    PlaceOnFirstShow(*form);
    QEventLoop loop;
    QObject::connect(form, &TFormBase::Closed, &loop, &QEventLoop::quit);
    form->show();
    // A form that closed during show() has already emitted Closed, so entering the loop then would
    // wait for a signal that is past.
    if (guard && form->isVisible()) loop.exec();
    const int result = guard ? guard->ModalResult() : 0;
    delete guard.data();
    return result;
  }
};

}  // namespace

namespace FormServices {

TFormHost& Host() { return HostSlot().Get(); }
void SetHost(TFormHost* host) { HostSlot().Set(host); }

}  // namespace FormServices

TBlockWindowService& FormBaseWindowService() {
  static TFormBaseWindows service;
  return service;
}
