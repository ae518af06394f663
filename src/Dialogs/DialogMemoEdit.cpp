/*
 * Wraps a TFrameAdvMemo in an editor window with buttons for finding, replacing and saving. Text
 * calls and button clicks are passed on to the frame, which holds the text and its modified state.
 * The dialog itself keeps the file name, which LoadFromFile sets and which decides whether saving
 * is possible. A timer and the editor's signals keep the Save button in step with both.
 * ShowTextInEditor uses the same window modally for text that has no file.
 */
#include "Dialogs/DialogMemoEdit.h"

#include "Core/Error.h"
#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "Frames/FrameAdvMemo.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <Qsci/qsciscintilla.h>

namespace {

QPushButton* MakeButton(const char* name, const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  // Push buttons in a QDialog are auto-default, so without this Enter could press one of them.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TDialogMemoEdit::TDialogMemoEdit(QWidget* owner)
    : QDialog(owner),
      FFrame(new TFrameAdvMemo(this)),
      FIdle(new QTimer(this)),
      FButtonFind(MakeButton("ButtonFind", "Find", this)),
      FButtonReplace(MakeButton("ButtonReplace", "Replace", this)),
      FButtonOpen(MakeButton("ButtonOpen", "Open", this)),
      FButtonSave(MakeButton("ButtonSave", "Save", this)),
      FButtonClose(MakeButton("ButtonClose", "&Close", this)) {
  setObjectName(QStringLiteral("DialogMemoEdit"));
  setWindowTitle(QStringLiteral("Editor"));
  resize(760, 520);
  FFrame->setObjectName(QStringLiteral("FrameAdvMemo"));
  FButtonOpen->setEnabled(false);

  auto* column = new QVBoxLayout(this);
  auto* toolBar = new QHBoxLayout();
  auto* find = new QGroupBox(QStringLiteral("Find"), this);
  auto* findRow = new QHBoxLayout(find);
  findRow->addWidget(FButtonFind);
  findRow->addWidget(FButtonReplace);
  auto* lua = new QGroupBox(QStringLiteral("Lua"), this);
  auto* luaRow = new QHBoxLayout(lua);
  luaRow->addWidget(FButtonOpen);
  luaRow->addWidget(FButtonSave);
  toolBar->addWidget(find);
  toolBar->addWidget(lua);
  toolBar->addStretch(1);
  column->addLayout(toolBar);
  column->addWidget(FFrame, 1);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  bottom->addWidget(FButtonClose);
  column->addLayout(bottom);

  connect(FButtonFind, &QPushButton::clicked, this, &TDialogMemoEdit::ButtonFindClick);
  connect(FButtonReplace, &QPushButton::clicked, this, &TDialogMemoEdit::ButtonReplaceClick);
  connect(FButtonSave, &QPushButton::clicked, this, [this] {
    // The error is caught inside the slot because an exception must not travel through Qt's event
    // loop. The dialog stays open after the message.
    try {
      ButtonSaveClick();
    } catch (const TError& e) {
      TError::Show(e);
    }
  });
  // Escape closes as well (reject).
  connect(FButtonClose, &QPushButton::clicked, this, &QDialog::reject);
  // The idle update: on every change of the text and whenever the event loop is idle.
  connect(FFrame, &TFrameAdvMemo::TextChanged, this, &TDialogMemoEdit::ApplicationEventsIdle);
  // Covers a change of the modified state that comes without a change of the text, as when the
  // editor is marked unmodified.
  connect(Editor(), &QsciScintilla::modificationChanged, this, &TDialogMemoEdit::ApplicationEventsIdle);
  connect(FIdle, &QTimer::timeout, this, &TDialogMemoEdit::ApplicationEventsIdle);
  // Ten checks a second pick up whatever the two signals above don't report.
  FIdle->start(100);
  ApplicationEventsIdle();
}

QsciScintilla* TDialogMemoEdit::Editor() const { return FFrame->MemoEdit(); }

// Save needs a file name as well as a change: edited text without a name leaves the button off.
void TDialogMemoEdit::ApplicationEventsIdle() { FButtonSave->setEnabled(!FFileName.isEmpty() && IsModified()); }

bool TDialogMemoEdit::IsModified() const { return FFrame->IsModified(); }

void TDialogMemoEdit::LoadFromFile(const QString& fileName) {
  FFrame->LoadFromFile(fileName);
  // Set only after the load has returned, so a load that throws leaves the earlier name in place.
  FFileName = fileName;
  ApplicationEventsIdle();
}

// Loads like LoadFromFile but doesn't take over the name, so in a dialog that has loaded nothing
// else Save stays disabled.
void TDialogMemoEdit::ShowFile(const QString& fileName) {
  FFrame->LoadFromFile(fileName);
  ApplicationEventsIdle();
}

void TDialogMemoEdit::SetText(const QString& text) { FFrame->SetText(text); }

std::string TDialogMemoEdit::GetSource() const { return FFrame->GetSource(); }

void TDialogMemoEdit::AddLine(const QString& line) { FFrame->AddLine(line); }

void TDialogMemoEdit::AddLines(const QStringList& lines) { FFrame->AddLines(lines); }

void TDialogMemoEdit::GotoLine(int line, bool mark) { FFrame->GotoLine(line, mark); }

void TDialogMemoEdit::ButtonFindClick() { FFrame->MenuItemFindClick(); }

void TDialogMemoEdit::ButtonReplaceClick() { FFrame->MenuItemReplaceClick(); }

void TDialogMemoEdit::ButtonSaveClick() {
  // The method is also callable without the button, so it checks the name itself.
  if (FFileName.isEmpty()) return;
  FFrame->SetGUIBookmarks();
  FFrame->SaveToFile(FFileName);
  // Updates the button at once instead of at the next timer tick.
  ApplicationEventsIdle();
}

void ShowTextInEditor(QWidget* owner, const QString& caption, const QString& text) {
  // Over owner, but a child of a window that stays: owner may be the progress window,
  // which closes itself at the end of its countdown while the text is read.
  TDialogMemoEdit dialog(DialogOwner(owner));
  // With no owner given, the window stands over whatever DialogFront returns.
  StandOver(dialog, owner ? owner->window() : DialogFront());
  dialog.setWindowTitle(caption);
  dialog.SetText(text);
  // The dialog lives on the stack, so it must run modally here; its edits are gone when the
  // function returns.
  ExecModal(dialog);
}
