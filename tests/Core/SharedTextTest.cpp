// Interned texts: one copy for equal texts, none kept alive by the table.
#include "Core/SharedText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SharedText, EqualTextsInternedShareOneCopyAndOthersDoNot) {
  const std::string script = "generic = { parameter = { k = 2.0 } }\n";
  const TSharedText a = TSharedText::Intern(script);
  const TSharedText b = TSharedText::Intern(std::string(script));
  const TSharedText c = TSharedText::Intern(script + " ");
  const TSharedText own(script);
  EXPECT_TRUE(a.SharesWith(b));
  EXPECT_FALSE(a.SharesWith(c));
  EXPECT_FALSE(a.SharesWith(own));  // not interned: a copy of its own
  EXPECT_EQ(a.Str(), script);
  EXPECT_EQ(own.Str(), script);
  const std::string& asString = b;
  EXPECT_EQ(asString, script);
  EXPECT_EQ(c.size(), script.size() + 1);
}

TEST(SharedText, EmptyTextsAreEmptyWhicheverWayTheyAreMade) {
  for (const TSharedText& text : {TSharedText(), TSharedText(std::string()), TSharedText::Intern({})}) {
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.Str(), "");
  }
}

TEST(SharedText, ATextWhoseHoldersAllWentIsMadeAfreshAndCopiesOutliveTheOriginal) {
  TSharedText copy;
  {
    const TSharedText first = TSharedText::Intern("print(1)");
    copy = first;
  }
  EXPECT_EQ(copy.Str(), "print(1)");  // a copy keeps the text
  EXPECT_TRUE(copy.SharesWith(TSharedText::Intern("print(1)")));
  copy = TSharedText();
  // Nothing holds it now; interning it again gives a good text, not a dangling one.
  const TSharedText again = TSharedText::Intern("print(1)");
  EXPECT_EQ(again.Str(), "print(1)");
}

TEST(SharedText, ThreadsInterningAndDroppingTheSameTextsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 2000; ++i) {
        const std::string text = "text " + std::to_string(i % 7);
        const TSharedText a = TSharedText::Intern(text);
        const TSharedText b = TSharedText::Intern(text);
        if (a.Str() != text || !a.SharesWith(b)) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
