// The A-Frame page: its fixed fragments, the key order of added fragments and whole
// fragments for readers while a scene is rebuilt.
#include "Model/AFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(AFramePage, ANewPageHoldsHeaderDemonstrationSceneAndFooterInOrder) {
  TAFrame page;
  EXPECT_EQ(page.GetPort(), 0);
  EXPECT_FALSE(page.IsActive());
  EXPECT_EQ(page.GetPage(), std::string(TAFrame::Header) + TAFrame::DemoScene + TAFrame::Footer);
  const std::string text = page.GetPage();
  EXPECT_EQ(text.rfind("<!DOCTYPE html> \n<html> \n  <head> \n", 0), 0u);
  EXPECT_NE(text.find("    <script src=\"https://aframe.io/releases/0.6.0/aframe.min.js\"></script> \n"),
            std::string::npos);
  EXPECT_NE(text.find("      <a-sky color=\"#ECECEC\"></a-sky> \n    </a-scene> \n  </body> \n</html> \n"),
            std::string::npos);
}

TEST(AFramePage, FragmentsStandInKeyOrderAndEqualKeysInTheOrderAdded) {
  TAFrame page;
  page.Clear();
  page.AddHeaderAndFooter();
  page.Add(5, "5a|");
  page.Add(3, "3|");
  page.Add(5, "5b|");
  page.Add(4, "4|");
  page.Add(-2000, "before|");
  page.Add(2000, "|after");
  EXPECT_EQ(page.GetPage(), std::string("before|") + TAFrame::Header + "3|4|5a|5b|" + TAFrame::Footer + "|after");
}

TEST(AFramePage, ThePortSwitchesTheServerOnAndOff) {
  TAFrame page;
  page.SetPort(8888);
  EXPECT_TRUE(page.IsActive());
  page.SetPort(0);
  EXPECT_FALSE(page.IsActive());
}

// A page read while another thread rebuilds the scene is made of whole fragments.
TEST(AFramePage, ReadersSeeWholeFragmentsWhileASceneIsRebuilt) {
  TAFrame page;
  const std::string element(200, 'x');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int round = 0; round < 200; ++round) {
      page.Clear();
      page.AddHeaderAndFooter();
      for (int key = 1; key <= 20; ++key) page.Add(key, element + "\n");
    }
    done = true;
  });
  int reads = 0, broken = 0;
  while (!done || reads < 10) {
    const std::string text = page.GetPage();
    // Every line of x is a whole element.
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      if (text.compare(start, 1, "x") == 0 && text.compare(start, end + 1 - start, element + "\n") != 0) ++broken;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(broken, 0);
}

}  // namespace
