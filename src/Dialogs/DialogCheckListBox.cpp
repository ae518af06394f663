// The check-list dialog.
#include "Dialogs/DialogCheckListBox.h"

#include <QStyle>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The list's columns: items run down a column and wrap into the next. A column is a
// quarter of the list, or as wide as the longest text where that is wider, so that no
// text is cut while the list has room.
class TCheckList final : public QListWidget {
public:
  explicit TCheckList(QWidget* parent) : QListWidget(parent) {
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    // Adjust lays the items out again whenever the view changes size; the default mode would keep
    // the first arrangement of columns.
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
  }
  // Derives one cell size for the whole list from the viewport and the longest text, so it must
  // run again after either changes: AddItem and resizeEvent both call it.
  void UpdateGrid() {
    int widest = 0;
    for (int i = 0; i < count(); ++i) widest = std::max(widest, fontMetrics().horizontalAdvance(item(i)->text()));
    // The check box and the gaps beside the text.
    const int check = style()->pixelMetric(QStyle::PM_IndicatorWidth) + 20;
    // With a viewport 560 wide, an indicator of 13 and a longest text of 100, the quarter (140)
    // beats 100 + 33 = 133 and four columns fit. A longest text of 180 needs 213, which leaves
    // room for two columns.
    const int width = std::max({viewport()->width() / 4, widest + check, 8});
    setGridSize(QSize(width, fontMetrics().height() + 6));
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QListWidget::resizeEvent(event);
    UpdateGrid();
  }
};

}  // namespace

TDialogCheckListBox::TDialogCheckListBox(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogCheckListBox"));
  setWindowTitle(QStringLiteral("Check List"));
  auto* layout = new QVBoxLayout(this);
  FCheckListBox = new TCheckList(this);
  FCheckListBox->setObjectName(QStringLiteral("CheckListBox"));
  layout->addWidget(FCheckListBox, 1);

  // Creates a button, names it so that Button() can find it, and wires it to a member function of
  // this dialog. Auto-default is off so that a focused "All" or "Cancel" does not take Enter away
  // from "Ok".
  auto button = [this](QHBoxLayout* bar, const char* caption, const char* name, void (TDialogCheckListBox::*handler)()) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QString::fromUtf8(name));
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, handler);
    bar->addWidget(b);
    return b;
  };
  auto* tools = new QHBoxLayout;
  button(tools, "All", "ButtonAll", &TDialogCheckListBox::ButtonAllClick);
  button(tools, "None", "ButtonNone", &TDialogCheckListBox::ButtonNoneClick);
  button(tools, "Inverse", "ButtonInverse", &TDialogCheckListBox::ButtonInverseClick);
  tools->addStretch(1);
  layout->addLayout(tools);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  button(bottom, "Ok", "ButtonOk", &TDialogCheckListBox::ButtonOkClick)->setDefault(true);
  button(bottom, "Cancel", "ButtonCancel", &TDialogCheckListBox::ButtonCancelClick);
  layout->addLayout(bottom);
  resize(560, 320);
}

void TDialogCheckListBox::AddItem(const QString& text, bool checked) {
  // Passing the list as parent both appends the item and makes the list its owner.
  auto* item = new QListWidgetItem(text, FCheckListBox);
  item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
  // A text longer than the list is wide shows in full as the item's tip.
  item->setToolTip(text);
  // The check state must be set even for an unticked item: Qt draws no box for an item that has no
  // state at all.
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  // The cast holds because the constructor always creates a TCheckList. The new text may be the
  // widest so far, so the grid is measured again.
  static_cast<TCheckList*>(FCheckListBox)->UpdateGrid();
}

int TDialogCheckListBox::Count() const { return FCheckListBox->count(); }

// An index outside the list gives a null item, which reads as an empty text here and as unticked
// in Checked; SetChecked ignores it.
QString TDialogCheckListBox::Item(int index) const {
  const QListWidgetItem* item = FCheckListBox->item(index);
  return item ? item->text() : QString();
}

bool TDialogCheckListBox::Checked(int index) const {
  const QListWidgetItem* item = FCheckListBox->item(index);
  return item && item->checkState() == Qt::Checked;
}

void TDialogCheckListBox::SetChecked(int index, bool checked) {
  if (QListWidgetItem* item = FCheckListBox->item(index)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

QStringList TDialogCheckListBox::CheckedItems() const {
  QStringList items;
  for (int i = 0; i < Count(); ++i)
    if (Checked(i)) items << Item(i);
  return items;
}

void TDialogCheckListBox::ButtonAllClick() {
  for (int i = 0; i < Count(); ++i) SetChecked(i, true);
}

void TDialogCheckListBox::ButtonNoneClick() {
  for (int i = 0; i < Count(); ++i) SetChecked(i, false);
}

void TDialogCheckListBox::ButtonInverseClick() {
  for (int i = 0; i < Count(); ++i) SetChecked(i, !Checked(i));
}

// Neither Ok nor Cancel touches the ticks. After Cancel the list still holds what the user
// changed, so a caller must test the dialog's result before it uses CheckedItems.
void TDialogCheckListBox::ButtonOkClick() { accept(); }

void TDialogCheckListBox::ButtonCancelClick() { reject(); }

// Searches by the object name given in the constructor, such as "ButtonAll", not by the caption;
// an unknown name gives null.
QPushButton* TDialogCheckListBox::Button(const QString& name) const { return findChild<QPushButton*>(name); }
