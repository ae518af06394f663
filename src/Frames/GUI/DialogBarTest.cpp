/*
 * Fills a bar container with sample bars, one for each button click. The constructor stacks the
 * container above a fixed panel and builds the buttons from a table that ties each caption and
 * position to a member function. Each handler creates one bar with fixed sample values and hands
 * it to the container. The HTML handlers also draw a number from counters at file level, which
 * outlive the window, so a later window continues the numbering.
 */
#include "Frames/GUI/DialogBarTest.h"

#include "Frames/FrameBar.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <string>

namespace {

constexpr TColor ColorNone = 0x1FFFFFFF;
constexpr TColor ColorRed = 0x0000FF;
constexpr TColor ColorYellow = 0x00FFFF;
constexpr TColor ColorWhite = 0xFFFFFF;

// The numbers of the three HTML buttons, for the whole run.
int Counters[3] = {1, 1, 1};

}  // namespace

TDialogBarTest::TDialogBarTest(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("DialogBarTest"));
  setWindowTitle(QStringLiteral("DialogBarTest"));
  resize(680, 494);
  QFont tahoma = font();
  tahoma.setFamily(QStringLiteral("Tahoma"));
  tahoma.setPixelSize(11);
  setFont(tahoma);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FContainer = new TFrameBarContainer(this);
  FContainer->setObjectName(QStringLiteral("FrameBarContainer"));
  layout->addWidget(FContainer, 1);
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(140);
  layout->addWidget(panel);
  struct TButtonPlace {
    int Left, Top;
    const char* Caption;
    void (TDialogBarTest::*Handler)();
  };
  // The order of the rows is the numbering: the first becomes Button1, the last Button6, and
  // Button(int) finds them by that name. A row inserted in the middle renumbers the ones after it.
  const TButtonPlace places[] = {{12, 12, "HTML Info", &TDialogBarTest::Button1Click},
                                 {12, 36, "HTML Info", &TDialogBarTest::Button2Click},
                                 {12, 60, "HTML Info", &TDialogBarTest::Button3Click},
                                 {96, 12, "Sep", &TDialogBarTest::Button4Click},
                                 {174, 12, "Progress", &TDialogBarTest::Button5Click},
                                 {174, 36, "Progress", &TDialogBarTest::Button6Click}};
  int number = 1;
  for (const TButtonPlace& place : places) {
    auto* button = new QPushButton(QString::fromLatin1(place.Caption), panel);
    button->setObjectName(QStringLiteral("Button%1").arg(number++));
    button->setGeometry(place.Left, place.Top, 75, 21);
    connect(button, &QPushButton::clicked, this, place.Handler);
  }
}

// Searches by the object name the constructor assigned; a number without a button gives null.
QPushButton* TDialogBarTest::Button(int number) const {
  return findChild<QPushButton*>(QStringLiteral("Button%1").arg(number));
}

// An index outside 0 to 2 gives 0, which no counter holds at the start, since they begin at 1.
int TDialogBarTest::Counter(int index) { return index >= 0 && index < 3 ? Counters[index] : 0; }

void TDialogBarTest::Button1Click() {
  // The post-increment shows the current number and then moves on, so the first click of a run
  // shows 1 and Counter(0) then returns 2.
  FContainer->Add(new TFrameBarHTMLInfo(this, "Test\n\n " + std::to_string(Counters[0]++), ColorNone, ColorNone, 0));
}

void TDialogBarTest::Button2Click() {
  FContainer->Add(new TFrameBarHTMLInfo(this, "Test " + std::to_string(Counters[1]++), ColorRed, ColorNone, 0));
}

void TDialogBarTest::Button3Click() {
  FContainer->Add(new TFrameBarHTMLInfo(this, "Test " + std::to_string(Counters[2]++), ColorYellow, ColorWhite, 0));
}

void TDialogBarTest::Button4Click() { FContainer->Add(new TFrameBarSeperator(this, ColorNone)); }

// The two progress handlers differ only in the fourth argument, false here and true for Button6.
void TDialogBarTest::Button5Click() { FContainer->Add(new TFrameBarProgressBar(this, "Hallo", 100, false, ColorNone)); }

void TDialogBarTest::Button6Click() { FContainer->Add(new TFrameBarProgressBar(this, "Hallo", 100, true, ColorNone)); }
