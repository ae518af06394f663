#include "Dialogs/DialogMemoEdit.h"

#include "Core/Error.h"
#include "Core/Utils.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

const char Source[] = "Dialogs\\MemoEditDlg";

QPushButton* MakeButton(const char* name, const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setAutoDefault(false);
  return button;
}

// A text for a modal question; empty when the question was cancelled.
QString Ask(QWidget* owner, const QString& caption, const QString& label, const QString& preset) {
  QInputDialog dialog(owner);
  dialog.setWindowTitle(caption);
  dialog.setLabelText(label);
  dialog.setTextValue(preset);
  if (ExecModal(dialog) != QDialog::Accepted) return {};
  return dialog.textValue();
}

}  // namespace

TDialogMemoEdit::TDialogMemoEdit(QWidget* owner)
    : QDialog(owner),
      FEditor(new QPlainTextEdit(this)),
      FButtonFind(MakeButton("ButtonFind", "Find", this)),
      FButtonReplace(MakeButton("ButtonReplace", "Replace", this)),
      FButtonOpen(MakeButton("ButtonOpen", "Open", this)),
      FButtonSave(MakeButton("ButtonSave", "Save", this)),
      FButtonClose(MakeButton("ButtonClose", "&Close", this)) {
  setObjectName(QStringLiteral("DialogMemoEdit"));
  setWindowTitle(QStringLiteral("Editor"));
  resize(760, 520);
  FEditor->setObjectName(QStringLiteral("FrameAdvMemo"));
  FEditor->setLineWrapMode(QPlainTextEdit::NoWrap);
  FEditor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  TTheme::ApplyToMemo(FEditor);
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
  column->addWidget(FEditor, 1);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  bottom->addWidget(FButtonClose);
  column->addLayout(bottom);

  connect(FButtonFind, &QPushButton::clicked, this, &TDialogMemoEdit::ButtonFindClick);
  connect(FButtonReplace, &QPushButton::clicked, this, &TDialogMemoEdit::ButtonReplaceClick);
  connect(FButtonSave, &QPushButton::clicked, this, [this] {
    try {
      ButtonSaveClick();
    } catch (const TError& e) {
      TError::Show(e);
    }
  });
  // Escape closes as well (reject).
  connect(FButtonClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(FEditor->document(), &QTextDocument::modificationChanged, this, [this] { UpdateControls(); });
  UpdateControls();
}

void TDialogMemoEdit::UpdateControls() { FButtonSave->setEnabled(!FFileName.isEmpty() && IsModified()); }

bool TDialogMemoEdit::IsModified() const { return FEditor->document()->isModified(); }

void TDialogMemoEdit::LoadFromFile(const QString& fileName) {
  ShowFile(fileName);
  FFileName = fileName;
  UpdateControls();
}

void TDialogMemoEdit::ShowFile(const QString& fileName) {
  if (!QFileInfo(fileName).isFile())
    throw TError(Source, __LINE__, "Can't open file '" + fileName.toStdString() + "'");
  SetText(QString::fromStdString(ReadTextFile(fileName)));
  FEditor->document()->setModified(false);
}

void TDialogMemoEdit::SetText(const QString& text) { FEditor->setPlainText(text); }

std::string TDialogMemoEdit::GetSource() const {
  QString text = FEditor->toPlainText();
  text.replace(QChar(0x2029), QLatin1Char('\n'));
  return text.toStdString();
}

void TDialogMemoEdit::AddLine(const QString& line) { FEditor->appendPlainText(line); }

void TDialogMemoEdit::AddLines(const QStringList& lines) {
  for (const QString& line : lines) FEditor->appendPlainText(line);
}

void TDialogMemoEdit::GotoLine(int line, bool mark) {
  const QTextBlock block = FEditor->document()->findBlockByNumber(line - 1);
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  if (mark) cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  FEditor->setTextCursor(cursor);
  FEditor->centerCursor();
}

void TDialogMemoEdit::ButtonFindClick() {
  const QString text = Ask(this, QStringLiteral("Find"), QStringLiteral("Text to find"),
                           FEditor->textCursor().selectedText());
  if (text.isEmpty()) return;
  if (!FEditor->find(text)) {
    // From the top once more.
    FEditor->moveCursor(QTextCursor::Start);
    FEditor->find(text);
  }
}

void TDialogMemoEdit::ButtonReplaceClick() {
  const QString text = Ask(this, QStringLiteral("Replace"), QStringLiteral("Text to find"),
                           FEditor->textCursor().selectedText());
  if (text.isEmpty()) return;
  QInputDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Replace"));
  dialog.setLabelText(QStringLiteral("Replace with"));
  if (ExecModal(dialog) != QDialog::Accepted) return;
  const QString replacement = dialog.textValue();
  QTextCursor edit(FEditor->document());
  edit.beginEditBlock();
  FEditor->moveCursor(QTextCursor::Start);
  while (FEditor->find(text)) FEditor->textCursor().insertText(replacement);
  edit.endEditBlock();
}

void TDialogMemoEdit::ButtonSaveClick() {
  if (FFileName.isEmpty()) return;
  if (!WriteTextFile(FFileName, GetSource()))
    throw TError(Source, __LINE__, "Can't write file '" + FFileName.toStdString() + "'");
  FEditor->document()->setModified(false);
}

void ShowTextInEditor(QWidget* owner, const QString& caption, const QString& text) {
  TDialogMemoEdit dialog(owner);
  dialog.setWindowTitle(caption);
  dialog.SetText(text);
  ExecModal(dialog);
}
