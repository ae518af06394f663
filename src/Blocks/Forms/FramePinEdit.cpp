/*
 * Shows a pin pool as a tree list and turns buttons, menu choices and drops into changes of that
 * pool. The pool is the data and the rows are a copy of it: row n stands for pool index n, and
 * after an edit Refresh rebuilds the rows. A timer compares the pool's stamp with the last one
 * seen and refills the list when something else changed the pool. Init has to supply the pool
 * first; until then the editing actions return at once. The lock and the option bits decide which
 * actions are offered.
 */
#include "Blocks/Forms/FramePinEdit.h"

#include "Blocks/Forms/FormBase.h"
#include "Blocks/Forms/FormHost.h"
#include "Core/Error.h"
#include "Core/LuaText.h"
#include "Core/NamePool.h"
#include "Core/Saver.h"
#include "Core/Utils.h"
#include "Dialogs/DialogPinConfig.h"
#include "Frames/FrameAdvMemo.h"
#include "Frames/FrameTypeRestrains.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"
#include "Base/ModalAnswerer.h"
#include "Base/Theme.h"
#include "Base/WindowPlacement.h"

#include <QApplication>
#include <QDropEvent>
#include <QDragMoveEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <Qsci/qsciscintilla.h>

#include <algorithm>
#include <memory>
#include <QGroupBox>
#include <QSplitter>

namespace {

// The 14 x 14 picture of a type word: nine 4 x 4 cells on black, cell j at
// ((j div 3) * 4 + 1, (j mod 3) * 4 + 1), lightened type colour when bit j is set.
QIcon TypeIcon(std::uint32_t word) {
  QPixmap image(14, 14);
  image.fill(Qt::black);
  QPainter painter(&image);
  // Three columns of three cells cover pixels 1 to 12, which leaves a black frame one pixel wide.
  // Bit 5, for example, lands at x = 1 * 4 + 1 = 5 and y = 2 * 4 + 1 = 9. Cells of cleared bits
  // are white.
  for (int j = 0; j < TypeRestrainsCount; ++j) {
    const QRect cell((j / 3) * 4 + 1, (j % 3) * 4 + 1, 4, 4);
    painter.fillRect(cell, (word >> j) & 1 ? ToQColor(LightenColor(TypeRestrainsColor[j])) : QColor(Qt::white));
  }
  return QIcon(image);
}

// Each pool row in the list view.
class TTreePinList final : public TPinListView {
public:
  // The view is borrowed. The adapter lives for one Fill, while the items it makes belong to the
  // view.
  explicit TTreePinList(QTreeWidget* view) : FView(view) {}
  void BeginUpdate() override { FView->setUpdatesEnabled(false); }
  void Clear() override { FView->clear(); }
  void AddItem(const std::string& caption, const std::string& firstSubItem, bool checked) override {
    // Constructing the item with the view as parent appends it, so rows stand in the order of the
    // AddItem calls. Code that passes a row to GetPin depends on that being the pool's order.
    auto* item = new QTreeWidgetItem(FView, {QString::fromStdString(caption), QString::fromStdString(firstSubItem)});
    item->setData(0, Qt::UserRole, checked);
  }
  void EndUpdate() override { FView->setUpdatesEnabled(true); }

private:
  QTreeWidget* FView;
};

}  // namespace

TFramePinEdit::TFramePinEdit(QWidget* parent)
    : QWidget(parent),
      FListView(new QTreeWidget(this)),
      FButtonAdd(new QPushButton(QStringLiteral("Add..."), this)),
      FButtonEdit(new QPushButton(QStringLiteral("Edit..."), this)),
      FButtonDelete(new QPushButton(QStringLiteral("Delete"), this)),
      FPopupMenu(new QMenu(this)) {
  setObjectName(QStringLiteral("FramePinEdit"));
  FListView->setObjectName(QStringLiteral("ListView"));
  FListView->setColumnCount(2);
  FListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Signal")});
  FListView->header()->resizeSection(0, 80);
  FListView->header()->resizeSection(1, 80);
  FListView->setRootIsDecorated(false);
  FListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FListView->setIconSize(QSize(14, 14));
  FListView->setContextMenuPolicy(Qt::CustomContextMenu);
  // Pins are dragged within the list; the drop moves the pin in the pool (eventFilter).
  FListView->setDragEnabled(true);
  FListView->setAcceptDrops(true);
  FListView->setDragDropMode(QAbstractItemView::InternalMove);
  // Drag and drop events of a scroll area arrive at its viewport, so a filter on the list itself
  // would miss them.
  FListView->viewport()->installEventFilter(this);
  FButtonAdd->setObjectName(QStringLiteral("ButtonAdd"));
  FButtonAdd->setToolTip(QStringLiteral("Add a pin, with [SHIFT] add multiple pins"));
  FButtonEdit->setObjectName(QStringLiteral("ButtonEdit"));
  FButtonEdit->setToolTip(QStringLiteral("Edit the selected pin"));
  FButtonDelete->setObjectName(QStringLiteral("ButtonDelete"));
  FButtonDelete->setToolTip(QStringLiteral("Delete the selceted pin"));
  for (QPushButton* button : {FButtonAdd, FButtonEdit, FButtonDelete}) {
    // Inside a dialog a push button is an auto-default one, and Enter could then press it instead
    // of the dialog's own button.
    button->setAutoDefault(false);
    // A narrow list (a pin panel beside the code) narrows the buttons down to their captions.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 14);
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(FListView, 1);
  auto* row = new QHBoxLayout();
  row->addWidget(FButtonAdd);
  row->addWidget(FButtonEdit);
  row->addWidget(FButtonDelete);
  row->addStretch(1);
  column->addLayout(row);

  // The pop-up menu.
  const auto item = [this](QMenu* menu, const char* name, const char* caption, auto handler) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    // The object name is the key by which MenuItem finds the action again; a changed name has to
    // be changed at the callers too.
    action->setObjectName(QString::fromUtf8(name));
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  item(FPopupMenu, "MenuItemAdd", "&Add..", [this] { Add(QApplication::keyboardModifiers() & Qt::ShiftModifier); });
  item(FPopupMenu, "MenuItemEdit", "&Edit...", [this] { Edit(); });
  item(FPopupMenu, "MenuItemDelete", "&Delete", [this] { Delete(); });
  QMenu* move = FPopupMenu->addMenu(QStringLiteral("&Move"));
  move->menuAction()->setObjectName(QStringLiteral("MenuItemMove"));
  item(move, "MenuItemUp", "&Up", [this] { MoveSelected(-1); });
  item(move, "MenuItemDown", "&Down", [this] { MoveSelected(1); });
  QMenu* check = FPopupMenu->addMenu(QStringLiteral("Check"));
  check->menuAction()->setObjectName(QStringLiteral("MenuItemCheck"));
  item(check, "MenuItemAll", "&All", [this] { CheckAll(0); });
  item(check, "MenuItemNone", "&None", [this] { CheckAll(1); });
  item(check, "MenuItemInverse", "&Inverse", [this] { CheckAll(2); });
  QMenu* types = FPopupMenu->addMenu(QStringLiteral("&Type restrains...  "));
  types->menuAction()->setObjectName(QStringLiteral("MenuItemTypes"));
  item(types, "MenuItemTypeDialog", "&Dialog...", [this] { TypeDialog(); });
  types->addSeparator();
  // The index of a caption is the bit number in a type word, in the order of Lua's own type
  // numbers: nil is 0, number is 3, thread is 8. Reordering the captions would make the items set
  // other types.
  static const char* const captions[TypeRestrainsCount] = {"n&il",      "&boolean",  "lightuserdata",
                                                           "&number",   "&string",   "&table",
                                                           "&function", "userdata",  "t&hread"};
  for (int bit = 0; bit < TypeRestrainsCount; ++bit) {
    QAction* type = item(types, "", captions[bit], [this, bit] {
      TypeItemClick(bit, QApplication::keyboardModifiers() & Qt::ShiftModifier);
    });
    type->setObjectName(QStringLiteral("MenuItemType%1").arg(bit));
    type->setCheckable(true);
    type->setData(bit);
    // A word with this single bit set gives a picture with one coloured cell, at the place that
    // the type has in the icons of the pins.
    type->setIcon(TypeIcon(1u << bit));
  }
  item(FPopupMenu, "MenuItemAppearance", "Appearance...", [this] { Appearance(); });

  connect(FButtonAdd, &QPushButton::clicked, this,
          [this] { Add(QApplication::keyboardModifiers() & Qt::ShiftModifier); });
  connect(FButtonEdit, &QPushButton::clicked, this, &TFramePinEdit::Edit);
  connect(FButtonDelete, &QPushButton::clicked, this, &TFramePinEdit::Delete);
  connect(FListView, &QTreeWidget::itemDoubleClicked, this, [this] { Edit(); });
  connect(FListView, &QTreeWidget::itemSelectionChanged, this, [this] {
    UpdateControls();
    FListView->setToolTip(InfoTip());
  });
  // Reports a changed check box. Fill blocks the list's signals, so its own ticking does not count
  // as a modification; text set in other columns is left out by the column test.
  connect(FListView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
    if (column == 0 && (FOptions & OptionCheckBoxes)) FModified = true;
  });
  connect(FListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    UpdatePopupMenu();
    FPopupMenu->popup(FListView->viewport()->mapToGlobal(at));
  });
  TTheme::Apply(this);
  // Sets the enabled state for the empty list, since no selection signal has come yet.
  UpdateControls();
  // Changes made elsewhere (the diagram, a script) show without a click here.
  auto* stamps = new QTimer(this);
  // The timer is a child of the frame and stops with it. Four times a second it costs only a
  // comparison of stamps unless the pool has changed.
  connect(stamps, &QTimer::timeout, this, [this] { RefreshIfChanged(); });
  stamps->start(250);
}

// Binds the frame to a pool and to the kind of pin it creates. The frame does not own the pool,
// yet the timer reads it from now on, so the pool has to live until the frame is gone or Init is
// called with another one.
void TFramePinEdit::Init(TPinPool* pool, int kind, std::uint32_t newPinTypes, std::uint8_t options) {
  FPool = pool;
  FKind = kind;
  FNewPinTypes = newPinTypes;
  // 511 is nine set bits, one for each type, so no type item is disabled on this account.
  FEnabledTypes = 511;
  FOptions = options;
  FButtonAdd->setVisible(!(options & OptionNoAdd));
  FButtonEdit->setVisible(!(options & OptionNoEdit));
  FButtonDelete->setVisible(!(options & OptionNoDelete));
  MenuItem(QStringLiteral("MenuItemAdd"))->setVisible(!(options & OptionNoAdd));
  MenuItem(QStringLiteral("MenuItemEdit"))->setVisible(!(options & OptionNoEdit));
  MenuItem(QStringLiteral("MenuItemDelete"))->setVisible(!(options & OptionNoDelete));
  // The tick commands are shown only with OptionCheckBoxes, as the rows have no check boxes
  // otherwise.
  MenuItem(QStringLiteral("MenuItemCheck"))->setVisible(options & OptionCheckBoxes);
  Refresh();
}

void TFramePinEdit::Refresh() {
  if (!FPool) return;
  Fill();
}

// Refills the list when the pool's stamp differs from the one last seen, and returns whether it
// did. Fill rebuilds the items with all boxes ticked and nothing selected, so ticks and selection
// are carried over by pin name. With pins a, b, c and b unticked, a pin d added by a script comes
// in ticked while b stays unticked.
bool TFramePinEdit::RefreshIfChanged() {
  if (!FPool || !TSignature::Update(FPool->Stamp(), FSeen)) return false;
  QSet<QString> unchecked;
  QString selected;
  for (int row = 0; row < FListView->topLevelItemCount(); ++row) {
    const QTreeWidgetItem* item = FListView->topLevelItem(row);
    if ((FOptions & OptionCheckBoxes) && item->checkState(0) != Qt::Checked) unchecked.insert(item->text(0));
    // Only the first selected row is remembered, so a multiple selection shrinks to one pin after
    // a change from elsewhere.
    if (item->isSelected() && selected.isEmpty()) selected = item->text(0);
  }
  const bool modified = FModified;
  Fill();
  {
    // Restoring ticks must not look like clicks of the user, hence the blocked signals and the
    // explicit UpdateControls afterwards.
    const QSignalBlocker blocker(FListView);
    for (int row = 0; row < FListView->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = FListView->topLevelItem(row);
      if (unchecked.contains(item->text(0))) item->setCheckState(0, Qt::Unchecked);
      if (!selected.isEmpty() && item->text(0) == selected) {
        item->setSelected(true);
        FListView->setCurrentItem(item);
      }
    }
  }
  // A change made elsewhere is no modification by this list, so the flag keeps the value it had
  // before the refill.
  FModified = modified;
  UpdateControls();
  return true;
}

void TFramePinEdit::Fill() {
  // Takes the present stamp as seen before reading the pins, so the timer does not refill the list
  // again for a change that is shown here already.
  TSignature::Update(FPool->Stamp(), FSeen);
  // Clearing and filling would otherwise send selection and item signals for half-built rows. The
  // guard lasts to the end of the method, which is why UpdateControls is called directly.
  const QSignalBlocker blocker(FListView);
  TTreePinList list(FListView);
  FPool->FillListView(list);
  for (int row = 0; row < FListView->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = FListView->topLevelItem(row);
    // The mask keeps the nine type bits and drops any higher bits of the word.
    if (TPin* pin = FPool->GetPin(row)) item->setIcon(0, TypeIcon(pin->TypeRestraints().GetWord() & 511));
    if (FOptions & OptionCheckBoxes) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, Qt::Checked);
    }
  }
  // Names stay readable beside the check box and the type picture.
  FListView->resizeColumnToContents(0);
  if (FListView->columnWidth(0) < 80) FListView->setColumnWidth(0, 80);
  UpdateControls();
}

// Searches the submenus as well, because findChild descends through all children. An unknown name
// gives null, and the callers use the result without a test.
QAction* TFramePinEdit::MenuItem(const QString& name) const { return FPopupMenu->findChild<QAction*>(name); }

void TFramePinEdit::SetLocked(bool locked) {
  FLocked = locked;
  UpdateControls();
}

// Returns false for a row outside the list, and also for rows without a check box, whose state
// reads as unchecked.
bool TFramePinEdit::IsChecked(int row) const {
  if (row < 0 || row >= FListView->topLevelItemCount()) return false;
  return FListView->topLevelItem(row)->checkState(0) == Qt::Checked;
}

QList<int> TFramePinEdit::SelectedRows() const {
  QList<int> rows;
  for (int row = 0; row < FListView->topLevelItemCount(); ++row)
    if (FListView->topLevelItem(row)->isSelected()) rows.append(row);
  return rows;
}

int TFramePinEdit::GetSelectedIndex() const {
  const QList<int> rows = SelectedRows();
  return rows.isEmpty() ? -1 : rows.first();
}

// Makes this the only selected row; a row outside the list, such as -1, just clears the selection.
void TFramePinEdit::SelectRow(int row) {
  FListView->clearSelection();
  if (row < 0 || row >= FListView->topLevelItemCount()) return;
  QTreeWidgetItem* item = FListView->topLevelItem(row);
  item->setSelected(true);
  FListView->setCurrentItem(item);
}

// Of several selected pins this is the topmost. Without a selection the index passed on is -1, so
// callers test the result for null before using it.
TPin* TFramePinEdit::SelectedPin() const { return FPool ? FPool->GetPin(GetSelectedIndex()) : nullptr; }

// Walks up the parents to the nearest block window, which is told of added, deleted and changed
// pins. The result is null when the frame stands in some other window.
TFormBase* TFramePinEdit::OwnerWindow() const {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* form = qobject_cast<TFormBase*>(w)) return form;
  return nullptr;
}

// The pin dialogs stand over the block window that shows the list, so that closing one
// gives that window the focus back instead of raising the main window over it; they
// belong to a window that stays (a block window is closed and freed with its block,
// also while a dialog of it is open).
QWidget* TFramePinEdit::DialogOwner() const { return ::DialogOwner(this); }

// Runs a dialog and reports Rejected when this frame was destroyed while it was open. Callers
// return at once on anything but Accepted, and so touch no member of a frame that is gone.
int TFramePinEdit::ExecDialog(QDialog& dialog) {
  StandOver(dialog, window());
  // The list goes with its block window, which may be closed and freed meanwhile.
  const QPointer<TFramePinEdit> alive(this);
  const int result = ExecModal(dialog);
  return alive ? result : int(QDialog::Rejected);
}

// Editing needs exactly one selected row and deleting at least one; the lock disables all three.
// The menu items copy the state of the buttons, so the two cannot differ.
void TFramePinEdit::UpdateControls() {
  const int selected = int(SelectedRows().size());
  FButtonAdd->setEnabled(!FLocked);
  FButtonEdit->setEnabled(selected == 1 && !FLocked);
  FButtonDelete->setEnabled(selected > 0 && !FLocked);
  MenuItem(QStringLiteral("MenuItemAdd"))->setEnabled(FButtonAdd->isEnabled());
  MenuItem(QStringLiteral("MenuItemEdit"))->setEnabled(FButtonEdit->isEnabled());
  MenuItem(QStringLiteral("MenuItemDelete"))->setEnabled(FButtonDelete->isEnabled());
}

// Brings the menu up to date just before it opens. With several rows selected, the ticks of the
// type items show the topmost pin.
void TFramePinEdit::UpdatePopupMenu() {
  UpdateControls();
  const QList<int> rows = SelectedRows();
  const int count = FListView->topLevelItemCount();
  const bool one = rows.size() == 1;
  MenuItem(QStringLiteral("MenuItemMove"))->setEnabled(one && count >= 2 && !FLocked);
  // Up needs a row above and Down a row below: in a list of three, row 0 can only go down and row
  // 2 only up.
  MenuItem(QStringLiteral("MenuItemUp"))->setEnabled(one && rows.first() > 0);
  MenuItem(QStringLiteral("MenuItemDown"))->setEnabled(one && rows.first() < count - 1);
  const TPin* pin = SelectedPin();
  MenuItem(QStringLiteral("MenuItemTypes"))->setEnabled(pin && !FLocked);
  const int level = FormServices::Host().UserLevel();
  for (int bit = 0; bit < TypeRestrainsCount; ++bit) {
    QAction* type = MenuItem(QStringLiteral("MenuItemType%1").arg(bit));
    type->setChecked(pin && (pin->TypeRestraints().GetWord() >> bit) & 1);
    bool enabled = !(FOptions & OptionFixedTypes) && (FEnabledTypes >> bit) & 1;
    // The items for lightuserdata (bit 2) and userdata (bit 7) need a user level above 1, so they
    // stay disabled with the headless host, whose level is 1.
    if (bit == 2 || bit == 7) enabled = enabled && level > 1;
    type->setEnabled(enabled);
  }
  MenuItem(QStringLiteral("MenuItemTypeDialog"))->setEnabled(!(FOptions & OptionFixedTypes));
  MenuItem(QStringLiteral("MenuItemAppearance"))->setEnabled(!(FOptions & OptionNoAppearance) && pin && !FLocked);
}

// Common end of the edits that add or alter pins: refills the list, sets the modified flag and
// touches the stamps above the pool, so that whoever watches those notices the change.
void TFramePinEdit::Changed() {
  Refresh();
  FModified = true;
  if (FPool) FPool->Stamp().TouchParents();
}

// Adds one pin through the configuration dialog, or several at once from a count and a name. The
// block window hears of each pin after it is in the pool, and the list is refilled once at the
// end.
void TFramePinEdit::Add(bool multiple) {
  if (!FPool || FLocked) return;
  try {
    const int rows = FPool->Count();
    if (!multiple) {
      const std::string name = FKind == TPin::KindOutput ? DefaultOutputPinName(rows) : DefaultInputPinName(rows);
      // The pin stays with the unique_ptr while the dialog is open, so cancelling or an error
      // frees it. It is released only when it goes to the pool.
      std::unique_ptr<TPin> pin(TPin::Create(name, std::string(), std::uint8_t(FKind)));
      pin->TypeRestraints().SetWord(FNewPinTypes);
      TDialogPinConfig dialog(DialogOwner(), pin.get(), FPool);
      if (ExecDialog(dialog) != QDialog::Accepted) return;
      TPin* added = pin.release();
      FPool->Add(added);
      if (TFormBase* form = OwnerWindow()) form->PinAdded(added);
      Changed();
      return;
    }
    // Several at once: a count and a name proposal.
    QDialog query(DialogOwner());
    query.setObjectName(QStringLiteral("InputQuery"));
    query.setWindowTitle(windowTitle() + QLatin1Char(' ') + QString::fromUtf8(TPin::KindName(FKind)));
    auto* form = new QFormLayout(&query);
    auto* count = new QLineEdit(QStringLiteral("1"), &query);
    count->setObjectName(QStringLiteral("Count"));
    auto* proposal = new QLineEdit(&query);
    proposal->setObjectName(QStringLiteral("Proposal"));
    form->addRow(QStringLiteral("Count"), count);
    form->addRow(QStringLiteral("Proposal"), proposal);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &query);
    connect(buttons, &QDialogButtonBox::accepted, &query, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &query, &QDialog::reject);
    form->addRow(buttons);
    if (ExecDialog(query) != QDialog::Accepted) return;
    // Text that is not a number converts to 0, which adds nothing.
    const int n = count->text().trimmed().toInt();
    if (n == 0) return;
    const std::string wish = proposal->text().toStdString();
    // A proposed name goes through the name pool's AddUnique for every pin, so the pins can
    // differ. Without a proposal the default names count on from the present size: with 3 pins and
    // a count of 2 they are made for the indexes 3 and 4.
    for (int j = 0; j < n; ++j) {
      std::string name;
      if (!wish.empty())
        name = GetNamePool().AddUnique(wish);
      else
        name = FKind == TPin::KindOutput ? DefaultOutputPinName(rows + j) : DefaultInputPinName(rows + j);
      TPin* pin = TPin::Create(name, std::string(), std::uint8_t(FKind));
      pin->TypeRestraints().SetWord(FNewPinTypes);
      FPool->Add(pin);
      if (TFormBase* owner = OwnerWindow()) owner->PinAdded(pin);
    }
    Changed();
  } catch (const TError& e) {
    TError::Show(e);
  }
}

void TFramePinEdit::Edit() {
  TPin* pin = SelectedPin();
  if (!pin || FLocked) return;
  try {
    TDialogPinConfig dialog(DialogOwner(), pin, FPool);
    if (ExecDialog(dialog) != QDialog::Accepted) return;
    Changed();
  } catch (const TError& e) {
    TError::Show(e);
  }
}

// Opens the dialog for a pin known by its id rather than by the selection. An id that is not in
// this pool is ignored, so a caller may try the input list and the output list in turn.
void TFramePinEdit::EditPin(const TUUID& uuid) {
  if (!FPool) return;
  TPin* pin = FPool->FindByUUID(uuid);
  if (!pin) return;
  SelectRow(FPool->IndexOf(pin));
  TDialogPinConfig dialog(DialogOwner(), pin, FPool);
  ExecDialog(dialog);
}

void TFramePinEdit::Delete() {
  if (!FPool || FLocked) return;
  const QList<int> rows = SelectedRows();
  if (rows.isEmpty()) return;
  const int old = rows.first();
  TFormBase* form = OwnerWindow();
  // Works from the bottom up, since each deletion shifts the rows below it. Deleting rows 1 and 3
  // upwards removes 3 first and leaves 1 where it was. The window is told while the pin is still
  // in the pool.
  for (int i = int(rows.size()) - 1; i >= 0; --i) {
    if (form) form->PinDeleted(FPool->GetPin(rows[i]));
    FPool->Delete(rows[i]);
  }
  Refresh();
  const int count = FListView->topLevelItemCount();
  // Selects the row that moved into the first gap, or the last row when the end was deleted:
  // removing row 4 of 5 gives min(4, 3) = 3.
  SelectRow(count == 0 ? -1 : std::min(old, count - 1));
  FModified = true;
}

void TFramePinEdit::MoveSelected(int step) {
  const QList<int> rows = SelectedRows();
  if (!FPool || FLocked || rows.size() != 1) return;
  const int to = rows.first() + step;
  // Moving beyond either end does nothing; there is no wrap-around.
  if (to < 0 || to >= FPool->Count()) return;
  FPool->Move(rows.first(), to);
  Refresh();
  SelectRow(to);
}

// Moves the first selected pin to the given row and selects it there. The list allows multiple
// selection, but only one pin moves.
void TFramePinEdit::DropPinAt(int row) {
  const QList<int> rows = SelectedRows();
  if (!FPool || FLocked || rows.isEmpty()) return;
  // A drop below the last row arrives as -1 and means the end: with 5 pins the target is index 4.
  const int to = row < 0 || row >= FPool->Count() ? FPool->Count() - 1 : row;
  if (to != rows.first()) FPool->Move(rows.first(), to);
  Refresh();
  SelectRow(to);
}

// Makes a pin from each identifier in a comma-separated piece of code and returns how many were
// added. Pieces are trimmed first and those that are no identifier are skipped, so "a, b + c, d"
// adds a and d.
int TFramePinEdit::DropCodeSelection(const std::string& selection) {
  if (!FPool || FLocked) return 0;
  int added = 0;
  std::size_t start = 0;
  // The last piece has no comma and ends at the size of the text; start then becomes size + 1,
  // which ends the loop. An empty text passes through once.
  while (start <= selection.size()) {
    std::size_t end = selection.find(',', start);
    if (end == std::string::npos) end = selection.size();
    std::string piece = selection.substr(start, end - start);
    const auto first = piece.find_first_not_of(" \t\r\n\f\v");
    const auto last = piece.find_last_not_of(" \t\r\n\f\v");
    piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
    if (IsIdentifier(piece)) {
      TPin* pin = TPin::Create(piece, std::string(), std::uint8_t(FKind));
      pin->TypeRestraints().SetWord(TPin::NewPinTypeRestraints);
      FPool->Add(pin);
      ++added;
    }
    start = end + 1;
  }
  if (added > 0) Changed();
  return added;
}

// Finds the code editor from which a drag came, or null when the frame is locked, the drag is the
// list's own, or the editor has no selected text. The source is null for a drag from another
// program.
QsciScintilla* TFramePinEdit::CodeDropSource(QObject* source) const {
  if (FLocked || !source || source == FListView) return nullptr;
  // The drag may start in a child of the editor, such as its viewport, so the search climbs the
  // parents until it meets an editor or the frame that holds one.
  for (QObject* o = source; o; o = o->parent()) {
    QsciScintilla* editor = qobject_cast<QsciScintilla*>(o);
    if (!editor)
      if (auto* frame = qobject_cast<TFrameAdvMemo*>(o)) editor = frame->MemoEdit();
    if (editor) return editor->hasSelectedText() ? editor : nullptr;
  }
  return nullptr;
}

// Takes over drops on the list so that they change the pool instead of the view's items. Returning
// true keeps the event from the view.
bool TFramePinEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FListView->viewport() && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
    auto* drag = static_cast<QDragMoveEvent*>(event);
    // Drags of the list itself pass on to the view, which handles them as usual; only drags from
    // other widgets are decided here.
    if (drag->source() && drag->source() != FListView) {
      if (CodeDropSource(drag->source())) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->ignore();
      }
      return true;
    }
  }
  if (watched == FListView->viewport() && event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    if (QsciScintilla* editor = CodeDropSource(drop->source())) {
      DropCodeSelection(editor->selectedText().toStdString());
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
    } else if (drop->source() == FListView) {
      // Empty space below the rows has no item, which becomes -1 and so the end of the list.
      QTreeWidgetItem* target = FListView->itemAt(drop->position().toPoint());
      DropPinAt(target ? FListView->indexOfTopLevelItem(target) : -1);
      // Not a move for the view: the list is refilled from the pool instead.
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
    } else {
      drop->ignore();
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Sets the types of all selected pins from one menu item. A plain click leaves only the clicked
// type; with toggleOnly the type is switched within the present set.
void TFramePinEdit::TypeItemClick(int bit, bool toggleOnly) {
  TPin* pin = SelectedPin();
  if (!pin || FLocked || (FOptions & OptionFixedTypes)) return;
  // The starting word is that of the topmost pin and the result goes to every selected one. With
  // number and string set (8 + 16 = 24), a click on number gives 0 ^ 8 = 8, and with Shift 24 ^ 8
  // = 16.
  std::uint32_t word = toggleOnly ? pin->TypeRestraints().GetWord() : 0;
  word ^= 1u << bit;
  const QList<int> rows = SelectedRows();
  for (int row : rows) FPool->GetPin(row)->TypeRestraints().SetWord(word);
  FModified = true;
  Refresh();
  // The refill made new items, so the selection is set again by row. The rows still fit because
  // changing types does not reorder the pool.
  for (int row : rows) FListView->topLevelItem(row)->setSelected(true);
}

void TFramePinEdit::TypeDialog() {
  TPin* pin = SelectedPin();
  if (!pin || FLocked || (FOptions & OptionFixedTypes)) return;
  // The dialog works on a copy of the topmost pin's types, so cancelling leaves the pins alone;
  // accepting gives the same word to every selected pin.
  TFlags types(pin->TypeRestraints().GetWord());
  TDialogTypeRestrains dialog(DialogOwner(), &types);
  if (ExecDialog(dialog) != QDialog::Accepted) return;
  const QList<int> rows = SelectedRows();
  for (int row : rows) FPool->GetPin(row)->TypeRestraints().SetWord(types.GetWord());
  FModified = true;
  Refresh();
  for (int row : rows) FListView->topLevelItem(row)->setSelected(true);
}

void TFramePinEdit::Appearance() {
  TPin* pin = SelectedPin();
  if (!pin || FLocked || (FOptions & OptionNoAppearance)) return;
  // Edited as a copy and written back only on acceptance. The stamp and the block window are then
  // told, since the rows show nothing of the appearance and need no refill.
  TPin::TAppearance appearance = pin->Appearance();
  TDialogPinAppearance dialog(DialogOwner(), &appearance, FKind);
  if (ExecDialog(dialog) != QDialog::Accepted) return;
  pin->Appearance() = appearance;
  pin->Stamp().TouchParents();
  if (TFormBase* form = OwnerWindow()) form->PinChanged(pin);
  FModified = true;
}

// Mode 0 ticks all rows, 1 unticks them and 2 inverts each. Signals are not blocked here, so a box
// that changes sets the modified flag through itemChanged.
void TFramePinEdit::CheckAll(int mode) {
  for (int row = 0; row < FListView->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = FListView->topLevelItem(row);
    const bool checked = mode == 0 ? true : mode == 1 ? false : item->checkState(0) != Qt::Checked;
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  }
}

// Builds the tool tip for the topmost selected pin; it is empty without a selection. A constant is
// named only when the pin has no external wire.
QString TFramePinEdit::InfoTip() const {
  const TPin* pin = SelectedPin();
  if (!pin) return {};
  QString kind = QString::fromUtf8(TPin::KindName(FKind));
  if (!kind.isEmpty()) kind[0] = kind[0].toUpper();
  QString tip = kind + QStringLiteral("Pin '") + QString::fromStdString(pin->GetName()) + QLatin1Char('\'');
  if (pin->HasSignal(TPin::SlotInner))
    tip += QStringLiteral("\nInternal wire name is '") + QString::fromStdString(pin->GetSignal(TPin::SlotInner)) +
           QLatin1Char('\'');
  if (pin->HasSignal(TPin::SlotSignal))
    tip += QStringLiteral("\nExternal wire name is '") + QString::fromStdString(pin->GetSignal(TPin::SlotSignal)) +
           QLatin1Char('\'');
  else if (pin->HasSignal(TPin::SlotDefault))
    tip += QStringLiteral("\nConstant '") + QString::fromStdString(pin->GetSignal(TPin::SlotDefault)) +
           QLatin1Char('\'');
  tip += QStringLiteral("\nType restrains:");
  for (int bit = 0; bit < TypeRestrainsCount; ++bit)
    if ((pin->TypeRestraints().GetWord() >> bit) & 1) tip += QStringLiteral("\n  ") + TypeRestrainsName[bit];
  return tip;
}

// ---------------------------------------------------------------------------------------
// Published properties

bool TFramePinEdit::IsCellAddressed() const {
  // FX counts from the first column after Name and Signal, so FX = 0 means list column 2. With the
  // two fixed columns alone no cell is addressed, and SetColCount has to add columns first.
  return FX >= 0 && FY >= 0 && FY < FListView->topLevelItemCount() && 2 + FX < FListView->columnCount();
}

QString TFramePinEdit::GetCell() const {
  return IsCellAddressed() ? FListView->topLevelItem(FY)->text(2 + FX) : QString();
}

void TFramePinEdit::SetCell(const QString& text) {
  if (IsCellAddressed()) FListView->topLevelItem(FY)->setText(2 + FX, text);
}

int TFramePinEdit::GetColCount() const { return FListView->columnCount() - 2; }

// Sets the number of extra columns; a negative count is taken as 0. The labels are collected
// before the column count changes, because shrinking drops header texts. Columns that existed keep
// their label and new ones get an empty one.
void TFramePinEdit::SetColCount(int count) {
  count = std::max(count, 0);
  QStringList labels{QStringLiteral("Name"), QStringLiteral("Signal")};
  for (int i = 0; i < count; ++i)
    labels.append(i + 2 < FListView->columnCount() ? FListView->headerItem()->text(i + 2) : QString());
  FListView->setColumnCount(2 + count);
  FListView->setHeaderLabels(labels);
}

int TFramePinEdit::GetRowCount() const { return FListView->topLevelItemCount(); }

// FX only has to be non-negative here, as the name always comes from column 0; a row outside the
// list gives an empty text.
QString TFramePinEdit::GetPinName() const {
  if (FX < 0 || FY < 0 || FY >= FListView->topLevelItemCount()) return {};
  return FListView->topLevelItem(FY)->text(0);
}

// Gives 0 when no pin is addressed, which cannot be told from a pin whose word is 0.
int TFramePinEdit::GetPinTypeRestrains() const {
  if (!FPool || FX < 0 || FY < 0 || FY >= FPool->Count()) return 0;
  return int(FPool->GetPin(FY)->TypeRestraints().GetWord());
}

void TFramePinEdit::SetPinTypeRestrains(int types) {
  if (!FPool || FX < 0 || FY < 0 || FY >= FPool->Count()) return;
  FPool->GetPin(FY)->TypeRestraints().SetWord(std::uint32_t(types));
  // Redraws just this row's picture, so selection and ticks survive where a refill would lose
  // them.
  FListView->topLevelItem(FY)->setIcon(0, TypeIcon(std::uint32_t(types) & 511));
}

// The whole pool in its saved text form, not just the rows' texts; empty before Init.
QString TFramePinEdit::GetContent() const {
  if (!FPool) return {};
  TSaver saver;
  FPool->Save(saver, nullptr);
  return QString::fromStdString(saver.Text());
}

// Builds one splitter column with a titled, checkable group box around a new pin list. The panel
// and the frame come back through the references and the column as the result. All of them belong
// to the splitter through their parents, and the frame still needs Init to get its pool.
QWidget* AddPinEditColumn(QSplitter* splitter, QGroupBox*& panel, TFramePinEdit*& frame, const char* caption,
                          const char* name) {
  auto* column = new QWidget(splitter);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  panel = new QGroupBox(QString::fromUtf8(caption), column);
  panel->setObjectName(QString::fromUtf8(name));
  // Unticking the title of a checkable group box disables what is inside, here the whole pin list.
  panel->setCheckable(true);
  (new QVBoxLayout(panel))->addWidget(frame = new TFramePinEdit(panel));
  columnLayout->addWidget(panel, 1);
  columnLayout->addStretch(0);
  return column;
}
