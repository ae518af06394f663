// The one-line label that cuts long texts instead of growing.
#include "Base/ElidedLabel.h"

#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

// Guards that a growing status text neither widens its window nor its layout's minimum.
TEST(ElidedLabel, ALongTextIsCutAndTheWindowKeepsItsSize) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* label = new TElidedLabel(&window);
  label->setTextFormat(Qt::RichText);
  layout->addWidget(label, 1);
  window.resize(300, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const int minimum = window.minimumSizeHint().width();
  for (int length : {10, 100, 400, 2000}) {
    SCOPED_TRACE(length);
    const QString text = QStringLiteral("Block.pin = <b>%1</b>").arg(QString(length, QLatin1Char('x')));
    label->SetText(text);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.width(), 300);
    EXPECT_EQ(window.minimumSizeHint().width(), minimum);
    EXPECT_EQ(label->FullText(), text);
    EXPECT_EQ(label->IsElided(), length >= 100);
    if (label->IsElided()) {
      EXPECT_TRUE(label->text().contains(QChar(0x2026)));
    }
  }
  label->SetText(QStringLiteral("short"));
  EXPECT_FALSE(label->IsElided());
  EXPECT_EQ(label->text(), QStringLiteral("short"));
}

TEST(ElidedLabel, AWiderLabelShowsMoreOfTheText) {
  TElidedLabel label;
  label.setTextFormat(Qt::PlainText);
  label.resize(80, 20);
  label.SetText(QString(200, QLatin1Char('y')));
  const int shortLength = label.text().size();
  label.resize(400, 20);
  QResizeEvent event(QSize(400, 20), QSize(80, 20));
  QCoreApplication::sendEvent(&label, &event);
  EXPECT_GT(label.text().size(), shortLength);
  EXPECT_TRUE(label.IsElided());
}

// A layout that gives the label its size hint shows the whole text, also after the
// text was cut in a narrower label.
TEST(ElidedLabel, TheSizeHintHoldsTheWholeTextAlsoWhenItIsCut) {
  for (Qt::TextFormat format : {Qt::PlainText, Qt::RichText}) {
    SCOPED_TRACE(int(format));
    TElidedLabel label;
    label.setFrameShape(QFrame::Panel);
    label.setTextFormat(format);
    auto resize = [&label](int width) {  // the label is not shown: the event is sent here
      const QSize old = label.size();
      label.resize(width, 20);
      QResizeEvent event(label.size(), old);
      QCoreApplication::sendEvent(&label, &event);
    };
    resize(40);
    label.SetText(format == Qt::RichText ? QStringLiteral("Select <b>input</b> pin for signal v")
                                         : QStringLiteral("Select input pin for signal v"));
    ASSERT_TRUE(label.IsElided());
    const int whole = label.sizeHint().width();
    resize(whole);
    EXPECT_FALSE(label.IsElided()) << whole;
    resize(whole - 1);
    EXPECT_TRUE(label.IsElided()) << "the hint is no wider than needed";
  }
  TElidedLabel empty;
  EXPECT_EQ(empty.sizeHint().width(), 0);
}
