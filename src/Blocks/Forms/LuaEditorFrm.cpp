/*
 * Builds a window for editing a Lua block, with the code between its input and output pin lists,
 * and moves the source text between widgets and block. The constructor loads the block, and from
 * then on a timer gathers the modified marks of the three editing parts into the window's own
 * mark, which enables the Save button. Typed code reaches the block only through Save, while
 * collapsing a panel writes to the pin pool at once. Checking and converting to a library block
 * read the text in the editor, so they also cover unsaved changes. Without a block the window
 * still opens, and the commands that need one do nothing.
 */
#include "Blocks/Forms/LuaEditorFrm.h"

#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"

#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/FramePinEdit.h"
#include "Blocks/Forms/GenericBlockEditorDlg.h"
#include "Blocks/Issues.h"
#include "Blocks/LuaEditor.h"
#include "Core/Error.h"
#include "Dialogs/DialogIssues.h"
#include "Dialogs/DialogMemoEdit.h"
#include "Frames/FrameAdvMemo.h"
#include "Lua/LuaError.h"
#include "Lua/LuaThrowAway.h"
#include "Pins/PinPool.h"

#include <Qsci/qsciscintilla.h>
#include <QStatusBar>
#include <QLabel>
#include <QBoxLayout>
#include <QDateTime>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

namespace {

const char SourceName[] = "Blocks\\LuaEditorFrm";

// Number only: the type word of new pins.
constexpr std::uint32_t NewPinTypes = 8;

// The parent owns the button. A null or empty hint leaves it without a tooltip, as with "Browse".
QPushButton* ToolButton(QWidget* parent, const char* name, const char* caption, const char* hint) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setFlat(true);
  if (hint && *hint) button->setToolTip(QString::fromUtf8(hint));
  return button;
}

}  // namespace

// The block may be null, so each use of it here is guarded. The order matters: build the widgets,
// load the block, connect the panel handlers, clear the modified mark, and start the timer last.
TFormLuaEditor::TFormLuaEditor(QWidget* owner, TBlockLuaEditor* block) : TFormBase(owner, block), FBlock(block) {
  setObjectName(QStringLiteral("FormLuaEditor"));
  if (!block) setWindowTitle(QStringLiteral("Lua Editor"));
  resize(900, 560);
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* bar = new QHBoxLayout;
  FButtonSave = ToolButton(central, "ButtonSave", "Save", "Save [Strg-S]");
  FButtonSave->setEnabled(false);
  auto* find = ToolButton(central, "ButtonFind", "Find", "Find [Strg-F]");
  auto* replace = ToolButton(central, "ButtonReplace", "Replace", "Replace [Strg-H]");
  auto* defaults = ToolButton(central, "ButtonDefault", "Default", "Create default program structure");
  auto* check = ToolButton(central, "SpeedButton1", "Check", "Check program");
  auto* browse = ToolButton(central, "ButtonBrowse", "Browse", "");
  auto* settings = ToolButton(central, "ButtonSettings", "Settings", "Block settings");
  for (QPushButton* b : {FButtonSave, find, replace, defaults, check, browse, settings}) bar->addWidget(b);
  bar->addStretch();
  layout->addLayout(bar);
  // Save may throw, and an exception must not leave a slot and run through Qt's event loop, so it
  // ends here as a message.
  connect(FButtonSave, &QPushButton::clicked, this, [this] {
    try {
      Save();
    } catch (const TError& e) {
      TError::Show(e);
    }
  });
  connect(find, &QPushButton::clicked, this, &TFormLuaEditor::Find);
  connect(replace, &QPushButton::clicked, this, &TFormLuaEditor::Replace);
  connect(defaults, &QPushButton::clicked, this, &TFormLuaEditor::DefaultClick);
  connect(check, &QPushButton::clicked, this, [this] { CheckClick(); });
  connect(settings, &QPushButton::clicked, this, [this] { SysMenuSettings(); });

  // Inputs at the left, the code in the centre, outputs at the right; a collapsed panel
  // keeps its caption at the top of its column.
  auto* splitter = new QSplitter(central);
  QWidget* inputs = AddPinEditColumn(splitter, FPanelInputs, FInputPins, "Inputs", "AdvPanelInputPins");
  FEditor = TFrameAdvMemo::CreateWithSyntax(splitter, TFrameAdvMemo::SyntaxLua);
  FEditor->setObjectName(QStringLiteral("FrameAdvMemo"));
  QWidget* outputs = AddPinEditColumn(splitter, FPanelOutputs, FOutputPins, "Outputs", "AdvPanelOutputPins");
  splitter->addWidget(inputs);
  splitter->addWidget(FEditor);
  splitter->addWidget(outputs);
  // The indexes follow the order of the addWidget calls. Only the editor, index 1, has a stretch
  // factor, so extra width goes to the code and the pin columns keep theirs.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setStretchFactor(2, 0);
  splitter->setSizes({184, 392, 184});
  layout->addWidget(splitter, 1);
  setCentralWidget(central);
  // The status bar tells where the cursor stands in the code.
  auto* position = new QLabel(statusBar());
  position->setObjectName(QStringLiteral("LabelCursorPosition"));
  statusBar()->addWidget(position);
  auto showPosition = [position](int line, int column) {
    position->setText(QStringLiteral("Line %1, Column %2").arg(line + 1).arg(column + 1));
  };
  // The signal comes only when the cursor moves, so the starting position has to be written by
  // hand.
  showPosition(0, 0);
  if (QsciScintilla* memo = FEditor->MemoEdit()) connect(memo, &QsciScintilla::cursorPositionChanged, position, showPosition);
  connect(browse, &QPushButton::clicked, FEditor, &TFrameAdvMemo::Browse);

  if (QMenu* menu = SystemMenu()) {
    menu->addAction(QStringLiteral("Summery..."), this, [this] {
      TDialogMemoEdit dialog(this);
      dialog.SetText(SummaryText());
      ExecModal(dialog);
    });
    menu->addAction(QStringLiteral("Convert this block to library..."), this, &TFormLuaEditor::ConvertToLibrary);
  }

  // Loading comes before the toggled handlers are connected. Otherwise setting the check marks
  // would run them, writing the flags back and marking the window modified.
  if (FBlock) {
    FInputPins->Init(&FBlock->Inputs(), 1, NewPinTypes, 0);
    FOutputPins->Init(&FBlock->Outputs(), 2, NewPinTypes, 0);
    // Bit 0 of a pool's flags remembers its panel as collapsed.
    FPanelInputs->setChecked(!FBlock->Inputs().Flags().Test(0));
    FPanelOutputs->setChecked(!FBlock->Outputs().Flags().Test(0));
    FEditor->SetSource(FBlock->GetSource());
    FEditor->SetModified(false);
  }
  // An unticked panel is collapsed: its pin list is hidden.
  FInputPins->setVisible(FPanelInputs->isChecked());
  FOutputPins->setVisible(FPanelOutputs->isChecked());
  // Works on the reverse of the check mark: ticked clears bit 0, unticked sets it. With a null
  // pool only the visibility changes and the window is not marked modified. The panel must contain
  // a pin frame, since the result of findChild is used unchecked.
  auto panelToggled = [this](QGroupBox* panel, TPinPool* pool) {
    panel->findChild<TFramePinEdit*>()->setVisible(panel->isChecked());
    if (!pool) return;
    if (panel->isChecked())
      pool->Flags().Clear(0);
    else
      pool->Flags().Set(0);
    SetModified(true);
  };
  connect(FPanelInputs, &QGroupBox::toggled, this,
          [this, panelToggled] { panelToggled(FPanelInputs, FBlock ? &FBlock->Inputs() : nullptr); });
  connect(FPanelOutputs, &QGroupBox::toggled, this,
          [this, panelToggled] { panelToggled(FPanelOutputs, FBlock ? &FBlock->Outputs() : nullptr); });
  SetModified(false);
  FIdle = new QTimer(this);
  connect(FIdle, &QTimer::timeout, this, &TFormLuaEditor::Idle);
  FIdle->start(200);
  // Ends the polling once the window is closed, even if the object lives on for a while.
  connect(this, &TFormBase::Closed, FIdle, &QTimer::stop);
}

// Raises the window's mark but doesn't lower it; that is left to Save. Because the timer runs
// every 200 ms, the Save button may follow an edit with that much delay.
void TFormLuaEditor::Idle() {
  if (FInputPins->IsModified() || FOutputPins->IsModified() || FEditor->IsModified()) SetModified(true);
  FButtonSave->setEnabled(IsModified());
}

// Errors pass on to the caller here, unlike the button and the keyboard shortcut, which show them.
void TFormLuaEditor::SysMenuSave() { Save(); }

// The marks are cleared only after the block has been stored. If storing throws, they stay set and
// the user can try again. All three parts must be cleared along with the window, or the next Idle
// would mark it modified again.
void TFormLuaEditor::Save() {
  if (!FBlock) return;
  FBlock->SetSource(FEditor->GetSource());
  FBlock->Store();
  FInputPins->SetModified(false);
  FOutputPins->SetModified(false);
  FEditor->SetModified(false);
  SetModified(false);
  FButtonSave->setEnabled(false);
}

void TFormLuaEditor::Find() { FEditor->MenuItemFindClick(); }

void TFormLuaEditor::Replace() { FEditor->MenuItemReplaceClick(); }

// Only the Ctrl bit is tested, so Ctrl+Shift+S saves too. Keys not handled here go on to the base
// class.
void TFormLuaEditor::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    switch (event->key()) {
      case Qt::Key_F: Find(); event->accept(); return;
      case Qt::Key_R: Replace(); event->accept(); return;
      case Qt::Key_S:
        try {
          Save();
        } catch (const TError& e) {
          TError::Show(e);
        }
        event->accept();
        return;
      default: break;
    }
  }
  TFormBase::keyPressEvent(event);
}

// The skeleton comes from the block, so nothing happens without one. Existing text is not cleared
// first, and the block's source stays as it is until Save.
void TFormLuaEditor::DefaultClick() {
  if (!FBlock) return;
  for (const std::string& line : FBlock->DefaultSkeleton()) {
    if (line.empty())
      FEditor->AddEmptyLine();
    else
      FEditor->AddLine(QString::fromStdString(line));
  }
  SetModified(true);
}

// Findings are added step by step, and an exception becomes one more issue, so those already
// listed remain. The pins are read from the block, but the code from the editor.
void TFormLuaEditor::CheckInto(TIssues& issues) {
  if (!FBlock) return;
  FBlock->Check(FBlock->GetProject(), &issues, false);
  if (FBlock->Inputs().Count() == 0 && FBlock->Outputs().Count() == 0)
    issues.AddIssue(FBlock,
                    "This block has no in- and output pins. So this is a <b>inital</b> block and will called "
                    "<b>once</b> before all simulation steps",
                    1);
  const std::string text = FEditor->GetSource();
  try {
    // Filled by the call below and read only when that succeeds; two missing functions give two
    // issues.
    std::vector<std::string> missing;
    // The check updates the block's flags from the editor's text, as applying does.
    if (FBlock->ApplyModuleFlags(text, QStringLiteral("TFormLuaEditor::ButtonCheckClick"), &missing)) {
      if (FBlock->Flags().Test(TBlock::BreakAlgebraLoop)) issues.AddIssue(FBlock, "This block breaks a algebra loop", 1);
      for (const std::string& name : missing) issues.AddIssue(FBlock, "Missing '" + name + "' function", 3);
    } else {
      issues.AddIssue(FBlock, "Block must return a Lua module (a table with functions)", 3);
    }
    // Reached even when the code returns no module table, but skipped when the step above throws.
    const TLuaCodeSizes sizes = LuaBytecodeSizes(text);
    issues.AddText(FBlock, "Code size " + TBlockLuaEditor::FormatBytecodeSizes(sizes.Unstripped, sizes.Stripped),
                   TIssues::NoColor, TIssues::NoColor);
  } catch (const TLuaError& e) {
    issues.AddIssue(FBlock, std::string("Lua error found: ") + e.Message(), 3);
  } catch (const TError& e) {
    issues.AddIssue(FBlock, "Error found: " + e.Text(), 3);
  }
}

// Each call opens a new dialog that doesn't block the editor. It deletes itself on closing, so the
// returned pointer is good only until then.
TDialogIssues* TFormLuaEditor::CheckClick() {
  auto* dialog = new TDialogIssues(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Issues for ") + windowTitle());
  PlaceOnFirstShow(*dialog, this);
  dialog->show();
  TIssues issues(dialog);
  CheckInto(issues);
  dialog->AddSeparator(TIssues::White);
  dialog->AddSummary(issues.Count(2, 4));
  return dialog;
}

void TFormLuaEditor::ConvertToLibrary() {
  if (!FBlock) return;
  const std::string dateTime = QDateTime::currentDateTime().toString(Qt::TextDate).toStdString();
  // The main window is the owner if the host has one, otherwise this form.
  TDialogGenericBlockEditor editor(FormServices::Host().MainWindow() ? FormServices::Host().MainWindow() : this);
  // Passing true marks the text as modified, so the dialog's modified check covers it on closing
  // although the user has typed nothing there.
  editor.SetSource(FBlock->LibraryText(Editor()->GetSource(), dateTime), true);
  ExecModal(editor);
}

// Gives an empty text without a block. The "Modify" line shows the window's mark, which may trail
// the latest typing by one timer tick.
QString TFormLuaEditor::SummaryText() {
  if (!FBlock) return {};
  QStringList lines;
  lines << QStringLiteral("GetName: '") + QString::fromStdString(FBlock->GetName()) + "'";
  lines << QStringLiteral("Modify: ") + (IsModified() ? "yes" : "no");
  lines << QStringLiteral("MakePath: '") + FBlock->GetOwnDataPath(false) + "'";
  lines << QStringLiteral("MakeDirectory: '") + FBlock->GetOwnHiddenDataPath(false) + "'";
  lines << QString::fromStdString(FBlock->FlagsDescription());
  return lines.join('\n');
}
