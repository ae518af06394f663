// The diagram frame's status panels with long texts.
#include "Frames/Diagram/FrameDiagram.h"

#include "Base/ElidedLabel.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

// Guards that a longer pin or hint text never widens the frame (and so its window), which
// moved the diagram under the mouse between two clicks.
TEST(FrameDiagramStatus, LongPinAndHintTextsAreCutAndTheFrameKeepsItsWidth) {
  TFrameDiagram frame;
  frame.resize(900, 300);
  frame.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
  const int minimum = frame.minimumSizeHint().width();
  for (int panel : {int(TFrameDiagram::PanelPin), int(TFrameDiagram::PanelHint)}) {
    for (int words : {3, 60, 300}) {
      SCOPED_TRACE(words);
      QString text;
      for (int i = 0; i < words; ++i) text += QStringLiteral("<font color=\"clRed\">word</font> <b>%1</b> ").arg(i);
      frame.SetPanelText(panel, text);
      QCoreApplication::processEvents();
      EXPECT_EQ(frame.width(), 900);
      EXPECT_EQ(frame.minimumSizeHint().width(), minimum);
    }
  }
  // The panels stand side by side within the frame.
  QList<TElidedLabel*> panels = frame.findChildren<TElidedLabel*>();
  ASSERT_EQ(panels.size(), 6);
  std::sort(panels.begin(), panels.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  for (int i = 1; i < panels.size(); ++i) EXPECT_GE(panels[i]->x(), panels[i - 1]->geometry().right()) << i;
  EXPECT_LE(panels.last()->geometry().right(), frame.width());
}
