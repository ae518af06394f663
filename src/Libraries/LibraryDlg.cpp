// The block picker (see LibraryDlg.h).

#include "Libraries/LibraryDlg.h"

#include "Blocks/Block.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/NamePool.h"
#include "Libraries/LibraryFrm.h"
#include "Base/ModalAnswerer.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const SourceName = "Libraries\\LibraryDlg";

// Appended to each refusal in CheckName, hence the leading blank line.
const char* const NameHint =
    "\n\nValid names start with a letter or '_' and continue with letter, digit or '_'.\n"
    "Also invalid are Lua keywords like 'if', 'then', 'for', 'function', ...\n"
    "and internal names like 'sys', 'sim', 'gui', 'profiler', ...\n\n"
    "Hint: Let names start with an uppercase letter to minimize conflicts with other names!";

}  // namespace

TDialogLibrary::TDialogLibrary(QWidget* owner, const QString& libraryFolder) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogLibrary"));
  setWindowTitle(QStringLiteral("Library"));
  auto* layout = new QVBoxLayout(this);
  FFrame = new TFrameLibrary(this, libraryFolder);
  layout->addWidget(FFrame, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  FAdd = new QPushButton(QStringLiteral("Add to model"), this);
  FAdd->setObjectName(QStringLiteral("ButtonAddToModel"));
  FAdd->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  buttons->addWidget(FAdd);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  resize(820, 600);
  connect(FAdd, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Activating a block in the browser closes the dialog just as "Add to model" does.
  connect(FFrame, &TFrameLibrary::BlockActivated, this, &QDialog::accept);
  // Both signals are followed because the current item and the selection can change separately in
  // a list widget.
  connect(FFrame->List(), &QListWidget::itemSelectionChanged, this, [this] { UpdateControls(); });
  connect(FFrame->List(), &QListWidget::currentItemChanged, this, [this] { UpdateControls(); });
  // Runs after the connections, so selection changes made while the browser fills already reach
  // UpdateControls. The call at the end sets the button even if no signal came.
  FFrame->Init();
  FFrame->Search()->setFocus();
  UpdateControls();
}

TDialogLibrary::~TDialogLibrary() {
  // The frame empties its list when it goes, after this dialog's part is gone: its
  // selection signals must not reach this dialog any more.
  disconnect(FFrame->List(), nullptr, this, nullptr);
}

void TDialogLibrary::UpdateControls() { FAdd->setEnabled(FFrame->HasSelection()); }

// The tests run in order and a later one overwrites the message, so the last that applies is
// reported. A keyword that is also in the name pool is therefore refused as a keyword, not as an
// existing name.
void TDialogLibrary::CheckName(const std::string& name) {
  std::string message;
  if (GetNamePool().Contains(name)) message = "The name '" + name + "' already exists or is reserved";
  if (!IsLuaName(name)) message = "The name '" + name + "' is not a valid identifier";
  if (IsLuaKeyword(name)) message = "The name '" + name + "' is not a valid because it is a Lua keyword";
  if (!message.empty()) throw TError(SourceName, __LINE__, message + NameHint);
}

// Meant to be called after the dialog was accepted, while it still exists, since the class comes
// from the browser's selection. The caller must expect a null pointer after a cancel or an error.
std::unique_ptr<TBlock> TDialogLibrary::NewBlock() {
  const QString className = FFrame->GetSelectedName();
  // Only a proposal that does not clash with the pool; the user may overwrite it, which is why the
  // final text is checked again.
  const std::string proposed = GetNamePool().MakeUnique(className.toStdString());
  QInputDialog input(this);
  input.setObjectName(QStringLiteral("InputBoxName"));
  input.setWindowTitle(QStringLiteral("New ") + className);
  input.setLabelText(QStringLiteral("Name"));
  input.setTextValue(QString::fromStdString(proposed));
  if (ExecModal(input) != QDialog::Accepted) return nullptr;
  const std::string name = input.textValue().toStdString();
  // A refused name, or a source that cannot be read (too large, a damaged archive
  // entry), is shown here; the caller gets no block.
  try {
    // Comes before the creation, so no block is made under a refused name.
    CheckName(name);
    return FFrame->CreateBlock(name);
  } catch (const TError& e) {
    TError::Show(e);
    return nullptr;
  }
}
