// Pages made when first shown or asked for.
#include "Base/LazyPage.h"

#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct TCountedPage {
  int Builds = 0;
  TLazyPage* Make() {
    return new TLazyPage([this](QWidget* page) {
      ++Builds;
      return new QLabel(QStringLiteral("content"), page);
    });
  }
};

}  // namespace

// A tab's page is made when the tab is first opened, once, and shows at once; the page
// nobody opens is never made.
TEST(LazyPage, ATabsPageIsMadeOnceWhenFirstOpenedAndShowsAtOnce) {
  TCountedPage first, second, third;
  QTabWidget tabs;
  tabs.addTab(first.Make(), QStringLiteral("First"));
  tabs.addTab(second.Make(), QStringLiteral("Second"));
  tabs.addTab(third.Make(), QStringLiteral("Third"));
  EXPECT_EQ(first.Builds + second.Builds + third.Builds, 0);
  tabs.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
  EXPECT_EQ(first.Builds, 1);
  EXPECT_EQ(second.Builds, 0);

  tabs.setCurrentIndex(1);
  EXPECT_EQ(second.Builds, 1);
  auto* page = static_cast<TLazyPage*>(tabs.widget(1));
  ASSERT_TRUE(page->Built());
  EXPECT_TRUE(page->Content()->isVisible());
  tabs.setCurrentIndex(0);
  tabs.setCurrentIndex(1);
  EXPECT_EQ(first.Builds, 1);
  EXPECT_EQ(second.Builds, 1);
  EXPECT_EQ(third.Builds, 0);
}

// Asked for, a page not shown is made then; a widget that is no lazy page is its own
// content.
TEST(LazyPage, AskedForItsContentAHiddenPageIsMadeThen) {
  TCountedPage counted;
  std::unique_ptr<TLazyPage> page(counted.Make());
  EXPECT_FALSE(page->Built());
  QWidget* content = TLazyPage::ContentOf(page.get());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->parentWidget(), page.get());
  EXPECT_EQ(TLazyPage::ContentOf(page.get()), content);
  EXPECT_EQ(counted.Builds, 1);
  QWidget plain;
  EXPECT_EQ(TLazyPage::ContentOf(&plain), &plain);
}

// A build that shows its own page (a dialog, a focus change) does not build again.
TEST(LazyPage, ABuildThatShowsItsPageBuildsOnce) {
  int builds = 0;
  TLazyPage page([&builds](QWidget* self) {
    ++builds;
    self->show();
    return new QLabel(QStringLiteral("content"), self);
  });
  page.Content();
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(page.Built());
  EXPECT_TRUE(page.Content()->isVisible());
}
