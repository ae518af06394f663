/*
 * Builds a window that names a caught exception and lists the return addresses of the stack at the
 * moment the window is made. CurrentStack collects the raw addresses and hands them one by one to
 * Lookup, which asks the debug information, then the dynamic loader, then the symbol table. The
 * constructor keeps the result in FEntries and fills the list in the same order, so a row number
 * is also the index of its entry; ListViewChange and ToString rely on those entries. The buttons
 * for copying and terminating both close the window as well.
 */
#include "Dialogs/DialogStackTrace.h"

#include "Core/Error.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <QApplication>
#include <QClipboard>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <mutex>

#include <algorithm>

namespace {

// Turns a linker symbol into readable C++. A name that is not a mangled one, such as main, makes
// the call report a failure and is returned as it stands; null gives an empty text. The buffer
// comes from malloc, hence the free, which also accepts the null of a failed call.
QString Demangle(const char* name) {
  if (!name) return QString();
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  QString text = QString::fromUtf8(status == 0 && plain ? plain : name);
  std::free(plain);
  return text;
}

// One reader of the debug information for the whole program (libbacktrace keeps what
// it read; its state is never freed).
backtrace_state* State() {
  // Made on first use, once even if threads race for it; the 1 tells libbacktrace that several
  // threads may use the state. The error callback does nothing, so a failure shows as a null
  // state, which both callers test.
  static backtrace_state* state = backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
  return state;
}

struct TCollect {
  std::vector<std::uintptr_t> Addresses;
};

}  // namespace

TDialogStackTrace::TEntry TDialogStackTrace::Lookup(std::uintptr_t pc) {
  backtrace_state* state = State();
  TEntry entry;
  entry.Address = pc;
  if (!state) return entry;
  backtrace_pcinfo(
      state, pc,
      [](void* data, std::uintptr_t, const char* file, int line, const char* function) {
        auto* e = static_cast<TEntry*>(data);
        // An address inside inlined code is reported several times, innermost function first. The
        // test on Found keeps that first location, while the 0 returned below lets the walk run on
        // without further effect.
        if (file && line > 0 && !e->Found) {
          e->Found = true;
          e->File = QString::fromUtf8(file);
          e->Line = line;
          if (function) e->Procedure = Demangle(function);
        }
        return 0;
      },
      [](void*, const char*, int) {}, &entry);
  Dl_info info{};
  // The loader knows which file the address was loaded from, and this becomes the module. Its
  // exported symbol is used where the debug information gave no function name.
  if (dladdr(reinterpret_cast<void*>(pc), &info)) {
    if (info.dli_fname) entry.Module = QString::fromUtf8(info.dli_fname);
    if (entry.Procedure.isEmpty() && info.dli_sname) entry.Procedure = Demangle(info.dli_sname);
  }
  // Last resort: the symbol table can also hold functions that are not exported, such as static
  // ones, which dladdr cannot name. A name found here leaves Found as it was, since a symbol
  // brings no file or line.
  if (entry.Procedure.isEmpty()) {
    backtrace_syminfo(
        state, pc,
        [](void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
          if (symbol) static_cast<TEntry*>(data)->Procedure = Demangle(symbol);
        },
        [](void*, const char*, int) {}, &entry);
  }
  return entry;
}

std::vector<TDialogStackTrace::TEntry> TDialogStackTrace::CurrentStack() {
  std::vector<TEntry> entries;
  backtrace_state* state = State();
  if (!state) return entries;
  TCollect collect;
  // The 1 leaves out the frame of this function, so the first entry is its caller. The callbacks
  // run before the call returns, which is why they may write to a local.
  backtrace_simple(
      state, 1,
      [](void* data, std::uintptr_t pc) {
        auto* c = static_cast<TCollect*>(data);
        // Bounds the trace, for instance in a deep recursion: the walk goes on, but addresses
        // after the 256th, the outermost frames, are dropped.
        if (c->Addresses.size() < 256) c->Addresses.push_back(pc);
        return 0;
      },
      [](void*, const char*, int) {}, &collect);
  for (std::uintptr_t pc : collect.Addresses) entries.push_back(Lookup(pc));
  return entries;
}

TDialogStackTrace::TDialogStackTrace(QWidget* owner, std::exception_ptr exception)
    : QDialog(owner), FException(std::move(exception)) {
  setObjectName(QStringLiteral("DialogStackTrace"));
  resize(820, 420);
  // A hardware fault never arrives here as an exception on this platform: every
  // exception is named by its message, and the stack is the one of this moment.
  QString message = QStringLiteral("Unknown exeption");
  // An exception_ptr is read by throwing it again. Handlers are tried from the top, so TError
  // stands first to have its own Message() used; a foreign type or a null pointer leaves the
  // default text.
  if (FException) {
    try {
      std::rethrow_exception(FException);
    } catch (const TError& e) {
      message = QString::fromStdString(e.Message());
    } catch (const std::exception& e) {
      message = QString::fromUtf8(e.what());
    } catch (...) {
    }
  }
  setWindowTitle(QStringLiteral("VCL Exeption: ") + message);
  // Taken here, the trace begins with this constructor and goes on to the code that opened the
  // window.
  FEntries = CurrentStack();

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  FListView = new QTreeWidget(this);
  FListView->setObjectName(QStringLiteral("ListView"));
  FListView->setHeaderLabels({QStringLiteral("Address"), QStringLiteral("Procedure")});
  FListView->setRootIsDecorated(false);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->header()->resizeSection(0, 100);
  for (const TEntry& e : FEntries) {
    auto* item = new QTreeWidgetItem(FListView);
    // At least eight hex digits, filled with zeros: 0x1a2b becomes 0x00001A2B. toUpper applies to
    // the number alone, so the x of the prefix stays small.
    item->setText(0, QStringLiteral("0x") + QStringLiteral("%1").arg(quint64(e.Address), 8, 16, QLatin1Char('0')).toUpper());
    item->setText(1, e.Procedure);
  }
  // Addresses are shown whole; the procedures take the rest.
  FListView->resizeColumnToContents(0);
  FListView->header()->resizeSection(0, std::max(100, FListView->header()->sectionSize(0) + 8));
  connect(FListView, &QTreeWidget::currentItemChanged, this, [this] { ListViewChange(); });
  top->addWidget(FListView, 1);

  auto* right = new QVBoxLayout();
  auto* form = new QFormLayout();
  const auto edit = [this, form](const char* name, const QString& label) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    form->addRow(label, e);
    return e;
  };
  FEditFile = edit("EditFile", QStringLiteral("File"));
  FEditModule = edit("EditModule", QStringLiteral("Module"));
  FEditProcedure = edit("EditProcedure", QStringLiteral("Procedure"));
  FEditLine = edit("EditLine", QStringLiteral("Line"));
  right->addLayout(form);
  auto* copy = new QPushButton(QStringLiteral("Copy stack trace to clipboard"), this);
  copy->setObjectName(QStringLiteral("ButtonCopyToCliboard"));
  connect(copy, &QPushButton::clicked, this, [this] { ButtonCopyToCliboardClick(); });
  right->addWidget(copy);
  right->addStretch(1);
  top->addLayout(right);
  layout->addLayout(top, 1);

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  auto* terminate = new QPushButton(QStringLiteral("Terminate application"), this);
  terminate->setObjectName(QStringLiteral("ButtonTerminate"));
  connect(terminate, &QPushButton::clicked, this, [this] { ButtonTerminateClick(); });
  auto* cont = new QPushButton(QStringLiteral("Try to contine"), this);
  cont->setObjectName(QStringLiteral("ButtonContinue"));
  connect(cont, &QPushButton::clicked, this, &QDialog::reject);
  bottom->addWidget(terminate);
  bottom->addWidget(cont);
  layout->addLayout(bottom);
}

void TDialogStackTrace::ListViewChange() {
  // Without a current item the row is -1 and the entry null. An entry without a location empties
  // the four fields too, even if the list names its procedure.
  const int row = FListView->indexOfTopLevelItem(FListView->currentItem());
  const TEntry* e = row >= 0 && row < int(FEntries.size()) ? &FEntries[std::size_t(row)] : nullptr;
  if (e && e->Found) {
    FEditFile->setText(e->File);
    FEditModule->setText(e->Module);
    FEditProcedure->setText(e->Procedure);
    FEditLine->setText(QString::number(e->Line));
  } else {
    FEditFile->clear();
    FEditModule->clear();
    FEditProcedure->clear();
    FEditLine->clear();
  }
}

QString TDialogStackTrace::ToString() const {
  QString main;
  // With several main windows the last one visited gives the caption; with none the first line is
  // empty.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QMainWindow")) main = w->windowTitle();
  QString text = main + QLatin1Char('\n') + windowTitle() + QStringLiteral("\n\n");
  for (const TEntry& e : FEntries)
    if (e.Found)
      text += e.File + QLatin1Char(';') + e.Module + QLatin1Char(';') + e.Procedure + QLatin1Char(';') +
              QString::number(e.Line) + QLatin1Char('\n');
  return text;
}

void TDialogStackTrace::ButtonCopyToCliboardClick() {
  QApplication::clipboard()->setText(ToString());
  reject();
}

void TDialogStackTrace::ButtonTerminateClick() {
  reject();
  // The program ends once the dialog's caller has returned to the main loop.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
