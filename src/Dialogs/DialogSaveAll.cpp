/*
 * Asks which unsaved items to save and hands the answer back as flags. AskSaveAll fills a dialog
 * on the stack, runs it modally and, once accepted, reads the ticks by row number, so the rows
 * have to stay in the order of the entries. The dialog holds no answer besides the ticks in the
 * list itself. A style set on the list alone moves the tick of an entry with several lines up to
 * its first line.
 */
#include "Dialogs/DialogSaveAll.h"

#include "Base/ModalAnswerer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

namespace {

// The list's style: the tick of an entry of several lines (a level's entry with the names
// of its blocks below) stands beside its first line, as the tick is the entry's, and a
// click there takes it; the style otherwise is the program's.
class TFirstLineTickStyle : public QProxyStyle {
public:
  // Starts from the base style's rectangle and changes just its vertical centre, so the size and
  // the horizontal place stay those of the program's style.
  QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override {
    QRect rect = QProxyStyle::subElementRect(element, option, widget);
    const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    if (element != SE_ItemViewItemCheckIndicator || !item) return rect;
    // The item's text shows its lines one below the other, centred in the item.
    const int lines = int(item->text.count(QChar::LineSeparator) + item->text.count(QLatin1Char('\n'))) + 1;
    if (lines < 2) return rect;
    // In a centred text of n lines the first line lies (n - 1) / 2 line spacings above the centre.
    // With 3 lines, a spacing of 16 and a centre at 50 this gives 50 - 2 * 16 / 2 = 34.
    const int firstLine = item->rect.center().y() - (lines - 1) * item->fontMetrics.lineSpacing() / 2;
    rect.moveCenter(QPoint(rect.center().x(), firstLine));
    return rect;
  }
};

}  // namespace

TDialogSaveAll::TDialogSaveAll(QWidget* owner)
    : QDialog(owner), FListView(new QListWidget(this)), FButtonAll(new QPushButton(QStringLiteral("All"), this)),
      FButtonNone(new QPushButton(QStringLiteral("None"), this)),
      FButtonInvert(new QPushButton(QStringLiteral("Invert"), this)),
      FButtonOk(new QPushButton(QStringLiteral("&Ok"), this)),
      FButtonCancel(new QPushButton(QStringLiteral("&Cancel"), this)) {
  setObjectName(QStringLiteral("DialogSaveAll"));
  setWindowTitle(QStringLiteral("Save"));
  resize(420, 320);
  auto* column = new QVBoxLayout(this);

  auto* top = new QHBoxLayout();
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion, nullptr, this).pixmap(32, 32));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(QStringLiteral("Unsaved items found. Please select the items to save. "), this);
  text->setWordWrap(true);
  top->addWidget(text, 1);
  column->addLayout(top);

  FListView->setObjectName(QStringLiteral("ListView"));
  FListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Made after the list, so that it goes after the list too.
  auto* style = new TFirstLineTickStyle;
  // setStyle does not take ownership; the parent link is what gets the style deleted with the
  // dialog.
  style->setParent(this);
  FListView->setStyle(style);
  column->addWidget(FListView, 1);

  auto* ticks = new QHBoxLayout();
  for (QPushButton* b : {FButtonAll, FButtonNone, FButtonInvert}) ticks->addWidget(b);
  ticks->addStretch(1);
  column->addLayout(ticks);

  auto* closing = new QHBoxLayout();
  closing->addStretch(1);
  FButtonOk->setDefault(true);
  closing->addWidget(FButtonOk);
  closing->addWidget(FButtonCancel);
  column->addLayout(closing);

  connect(FButtonAll, &QPushButton::clicked, this, [this] { SetAll(0); });
  connect(FButtonNone, &QPushButton::clicked, this, [this] { SetAll(1); });
  connect(FButtonInvert, &QPushButton::clicked, this, [this] { SetAll(2); });
  connect(FButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Clearing first lets Fill be called again without leftovers. The item's constructor appends it to
// the list, so row i holds entries[i].
void TDialogSaveAll::Fill(const QStringList& entries) {
  FListView->clear();
  for (const QString& entry : entries) {
    auto* item = new QListWidgetItem(entry, FListView);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
}

// item() gives null for an index outside the list, which counts as not ticked.
bool TDialogSaveAll::IsChecked(int index) const {
  const QListWidgetItem* item = FListView->item(index);
  return item && item->checkState() == Qt::Checked;
}

// Mode 0 ticks all, 1 unticks all and 2 inverts; the current state matters for mode 2 alone.
void TDialogSaveAll::SetAll(int mode) {
  for (int i = 0; i < FListView->count(); ++i) {
    QListWidgetItem* item = FListView->item(i);
    const bool on = mode == 0 || (mode == 2 && item->checkState() != Qt::Checked);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
}

bool AskSaveAll(QWidget* owner, const QStringList& entries, QList<bool>& ticked) {
  TDialogSaveAll dialog(owner);
  dialog.Fill(entries);
  if (ExecModal(dialog) != QDialog::Accepted) return false;
  // Cleared after the Cancel return, so that a cancelled question leaves the caller's list as it
  // was.
  ticked.clear();
  for (int i = 0; i < entries.size(); ++i) ticked.append(dialog.IsChecked(i));
  return true;
}
