// The status-code window's pages "Command" and "Settings" (forwarding and enable
// ranges), the format snippets menu and the side dialogs the list opens.

#include "Dialogs/DialogStatusCode.h"
#include "Dialogs/StatusCodeCategories.h"

#include "Base/ModalAnswerer.h"
#include "Core/Error.h"
#include "Core/IPPoolService.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Usul.h"
#include "Dialogs/DialogStatusCodeHistory.h"
#include "Dialogs/DialogStatusCodeSliders.h"
#include "Dialogs/FrameParameterFiles.h"
#include "Lua/LuaError.h"
#include "Targets/StatusCodeFormula.h"

#include <QtNetwork/QHostAddress>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

const char* const Source = "Dialogs\\StatusCodeDlg";

struct TCommand {
  const char* Caption;
  int Number;
};
// Number is the value sent to the target and also part of the button's object name, so it must be
// unique within the table. The order here is the order of the buttons, three to a row.
const TCommand Commands[] = {{"COMMAND_1", 1},          {"COMMAND_2", 2},         {"COMMAND_ERASE_PARAMETER", 10},
                             {"COMMAND_ERROR_TEST", 20}, {"COMMAND_RESTART", 21}, {"COMMAND_EST_MOTOR_IDENT", 90}};

// The address and port live in the first section; the other two hold just the "Active" flag of
// their group.
const QString SectionForward = QStringLiteral("DialogStatusCode");
const QString SectionNetwork = QStringLiteral("DialogStatusCodeForwardNetwork");
const QString SectionToken = QStringLiteral("DialogStatusCodeForwardToken");

// Sorts the actions of a menu from index first by caption.
void SortActions(QMenu* menu, int first) {
  // The actions before index first keep their places. The rest are taken out, sorted and appended
  // again, so with first = 2 the captions D, C, Z, M become D, C, M, Z. Removing an action from a
  // menu doesn't delete it, so the pointers in tail stay valid in between.
  QList<QAction*> actions = menu->actions();
  if (first >= actions.size()) return;
  QList<QAction*> tail = actions.mid(first);
  for (QAction* a : tail) menu->removeAction(a);
  // The comparison goes by character code, so capitals come before small letters. Being stable,
  // the sort leaves equal captions in their earlier order.
  std::stable_sort(tail.begin(), tail.end(), [](QAction* a, QAction* b) { return a->text() < b->text(); });
  menu->addActions(tail);
}

}  // namespace

// ----------------------------------------------------------------------------
// Command page

void TDialogStatusCode::BuildCommandPage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* commands = new QGroupBox(QStringLiteral("Commands"));
  auto* grid = new QGridLayout(commands);
  int i = 0;
  for (const TCommand& command : Commands) {
    auto* button = new QPushButton(QString::fromLatin1(command.Caption));
    button->setObjectName(QStringLiteral("ButtonCommand%1").arg(command.Number));
    button->setProperty("command", command.Number);
    button->setAutoDefault(false);
    // The number is copied into the lambda, since the loop variable is gone by the time the button
    // is clicked.
    connect(button, &QPushButton::clicked, this, [this, n = command.Number] { SendCommandNumber(n); });
    // Row and column come from the running count: the fifth button has i = 4 and lands in row 1,
    // column 1.
    grid->addWidget(button, i / 3, i % 3);
    ++i;
  }
  layout->addWidget(commands);
  auto* result = new QGroupBox(QStringLiteral("Result"));
  auto* resultLayout = new QHBoxLayout(result);
  FCommandResult = new QLineEdit;
  FCommandResult->setObjectName(QStringLiteral("CommandResult"));
  FCommandResult->setReadOnly(true);
  resultLayout->addWidget(FCommandResult);
  layout->addWidget(result);
  layout->addStretch();
}

// Finds the button by the object name that BuildCommandPage gave it; a number outside the table
// gives null.
QAbstractButton* TDialogStatusCode::CommandButton(int command) const {
  return findChild<QAbstractButton*>(QStringLiteral("ButtonCommand%1").arg(command));
}

void TDialogStatusCode::SendCommandNumber(int command) {
  // A command is no message type of its own: it travels as an integer value of status code 1, so
  // COMMAND_RESTART is sent as code 1 with the value 21.
  FServer.SendValue(TStatusCode(1, TStatusValue(int32_t(command))), FClientIndex);
}

// ----------------------------------------------------------------------------
// Settings page: forwarding and enable ranges

void TDialogStatusCode::BuildSettingsPage(QWidget* page) {
  auto* layout = new QHBoxLayout(page);
  auto* forwarding = new QGroupBox(QStringLiteral("Forwarding"));
  auto* forwardLayout = new QVBoxLayout(forwarding);
  auto* network = new QGroupBox(QStringLiteral("Network"));
  auto* net = new QGridLayout(network);
  net->addWidget(new QLabel(QStringLiteral("Forward to IP")), 0, 0, 1, 3);
  FForwardIP = new QComboBox;
  FForwardIP->setObjectName(QStringLiteral("ComboForwardIP"));
  FForwardIP->setEditable(true);
  FForwardIP->setMinimumWidth(150);
  try {
    Services::IPPool().FillComboBox(*FForwardIP, QString());
  } catch (const TError&) {
    // Without the pool the address is typed.
  }
  net->addWidget(FForwardIP, 1, 0);
  net->addWidget(new QLabel(QStringLiteral(":")), 1, 1);
  FForwardPort = new QSpinBox;
  FForwardPort->setObjectName(QStringLiteral("EditForwardPort"));
  // The range is that of a 16-bit port, so the cast to uint16_t in Forward loses nothing.
  FForwardPort->setRange(0, 65535);
  FForwardPort->setValue(13536);
  net->addWidget(FForwardPort, 1, 2);
  FForwardTest = new QPushButton(QStringLiteral("Test: 1=%1").arg(FTestNumber));
  FForwardTest->setObjectName(QStringLiteral("ButtonForwardTest"));
  FForwardTest->setAutoDefault(false);
  // TestForward reports its failures by throwing, and an exception must not escape into Qt's event
  // loop, so it is caught and displayed here.
  connect(FForwardTest, &QPushButton::clicked, this, [this] {
    try {
      TestForward();
    } catch (const TError& error) {
      Services::ErrorDisplay().ShowError(error);
    }
  });
  net->addWidget(FForwardTest, 2, 0);
  FForwardActive = new QCheckBox(QStringLiteral("Active"));
  FForwardActive->setObjectName(QStringLiteral("CheckForwardActive"));
  net->addWidget(FForwardActive, 2, 1, 1, 2);
  FForwardCounter = new QLabel(QStringLiteral("0"));
  net->addWidget(FForwardCounter, 3, 0);
  forwardLayout->addWidget(network);
  auto* token = new QGroupBox(QStringLiteral("Token"));
  auto* tokenLayout = new QHBoxLayout(token);
  FTokenActive = new QCheckBox(QStringLiteral("Active"));
  FTokenActive->setObjectName(QStringLiteral("CheckTokenActive"));
  tokenLayout->addWidget(FTokenActive);
  forwardLayout->addWidget(token);
  forwardLayout->addStretch();
  layout->addWidget(forwarding);

  TIniFile& settings = GetUsul().SettingsFile();
  // Editing the address switches forwarding off, so packets don't go to a half-typed address. The
  // user has to tick the box again, which also stores the new address.
  connect(FForwardIP, &QComboBox::editTextChanged, this, [this] { FForwardActive->setChecked(false); });
  connect(FForwardActive, &QCheckBox::toggled, this, [this](bool on) {
    TIniFile& settings = GetUsul().SettingsFile();
    // Address and port are stored at the moment of switching on. Switching off leaves the stored
    // pair alone and changes just the flag.
    if (on) {
      settings.WriteString(SectionForward, QStringLiteral("ForwardIP"), FForwardIP->currentText());
      settings.WriteString(SectionForward, QStringLiteral("ForwardPort"), QString::number(FForwardPort->value()));
    }
    settings.WriteBool(SectionNetwork, QStringLiteral("Active"), on);
    FModified = true;
    // The restoring calls below can fire this handler while the window is still being built, hence
    // the test for a missing FSave.
    if (FSave) FSave->setEnabled(true);
  });
  connect(FTokenActive, &QCheckBox::toggled, this, [this](bool on) {
    GetUsul().SettingsFile().WriteBool(SectionToken, QStringLiteral("Active"), on);
    FModified = true;
    if (FSave) FSave->setEnabled(true);
  });
  // The address must be restored before the "Active" box. In the reverse order the text change
  // would clear the box again through the handler above, and that would also write the stored flag
  // as false.
  FForwardIP->setEditText(settings.ReadString(SectionForward, QStringLiteral("ForwardIP"), QString()));
  FForwardPort->setValue(settings.ReadInteger(SectionForward, QStringLiteral("ForwardPort"), 13536));
  FForwardActive->setChecked(settings.ReadBool(SectionNetwork, QStringLiteral("Active"), false));
  FTokenActive->setChecked(settings.ReadBool(SectionToken, QStringLiteral("Active"), false));

  auto* enable = new QGroupBox(QStringLiteral("Enable/disable status codes(s)"));
  auto* enableLayout = new QGridLayout(enable);
  FEnableList = new QTreeWidget;
  FEnableList->setObjectName(QStringLiteral("ListEnable"));
  FEnableList->setHeaderLabels({QStringLiteral("Selection")});
  FEnableList->setRootIsDecorated(false);
  for (const TStatusCodeRange& range : StatusCodeRanges) {
    auto* row = new QTreeWidgetItem(FEnableList, {QString::fromUtf8(range.Caption)});
    row->setIcon(0, StatusCodeCategoryIcon(range.Picture));
    // Packs both bounds into one int, the first in the low 16 bits and the last above them. The
    // range 10 to 20 becomes 20 * 65536 + 10 = 1310730, and the click handler below gets 10 back
    // from the mask and 20 from the shift. Last has to stay below 32768 to fit a signed int.
    row->setData(0, Qt::UserRole, range.First + range.Last * 65536);
  }
  connect(FEnableList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row) {
    const int packed = row->data(0, Qt::UserRole).toInt();
    // The two boxes are created further down, which works because this runs on a click and not
    // while the page is built.
    FEnableFirst->setValue(packed & 0xFFFF);
    FEnableLast->setValue(packed >> 16);
  });
  FEnableFirst = new QSpinBox;
  FEnableLast = new QSpinBox;
  for (QSpinBox* box : {FEnableFirst, FEnableLast}) {
    // The limits are set before the values, since a spin box clamps a value to the range it has at
    // that time. A range picked from the list is clamped in the same way.
    box->setRange(1, 499);
    box->setMinimumWidth(80);
  }
  FEnableFirst->setValue(1);
  FEnableLast->setValue(499);
  enableLayout->addWidget(FEnableFirst, 1, 0);
  enableLayout->addWidget(FEnableLast, 1, 1);
  auto* on = new QPushButton(QStringLiteral("Enable"));
  auto* off = new QPushButton(QStringLiteral("Disable"));
  on->setObjectName(QStringLiteral("ButtonEnable"));
  off->setObjectName(QStringLiteral("ButtonDisable"));
  for (QPushButton* b : {on, off}) b->setAutoDefault(false);
  connect(on, &QPushButton::clicked, this, [this] { SwitchRange(true); });
  connect(off, &QPushButton::clicked, this, [this] { SwitchRange(false); });
  enableLayout->addWidget(on, 1, 2);
  enableLayout->addWidget(off, 1, 3);
  enableLayout->setColumnStretch(4, 1);
  enableLayout->addWidget(FEnableList, 0, 0, 1, 5);
  layout->addWidget(enable, 1);
}

// Going through the check box lets its toggled handler store the flag and mark the window as
// modified. Nothing happens when the state is already the wanted one.
void TDialogStatusCode::SetForwardActive(bool active) { FForwardActive->setChecked(active); }

void TDialogStatusCode::Forward(const TStatusCodeServer::TClientData& snapshot) {
  // Only to the address the user set; a text that is no address stops forwarding.
  const QString host = FForwardIP->currentText().trimmed();
  // QHostAddress accepts numeric addresses and doesn't resolve host names, so a name counts as no
  // address. The && keeps SendTo from being called in that case.
  const bool sent = !QHostAddress(host).isNull() &&
                    FServer.SendTo(host.toStdString(), uint16_t(FForwardPort->value()), StatusCodeForwardText(snapshot.Codes));
  if (!sent) {
    // A failed send also ends here, so forwarding stops at the first failure instead of trying
    // again with the next snapshot. The cleared box is stored, so forwarding stays off until it is
    // ticked again.
    SetForwardActive(false);
    return;
  }
  FForwardCounter->setText(QString::number(FForwardCount));
  ++FForwardCount;
}

// Sends one small text such as "1=7" to the typed address. Unlike Forward it uses the port of the
// server's own listener and not the port field, and it reports a failure by throwing instead of
// clearing the "Active" box.
void TDialogStatusCode::TestForward() {
  const QString host = FForwardIP->currentText().trimmed();
  if (QHostAddress(host).isNull())
    throw TError(Source, __LINE__, QStringLiteral("'") + host + QStringLiteral("' is no IP address"));
  if (!FServer.SendTo(host.toStdString(), FServer.ListenerPort(), "1=" + std::to_string(FTestNumber)))
    throw TError(Source, __LINE__, "The status-code listener is not running");
  // The number advances only after a successful send, so the button's caption tells the value that
  // the next click will send and a failed try repeats the same one.
  ++FTestNumber;
  FForwardTest->setText(QStringLiteral("Test: 1=%1").arg(FTestNumber));
}

void TDialogStatusCode::SwitchRange(bool on) {
  // One command carries the whole range: the first code takes the place of the code index, then
  // come 1 for enable or 0 for disable and the last code.
  FServer.SendCommand(65410, uint16_t(FEnableFirst->value()), FClientIndex, uint8_t(on ? 1 : 0),
                      uint16_t(FEnableLast->value()));
}

// ----------------------------------------------------------------------------
// Format snippets

void TDialogStatusCode::FillFormatSnippetsMenu(QMenu* menu, const TSnippetHandler& handler) {
  // The handler is copied into the connection because the caller's object may be gone when the
  // item is chosen. With menu as the context, the connection ends when the menu is destroyed.
  auto addItem = [menu](QMenu* to, const QString& caption, const TSnippetHandler& handler) {
    QAction* item = to->addAction(caption);
    item->setToolTip(caption);
    QObject::connect(item, &QAction::triggered, menu, [item, handler] { handler(item->text()); });
  };
  try {
    // If loading throws, the rest of the block is skipped, so the "Already defined..." submenu is
    // left out as well and the error is shown.
    const std::vector<TFormatSnippetGroup> groups = LoadFormatSnippets(FFolder + QStringLiteral("/Misc/FormatSnippets.lua"));
    if (!groups.empty()) {
      menu->addSeparator();
      for (const TFormatSnippetGroup& group : groups) {
        auto* sub = new QMenu(group.Caption, menu);
        for (const QString& entry : group.Entries) addItem(sub, entry, handler);
        SortActions(sub, 0);
        menu->addMenu(sub);
      }
      SortActions(menu, 4);
    }
    std::set<QString> seen;
    QStringList formats;
    for (const auto& [index, tag] : FTags) {
      const QString format = QString::fromStdString(tag->Info.Format);
      // Formats that differ only in case count as one, and the spelling met first is kept: of "0.0
      // V" and "0.0 v" one entry remains. Codes without a format are left out.
      if (format.isEmpty() || !seen.insert(format.toLower()).second) continue;
      formats << format;
    }
    if (!formats.isEmpty()) {
      formats.sort();
      QMenu* defined = menu->addMenu(QStringLiteral("Already defined..."));
      for (const QString& format : formats) addItem(defined, format, handler);
    }
  } catch (const TLuaError& error) {
    ::ShowLuaError(error);
  } catch (const TError& error) {
    Services::ErrorDisplay().ShowError(error);
  }
}

// Rebuilds the menu from the current tags and snippet file while keeping its first action. The
// loop works on a copy of the action list, so removing entries doesn't shift the indices.
void TDialogStatusCode::RefreshSnippetsMenu() {
  const QList<QAction*> actions = FSnippets->actions();
  for (int i = 1; i < actions.size(); ++i) {
    FSnippets->removeAction(actions[i]);
    // The action that stands for a submenu belongs to that submenu, so deleting the QMenu takes
    // the action with it. Plain actions and separators are deleted themselves.
    if (QMenu* sub = actions[i]->menu()) sub->deleteLater();
    else actions[i]->deleteLater();
  }
  FillFormatSnippetsMenu(FSnippets, [this](const QString& caption) { SetFormatOfSelected(caption); });
}

void TDialogStatusCode::SetFormatOfSelected(const QString& caption) {
  // The caption is converted once and the result goes to each selected row. Only the tags change
  // here, and the window is marked as modified so that the formats can be saved.
  const std::string format = SnippetToFormat(caption);
  for (QTreeWidgetItem* row : FList->selectedItems()) GetTag(row)->Info.Format = format;
  FModified = true;
  if (FSave) FSave->setEnabled(true);
}

// ----------------------------------------------------------------------------
// Side dialogs and the parameter file

void TDialogStatusCode::ShowSliders() {
  // Walks the rows from top to bottom instead of using selectedItems(), whose order isn't
  // specified, so the sliders follow the order of the list.
  std::vector<TStatusCodeTag*> tags;
  for (int i = 0; i < FList->topLevelItemCount(); ++i)
    if (FList->topLevelItem(i)->isSelected()) tags.push_back(GetTag(FList->topLevelItem(i)));
  if (tags.empty()) return;
  TDialogStatusCodeSliders dialog(this, FClientIndex, FServer);
  dialog.AddSliders(tags);
  ExecModal(dialog);
}

void TDialogStatusCode::ShowHistoryDialog() {
  const QList<QTreeWidgetItem*> selected = FList->selectedItems();
  // The dialog serves a single code, so an empty or multiple selection does nothing.
  if (selected.size() != 1) return;
  TStatusCodeTag* tag = GetTag(selected.first());
  TDialogStatusCodeHistory dialog(this, tag->Info, tag->Index, FClientIndex, FServer);
  ExecModal(dialog);
}

void TDialogStatusCode::AddSelectedToParameterFile() {
  const QList<QTreeWidgetItem*> selected = FList->selectedItems();
  // Needs exactly one row and a current parameter file; otherwise the call has no effect.
  if (selected.size() != 1 || !FParameterFiles->HasCurrentFile()) return;
  const TStatusCodeTag* tag = GetTag(selected.first());
  try {
    // Takes the value that the tag holds at this moment. A failure in the file handling is
    // displayed and doesn't leave this method.
    FParameterFiles->AddOrReplace(TStatusCode(tag->Index, tag->Value));
  } catch (const TError& error) {
    Services::ErrorDisplay().ShowError(error);
  }
}
