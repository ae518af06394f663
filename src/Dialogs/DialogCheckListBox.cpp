// The check-list dialog.
#include "Dialogs/DialogCheckListBox.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The list's four columns: items run down a column and wrap into the next.
class TCheckList final : public QListWidget {
public:
  explicit TCheckList(QWidget* parent) : QListWidget(parent) {
    setFlow(QListView::TopToBottom);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
  }

protected:
  void resizeEvent(QResizeEvent* event) override {
    QListWidget::resizeEvent(event);
    const int width = viewport()->width() / 4;
    setGridSize(QSize(width > 8 ? width : 8, fontMetrics().height() + 6));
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
  auto* item = new QListWidgetItem(text, FCheckListBox);
  item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
  // A column is a quarter of the list: a long text shows in full as the item's tip.
  item->setToolTip(text);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

int TDialogCheckListBox::Count() const { return FCheckListBox->count(); }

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

void TDialogCheckListBox::ButtonOkClick() { accept(); }

void TDialogCheckListBox::ButtonCancelClick() { reject(); }

QPushButton* TDialogCheckListBox::Button(const QString& name) const { return findChild<QPushButton*>(name); }
