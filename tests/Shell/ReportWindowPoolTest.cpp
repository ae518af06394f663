// The report-window pool: one window per report, each new page replacing the last.
#include "Shell/FormPool.h"

#include "Core/FontDescription.h"
#include "Lua/LuaLibs/LuaLibReport.h"
#include "Tools/DialogReport.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each page holds exactly one text item, so the test can expect Items().size() to be 1 and use the
// text alone to tell an old page from its replacement.
std::unique_ptr<TMessageReport> Page(uint64_t report, const char* name, const char* text) {
  TReportPage page;
  TFontDescription font;
  page.AddText(QPoint(10, 10), QString::fromUtf8(text), font);
  return std::make_unique<TMessageReport>(report, name, page);
}

TEST(ReportWindowPool, PagesOfOneReportReplaceEachOtherInOneWindowOthersOpenTheirOwn) {
  QWidget owner;
  TFormPool pool;
  TDialogReport* first = pool.ShowReport(Page(7, "Seven", "one"), &owner);
  // The pool goes by the report number: 7 comes back under another name, yet the same window takes
  // the page and keeps the title "Seven".
  TDialogReport* again = pool.ShowReport(Page(7, "Seven renamed", "two"), &owner);
  EXPECT_EQ(first, again);
  EXPECT_EQ(pool.Count(), 1);
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Seven")) << "the caption is given when the window opens";
  ASSERT_EQ(first->Page()->Items().size(), 1u);
  EXPECT_EQ(first->Page()->Items()[0].Text, QStringLiteral("two"));
  TDialogReport* other = pool.ShowReport(Page(8, "Eight", "x"), &owner);
  EXPECT_NE(other, first);
  EXPECT_EQ(pool.Count(), 2);
  // A null report is accepted: it yields no window and leaves the count at 2.
  EXPECT_EQ(pool.ShowReport(nullptr, &owner), nullptr);
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_TRUE(pool.CloseAll());
  EXPECT_EQ(pool.Count(), 0);
}

}  // namespace
