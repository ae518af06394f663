/*
 * Shows four coloured panels with a radio button each and keeps the choice in FChosen, which
 * starts at the licence's level. A click goes through RadioButtonClick, which updates the choice,
 * redraws the buttons and calls the preview. The licence itself is not written until done runs,
 * which stores the level once and then calls the second callback.
 */
#include "Dialogs/DialogUserLevel.h"

#include "Model/Licence.h"
#include "Base/ModalAnswerer.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace {

struct TLevelPanel {
  const char* Caption;
  int Red, Green, Blue;
  const char* Text;
};

// The order matters: entry i belongs to level i + 1 and is placed at row i / 2, column i % 2.
const TLevelPanel Panels[4] = {
    {"Starter", 156, 93, 166, "<br><ol><li>Unlimted count of blocks and subsystems</ol>"},
    {"Basic", 90, 161, 91,
     "<br><ul><li>Generate code and transfer to target systems<li>Tinkerforge support, incl. brick browser"
     "<li>Model data browser<li>IP Pool dialog</ul>"},
    {"Professional", 153, 79, 45,
     "<br><ul><li>Model information panel<li>Generic block editor<li>Wizards like Pattern, GUI, Mini draw, "
     "Avatar,...</ul>"},
    {"Enterprise", 159, 136, 172, "<br><ul><li>Top level blocks and subsystems<li>\"UML\" model view</ul>"},
};

}  // namespace

TDialogUserLevel::TDialogUserLevel(QWidget* owner, TLicence& licence, TApplyLevel preview, TApplyLevel applyStored)
    : QDialog(owner), FLicence(licence), FPreview(std::move(preview)), FApplyStored(std::move(applyStored)),
      FChosen(licence.GetLevel()), FButtonClose(new QPushButton(QStringLiteral("&Apply"), this)) {
  setObjectName(QStringLiteral("DialogUserLevel"));
  setWindowTitle(QStringLiteral("Select user level"));
  resize(766, 400);
  auto* column = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  grid->setSpacing(8);
  for (int i = 0; i < 4; ++i) {
    const TLevelPanel& p = Panels[i];
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
    // A plain child widget does not paint its own background by default; without this the panel
    // colour would not show.
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, QColor(p.Red, p.Green, p.Blue));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::ButtonText, Qt::white);
    panel->setPalette(palette);
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(20, 20, 20, 20);
    auto* radio = new QRadioButton(QString::fromLatin1(p.Caption), panel);
    radio->setObjectName(QStringLiteral("HTMLRadioButton%1").arg(i + 1));
    QFont bold = radio->font();
    bold.setBold(true);
    radio->setFont(bold);
    radio->setAutoExclusive(false);  // the dialog sets the buttons itself; a level above 4 selects none
    // A fresh constant per pass, captured by value, so each button keeps its own level.
    const int level = i + 1;
    connect(radio, &QRadioButton::clicked, this, [this, level] { RadioButtonClick(level); });
    auto* label = new QLabel(QString::fromLatin1(p.Text), panel);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    inner->addWidget(radio);
    inner->addWidget(label, 1);
    FButtons[i] = radio;
    grid->addWidget(panel, i / 2, i % 2);
  }
  column->addLayout(grid, 1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  FButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  FButtonClose->setDefault(true);
  row->addWidget(FButtonClose);
  column->addLayout(row);
  connect(FButtonClose, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
  SetRadioButtons();
}

QRadioButton* TDialogUserLevel::LevelButton(int level) const {
  return level >= 1 && level <= 4 ? FButtons[level - 1] : nullptr;
}

void TDialogUserLevel::SetRadioButtons() {
  FUpdating = true;
  // Levels below 2 select the first button, 3 selects the third, and 9 matches none. FChosen
  // itself stays as it is.
  const int selected = FChosen < 2 ? 1 : FChosen;
  for (int i = 0; i < 4; ++i) FButtons[i]->setChecked(selected == i + 1);
  FUpdating = false;
}

void TDialogUserLevel::RadioButtonClick(int level) {
  // While SetRadioButtons sets the buttons, nothing may count as a user's choice.
  if (FUpdating) return;
  FChosen = level;
  // With auto-exclusion off, a click on the selected button would uncheck it; this checks it again
  // and clears the others before the preview runs.
  SetRadioButtons();
  if (FPreview) FPreview(level);
}

void TDialogUserLevel::done(int result) {
  // "&Apply", Escape (it is the cancel button too) and the window frame all end here.
  if (!FStored) {
    // Set first, so that a further call of done neither stores nor applies the level again.
    FStored = true;
    FLicence.SetLevel(FChosen == 0 ? TLicence::LevelStarter : FChosen);
    if (FApplyStored) FApplyStored(FLicence.GetLevel());
  }
  // The incoming result is dropped: there is no cancelled outcome, even for Escape.
  QDialog::done(QDialog::Accepted);
}

int ShowUserLevelDialog(QWidget* owner, TLicence& licence, TDialogUserLevel::TApplyLevel preview,
                        TDialogUserLevel::TApplyLevel applyStored) {
  auto dialog = std::make_unique<TDialogUserLevel>(owner, licence, std::move(preview), std::move(applyStored));
  ExecModal(*dialog);
  // The level is read from the licence because the dialog's result is the same for each way of
  // closing.
  return licence.GetLevel();
}
