/*
 * Lets the user choose the diagram's grid steps for position and size, each as a preset or as two
 * typed numbers. The four step fields hold the current choice: a preset click writes them and the
 * edits, while typing reads the edits into them and switches to the user entry. FBusy separates
 * the two directions, so text set by the code is not handled as typing. EditGrid fills the dialog
 * from the frame and, after Ok, packs the steps into one word if any of them changed.
 */
#include "Frames/Diagram/DialolgGrid.h"

#include "Frames/Diagram/FrameDiagram.h"
#include "Base/ModalAnswerer.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Steps by button index, parallel to Captions: "Off" is a step of 1, and 0 marks the user entry,
// which has no step of its own.
constexpr int Tags[6] = {1, 5, 25, 50, 100, 0};
constexpr int UserIndex = 5;

int Limit(int step) { return std::clamp(step, 1, 250); }

// The typed step limited to 1..250, or the previous step for a text that is no number.
int ReadStep(const QLineEdit* edit, int previous) {
  bool ok = false;
  // Read as 64 bits so that a number too large for int, such as 5000000000, is limited to 250 and
  // not refused. "0" gives 1.
  const qlonglong value = edit->text().trimmed().toLongLong(&ok);
  if (!ok) return previous;
  return int(std::clamp<qlonglong>(value, 1, 250));
}

}  // namespace

TDialolgGrid::TDialolgGrid(QWidget* owner, int positionX, int positionY, int sizeX, int sizeY)
    : QDialog(owner), FPositionX(positionX), FPositionY(positionY), FSizeX(sizeX), FSizeY(sizeY),
      FEditPositionX(new QLineEdit(this)), FEditPositionY(new QLineEdit(this)), FEditSizeWidth(new QLineEdit(this)),
      FEditSizeHeight(new QLineEdit(this)), FButtonOk(new QPushButton(QStringLiteral("&Ok"), this)),
      FButtonCancel(new QPushButton(QStringLiteral("&Cancel"), this)) {
  setObjectName(QStringLiteral("DialolgGrid"));
  setWindowTitle(QStringLiteral("Grid"));
  resize(506, 148);
  auto* column = new QVBoxLayout(this);

  // Builds one group box; the two calls below differ in the fields, names and member functions
  // they pass in.
  const auto group = [&](const QString& caption, const QString& prefix, QRadioButton** buttons, QLineEdit* first,
                         QLineEdit* second, const char* const names[2], auto click, auto change) {
    auto* box = new QGroupBox(caption, this);
    box->setObjectName(QStringLiteral("GroupBox") + caption);
    auto* row = new QHBoxLayout(box);
    static const char* const Captions[6] = {"Off", "5", "25", "50", "100", "User defined:"};
    for (int i = 0; i < 6; ++i) {
      auto* radio = new QRadioButton(QString::fromLatin1(Captions[i]), box);
      radio->setObjectName(prefix + (i == UserIndex ? QStringLiteral("User") : QString::number(Tags[i])));
      // The dialog sets the buttons itself: "User defined:" is checked exactly when no
      // preset is, which an exclusive group could not express.
      radio->setAutoExclusive(false);
      connect(radio, &QRadioButton::clicked, this, [this, i, click] { (this->*click)(i); });
      buttons[i] = radio;
      row->addWidget(radio);
    }
    for (QLineEdit* edit : {first, second}) {
      edit->setParent(box);
      edit->setMaximumWidth(50);
      connect(edit, &QLineEdit::textChanged, this, change);
    }
    first->setObjectName(QString::fromLatin1(names[0]));
    second->setObjectName(QString::fromLatin1(names[1]));
    row->addWidget(first);
    row->addWidget(new QLabel(QStringLiteral("x"), box));
    row->addWidget(second);
    row->addStretch(1);
    column->addWidget(box);
  };
  static const char* const PositionNames[2] = {"EditPositionX", "EditPositionY"};
  static const char* const SizeNames[2] = {"EditSizeWidth", "EditSizeHeight"};
  group(QStringLiteral("Position"), QStringLiteral("RadioButtonPosition"), FPosition, FEditPositionX, FEditPositionY,
        PositionNames, &TDialolgGrid::RadioButtonPositionClick, &TDialolgGrid::EditPositionXChange);
  group(QStringLiteral("Size"), QStringLiteral("RadioButtonSize"), FSize, FEditSizeWidth, FEditSizeHeight, SizeNames,
        &TDialolgGrid::RadioButtonSizeClick, &TDialolgGrid::EditSizeWidthChange);
  column->addStretch(1);

  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  FButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  FButtonOk->setDefault(true);
  FButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  bottom->addWidget(FButtonOk);
  bottom->addWidget(FButtonCancel);
  column->addLayout(bottom);
  // EditGrid accepts the result 1; Cancel gives 2 and Escape 0, and both leave the grid alone.
  connect(FButtonOk, &QPushButton::clicked, this, [this] { done(1); });
  connect(FButtonCancel, &QPushButton::clicked, this, [this] { done(2); });

  FPosition[0]->setChecked(true);
  FSize[0]->setChecked(true);
  Update();
}

// The constructor stores its arguments unchecked, so the limit is applied on the way out.
void TDialolgGrid::GetPosition(int& x, int& y) const {
  x = Limit(FPositionX);
  y = Limit(FPositionY);
}

void TDialolgGrid::GetSize(int& x, int& y) const {
  x = Limit(FSizeX);
  y = Limit(FSizeY);
}

// Equal steps select their preset: 25 x 25 checks "25", 30 x 30 matches none and checks the user
// entry, and anything below 2 counts as "Off". Steps that differ leave the presets as they are,
// and the user entry follows from them.
void TDialolgGrid::UpdateGroup(QRadioButton* const* buttons, int x, int y) {
  if (x == y) {
    buttons[0]->setChecked(x < 2);
    for (int i = 1; i < UserIndex; ++i) buttons[i]->setChecked(x == Tags[i]);
  }
  bool preset = false;
  for (int i = 0; i < UserIndex; ++i) preset = preset || buttons[i]->isChecked();
  buttons[UserIndex]->setChecked(!preset);
}

void TDialolgGrid::CheckOnly(QRadioButton* const* buttons, int index) {
  for (int i = 0; i < 6; ++i) buttons[i]->setChecked(i == index);
}

void TDialolgGrid::Update() {
  if (FBusy) return;
  FBusy = true;
  UpdateGroup(FPosition, FPositionX, FPositionY);
  UpdateGroup(FSize, FSizeX, FSizeY);
  FBusy = false;
}

// For the user entry the steps stay, and Update sets the buttons from them again: at 25 x 25 the
// "25" button is checked once more.
void TDialolgGrid::RadioButtonPositionClick(int index) {
  CheckOnly(FPosition, index);
  const int tag = Tags[index];
  if (tag != 0) {
    FPositionX = FPositionY = tag;
    // Without the flag the first setText would call EditPositionXChange, which would read the
    // second edit while it still holds its old text.
    FBusy = true;
    FEditPositionX->setText(QString::number(tag));
    FEditPositionY->setText(QString::number(tag));
    // Has to be cleared before Update, which returns at once while the flag is set.
    FBusy = false;
  }
  Update();
}

void TDialolgGrid::RadioButtonSizeClick(int index) {
  CheckOnly(FSize, index);
  const int tag = Tags[index];
  if (tag == 0) return;  // "User defined:" of the size group keeps what the user chose
  FSizeX = FSizeY = tag;
  FBusy = true;
  FEditSizeWidth->setText(QString::number(tag));
  FEditSizeHeight->setText(QString::number(tag));
  FBusy = false;
  Update();
}

// Serves both edits and reads both each time; an empty one keeps its previous step. Update is not
// called, so typing 25 x 25 stays on the user entry.
void TDialolgGrid::EditPositionXChange() {
  if (FBusy) return;
  CheckOnly(FPosition, UserIndex);
  FPositionX = ReadStep(FEditPositionX, FPositionX);
  FPositionY = ReadStep(FEditPositionY, FPositionY);
}

void TDialolgGrid::EditSizeWidthChange() {
  if (FBusy) return;
  CheckOnly(FSize, UserIndex);
  FSizeX = ReadStep(FEditSizeWidth, FSizeX);
  FSizeY = ReadStep(FEditSizeHeight, FSizeY);
}

bool EditGrid(TFrameDiagram& frame) {
  // The steps in use (a stored grid of 0 means steps of 1).
  TDialolgGrid dialog(&frame, frame.GridStep(0), frame.GridStep(1), frame.GridStep(2), frame.GridStep(3));
  if (ExecModal(dialog) != 1) return false;
  int px = 1, py = 1, sx = 1, sy = 1;
  // The limit of 250 lets each step fit its own byte of the word below: position 5 x 5 with size
  // 25 x 1 gives 0x05051901.
  dialog.GetPosition(px, py);
  dialog.GetSize(sx, sy);
  // Steps left as they were keep the stored grid word as it was.
  if (px != frame.GridStep(0) || py != frame.GridStep(1) || sx != frame.GridStep(2) || sy != frame.GridStep(3))
    frame.SetGrid((std::uint32_t(px) << 24) | (std::uint32_t(py) << 16) | (std::uint32_t(sx) << 8) |
                  std::uint32_t(sy));
  // True means that Ok was pressed, even if no step changed.
  return true;
}
