/*
 * Lets the user choose a target script and edit its parameters, with every edit collected in FCopy
 * until Apply copies it to the bound settings. SetRemote fills the copy and the tree; a double
 * click then runs SelectNode, which stores the old target's values through ApplyTarget and has
 * LoadTarget open the new script. FTarget names the selection and FLua holds the running script
 * whose widgets stand in FFrameGUI. FLua can be null while FTarget is set, for instance right
 * after SetRemote, so the code tests the two separately. UpdateControls derives what is shown and
 * enabled from these two and the enable box.
 */
#include "Targets/FrameTarget.h"

#include "Base/MiniHtml.h"
#include "Base/ModalAnswerer.h"
#include "Core/Error.h"
#include "Core/Services.h"
#include "Core/Utils.h"
#include "Frames/GUI/GUIFrm.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Model/Project.h"
#include "Targets/Injector.h"
#include "Targets/TargetTree.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The script's text in a plain editor; true after OK with the new text saved.
bool EditScript(QWidget* owner, const QString& path) {
  // A file that can't be opened gives false before any dialog appears.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QString text = QString::fromUtf8(file.readAll());
  file.close();
  QDialog dialog(owner);
  dialog.setWindowTitle(QFileInfo(path).fileName());
  dialog.resize(700, 500);
  auto* edit = new QPlainTextEdit(text, &dialog);
  edit->setObjectName(QStringLiteral("MemoEdit"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* column = new QVBoxLayout(&dialog);
  column->addWidget(edit);
  column->addWidget(buttons);
  // OK with a text equal to the one read counts as no change, so the file is not rewritten.
  if (ExecModal(dialog) != QDialog::Accepted || edit->toPlainText() == text) return false;
  return WriteTextFile(path, edit->toPlainText().toUtf8().toStdString());
}

}  // namespace

// Widgets made here without a parent get one when a layout or the splitter takes them in, so the
// page ends up owning them all and the raw pointers need no delete.
TFrameTarget::TFrameTarget(QWidget* owner)
    : QWidget(owner),
      FCopy(std::make_unique<ProjectSettings::TRemote>()),
      FEnable(new QCheckBox(QStringLiteral("Enable remote target"), this)),
      FClearConsole(new QCheckBox(QStringLiteral("Clear consol before upload"))),
      FTree(new QTreeWidget),
      FFrameGUI(new TFrameGUI(nullptr)),
      FHint(new QLabel),
      FLoadHint(new QLabel),
      FButtonDefault(new QPushButton(QStringLiteral("Default"))),
      FButtonApply(new QPushButton(QStringLiteral("Apply"))),
      FButtonEditScript(new QPushButton(QStringLiteral("Edit script"))),
      FIdle(new QTimer(this)) {
  setObjectName(QStringLiteral("FrameTarget"));
  FEnable->setObjectName(QStringLiteral("CheckBoxEnable"));
  FClearConsole->setObjectName(QStringLiteral("CheckBoxClearConsole"));
  FTree->setObjectName(QStringLiteral("TreeViewTarget"));
  FFrameGUI->setObjectName(QStringLiteral("FrameGUI"));
  FButtonDefault->setObjectName(QStringLiteral("ButtonDefault"));
  FButtonDefault->setToolTip(QStringLiteral("Reset to default parameters"));
  FButtonApply->setObjectName(QStringLiteral("ButtonApply"));
  FButtonEditScript->setObjectName(QStringLiteral("ButtonEditScript"));

  auto* note = new QLabel(MiniHtmlToRichText(QStringLiteral(
      "<b>Note</b>  If enabled you <u>must</u> select a remote target below (use doubleclick)")));
  note->setTextFormat(Qt::RichText);
  auto* common = new QGroupBox(QStringLiteral("Common settings"));
  (new QVBoxLayout(common))->addWidget(FClearConsole);

  FTree->setHeaderHidden(true);
  FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
  FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The double click is taken for selecting a target, so it must not fold or unfold the node as
  // well.
  FTree->setExpandsOnDoubleClick(false);
  FHint->setObjectName(QStringLiteral("HTMLabelHint"));
  FHint->setTextFormat(Qt::RichText);
  FHint->setWordWrap(true);
  FHint->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  FHint->setText(MiniHtmlToRichText(QStringLiteral(
      "<u>Run simulations on target systems</u><br><br>Check the enable checkbox and select a taget with double "
      "click.<br>Config the target properly.<br><br>Note: Not all block can run on all targets!<br>Note: If you have "
      "real hardware conncted to the taget check the simulation option <i>Run in realtime </i>! ")));
  FLoadHint->setObjectName(QStringLiteral("LabelLoadHint"));
  FLoadHint->setWordWrap(true);
  FLoadHint->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  FLoadHint->setText(QStringLiteral("Double click a target to show its settings."));

  auto* right = new QWidget;
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  // These three share the same place: UpdateControls shows one of them at a time, and the equal
  // stretch lets that one fill the space.
  column->addWidget(FFrameGUI, 1);
  column->addWidget(FLoadHint, 1);
  column->addWidget(FHint, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(FButtonDefault);
  row->addStretch(1);
  row->addWidget(FButtonApply);
  row->addWidget(FButtonEditScript);
  column->addLayout(row);
  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName(QStringLiteral("Splitter"));
  splitter->addWidget(FTree);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({220, 480});
  auto* targets = new QGroupBox(QStringLiteral("Remote torget settings"));
  (new QVBoxLayout(targets))->addWidget(splitter);

  auto* page = new QVBoxLayout(this);
  page->addWidget(FEnable);
  page->addWidget(note);
  page->addWidget(common);
  page->addWidget(targets, 1);

  // The signal clicked comes from the user only, not from setChecked, so SetRemote has to get its
  // drawing from FillTree.
  connect(FEnable, &QCheckBox::clicked, this, [this] { DrawTargetTree(FTree, FTarget, FEnable->isChecked()); });
  connect(FTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) { SelectNode(node); });
  connect(FButtonDefault, &QPushButton::clicked, this, &TFrameTarget::ButtonDefaultClick);
  connect(FButtonApply, &QPushButton::clicked, this, &TFrameTarget::ButtonApplyClick);
  connect(FButtonEditScript, &QPushButton::clicked, this, &TFrameTarget::ButtonEditScriptClick);
  // The polling catches changes of FLua and FTarget that no signal announces, such as a LoadTarget
  // called from outside.
  connect(FIdle, &QTimer::timeout, this, &TFrameTarget::UpdateControls);
  FIdle->start(100);
  UpdateControls();
}

// Done in the body because the members, FLua among them, are destroyed before QWidget deletes the
// child widgets; without it the frame's bindings would outlive the state.
TFrameTarget::~TFrameTarget() { CloseLua(); }

void TFrameTarget::CloseLua() {
  // The frame's event bindings hold references into the state: they go first.
  FFrameGUI->Clear();
  FLua.reset();
}

void TFrameTarget::SetRemote(ProjectSettings::TRemote& remote, int userLevel) {
  // Only the pointer is kept, and Apply writes through it, so the settings must live until the
  // last Apply.
  FRemote = &remote;
  FCopy->FEnabled = remote.FEnabled;
  FCopy->FClearConsolBeforeUpload = remote.FClearConsolBeforeUpload;
  FCopy->FTarget = remote.FTarget;
  FCopy->FParameters = remote.FParameters;
  // FTarget is the live selection from here on; FCopy->FTarget follows it only in Apply.
  FTarget = remote.FTarget.toStdString();
  // Must come before FillTree, which draws the tree according to this box.
  FEnable->setChecked(remote.FEnabled);
  FClearConsole->setChecked(remote.FClearConsolBeforeUpload);
  FillTree();
  FButtonEditScript->setVisible(userLevel == 3 || userLevel == 4);
  UpdateControls();
}

std::string TFrameTarget::Parameter(const std::string& target) const { return FCopy->GetParameter(target); }

void TFrameTarget::FillTree() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // With updates off, the clearing, filling and expanding show as one repaint instead of
  // flickering.
  FTree->setUpdatesEnabled(false);
  FTree->clear();
  FillTargetTree(FTree, nullptr, QString());
  FTree->expandAll();
  DrawTargetTree(FTree, FTarget, FEnable->isChecked());
  FTree->setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
}

void TFrameTarget::LoadTarget(const std::string& name, bool withStored) {
  // Tested before CloseLua, so an empty name or a missing script leaves the present state and its
  // GUI alone.
  if (name.empty() || !QFileInfo(TInjector::TargetScriptPath(name)).isFile()) return;
  // The old script must let go of FFrameGUI before the new one builds its widgets there. If Open
  // raises, FLua therefore stays null.
  CloseLua();
  FLua = TargetSettings::Open(name, withStored ? FCopy->GetParameter(name) : std::string(), FFrameGUI);
}

bool TFrameTarget::ApplyTarget() {
  // Without a state there is no GUI to read, so the stored parameters stay as they are and this
  // counts as success. That is the case when the dialog is opened and closed with OK without a
  // double click.
  if (FTarget.empty() || !FLua) return true;
  try {
    // SetParameter runs only after the script has returned its text, so an error leaves the
    // previous parameters in the copy.
    FCopy->SetParameter(FTarget, TargetSettings::Apply(*FLua, FCopy->GetParameter(FTarget)));
  } catch (const TLuaError& e) {
    ShowLuaError(e);
    // A TLuaError costs the state and its GUI, while the TError branch below keeps both.
    CloseLua();
    return false;
  } catch (const TError& e) {
    TError::Show(e);
    return false;
  }
  return true;
}

void TFrameTarget::Apply() {
  FCopy->FEnabled = FEnable->isChecked();
  FCopy->FClearConsolBeforeUpload = FClearConsole->isChecked();
  FCopy->FTarget = QByteArray::fromStdString(FTarget);
  // The result is not needed: after a failure the check boxes, the target and the last parameters
  // stored in the copy are still written back.
  ApplyTarget();
  // Before SetRemote there is nothing to write to, and the values stay in the copy.
  if (!FRemote) return;
  FRemote->FEnabled = FCopy->FEnabled;
  FRemote->FClearConsolBeforeUpload = FCopy->FClearConsolBeforeUpload;
  FRemote->FTarget = FCopy->FTarget;
  FRemote->FParameters = FCopy->FParameters;
}

void TFrameTarget::SelectNode(QTreeWidgetItem* node) {
  if (!FEnable->isChecked()) return;
  const std::string name = TargetNodeName(node);
  if (name.empty()) return;
  // Must run before LoadTarget, which closes the state that holds the user's edits. A double click
  // on the current target thus reloads it with the values just stored.
  ApplyTarget();
  try {
    LoadTarget(name, true);
    // Set only after the load went through. If A is selected and B's script raises, FTarget stays
    // A but has no state, so the load hint appears and a later Apply leaves A's stored parameters
    // unchanged.
    FTarget = name;
  } catch (const TLuaError& e) {
    ShowLuaError(e);
    CloseLua();
  } catch (const TError& e) {
    Services::MessageBox().ShowMessageBox(QString::fromStdString(e.Text()), QStringLiteral("Error"), 0x10);
    CloseLua();
  }
  DrawTargetTree(FTree, FTarget, FEnable->isChecked());
  UpdateControls();
}

void TFrameTarget::ButtonDefaultClick() {
  const int answer = Services::MessageBox().ShowMessageBox(
      QStringLiteral("Do you want to reset target '") + QString::fromStdString(FTarget) +
          QStringLiteral("' to the default paramter set?"),
      window()->windowTitle(), 4 | 32);
  // Only the answer 6 goes on to the reset.
  if (answer != 6) return;
  try {
    // This resets the GUI only. The copy keeps the stored parameters until the next ApplyTarget,
    // through "Apply", a change of target or the dialog's OK.
    LoadTarget(FTarget, false);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
    CloseLua();
  } catch (const TError& e) {
    Services::MessageBox().ShowMessageBox(QString::fromStdString(e.Text()), QStringLiteral("Error"), 0x10);
    CloseLua();
  }
  UpdateControls();
}

void TFrameTarget::ButtonApplyClick() {
  ApplyTarget();
  UpdateControls();
}

void TFrameTarget::ButtonEditScriptClick() {
  if (FTarget.empty()) return;
  EditScript(this, TInjector::TargetScriptPath(FTarget));
  try {
    // Runs after Cancel too, and rebuilds the GUI from the copy, which knows only the values that
    // went through ApplyTarget.
    LoadTarget(FTarget, true);
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
    CloseLua();
  }
  UpdateControls();
}

// Cheap and free of side effects on the settings, as it runs every 100 ms. Of the last three
// widgets exactly one is visible: the hint when disabled, else the script's GUI with a state or
// the load hint without one.
void TFrameTarget::UpdateControls() {
  const bool enabled = FEnable->isChecked();
  const bool target = enabled && !FTarget.empty();
  FButtonDefault->setEnabled(target);
  FButtonApply->setEnabled(target);
  FButtonEditScript->setEnabled(target);
  FTree->setEnabled(enabled);
  FFrameGUI->setVisible(enabled && FLua);
  FLoadHint->setVisible(enabled && !FLua);
  FHint->setVisible(!enabled);
}
