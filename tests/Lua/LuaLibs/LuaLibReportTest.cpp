// The report and project libraries driven from scripts on a Lua thread: what a report
// draws, where its flowing layout places things, when copies of the page are posted,
// and the block requests of project.new.
#include "Lua/LuaLibs/LuaLibProject.h"
#include "Lua/LuaLibs/LuaLibReport.h"
#include "Lua/LuaLibs/ReportPage.h"
#include "Lua/LuaLibs/LuaLibSys.h"

#include "Lua/Lua.h"
#include "Lua/LuaThread.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the script on a Lua thread with the sys, report and project libraries until it
// ends, and gives every message it posted.
struct TRun {
  // Owns the fetched messages. The pointers that All returns point into this list, so they are
  // valid only as long as the run itself; callers therefore keep it in a named variable.
  std::vector<std::unique_ptr<TLuaThread::TMessage>> Messages;
  std::string State;

  // Picks the messages of one type by dynamic_cast and keeps their order, so back() is the last
  // one posted. Messages of other types are skipped.
  template <class T>
  std::vector<T*> All() const {
    std::vector<T*> found;
    for (const auto& message : Messages)
      if (auto* m = dynamic_cast<T*>(message.get())) found.push_back(m);
    return found;
  }
  // Joins the texts as they were posted; the line ends are part of them, so two prints of true
  // give "true\ntrue\n".
  std::string Printed() const {
    std::string text;
    for (auto* print : All<TLuaThread::TMessagePrint>()) text += print->Text();
    return text;
  }
};

// The libraries go in before Start, since the script requires them as soon as it runs. Messages
// are fetched only after the thread has ended, so an empty queue then means that nothing more will
// come. Each fetched message passes into the run's ownership.
TRun RunScript(const std::string& script) {
  TRun run;
  TLuaThread thread("Report test", false, TLua::MaskAll, script);
  thread.AddLibrary(new TLuaLibSys, true);
  thread.AddLibrary(new TLuaLibReport, true);
  thread.AddLibrary(new TLuaLibProject, true);
  EXPECT_TRUE(thread.Start());
  // The limit turns a script that never ends into a failed expectation instead of an endless loop
  // here.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!thread.HasEnded() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(thread.HasEnded());
  run.State = thread.State().Text();
  while (TLuaThread::TMessage* message = thread.Fetch()) run.Messages.emplace_back(message);
  return run;
}

// Matches the whole text exactly and gives the first hit, or null. The pointer refers into the
// page's items and must not outlive the page.
const TReportPage::TItem* FindText(const TReportPage& page, const QString& text) {
  for (const TReportPage::TItem& item : page.Items())
    if (item.Kind == TReportPage::TKind::Text && item.Text == text) return &item;
  return nullptr;
}

TEST(LuaLibReport, OneTextAndFlushPostExactlyOnePageWithTheText) {
  const TRun run = RunScript("report = require 'report' local r = report.new('R') r:text('Hello') r:flush()");
  EXPECT_EQ(run.State, "finished");
  const auto reports = run.All<TMessageReport>();
  // An assertion rather than an expectation, because the lines below index the first report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]->GetName(), "R");
  EXPECT_NE(reports[0]->GetReport(), 0u);
  const TReportPage::TItem* text = FindText(reports[0]->GetMetafile(), QStringLiteral("Hello"));
  ASSERT_NE(text, nullptr);
  // The first line of the flowing layout, moved by the origin (10, 10).
  EXPECT_EQ(text->Box.topLeft(), QPoint(10, 10));
  EXPECT_FALSE(reports[0]->GetMetafile().IsEmpty());
}

TEST(LuaLibReport, PagesArePostedAtMostOnceASecondAndFlushAlwaysPosts) {
  // Many drawings: the first never posts, and the rest post at most once for each new
  // calendar second that they reach (none where all fall within one second). The script
  // prints how many seconds passed.
  const TRun quick = RunScript(
      "local r = require('report').new('Q') local t0 = os.time() "
      "for i = 1, 50 do r:text('t' .. i) end print(os.time() - t0)");
  ASSERT_EQ(quick.State, "finished");
  // The printed text ends in a line break, at which stoul stops. If the 50 drawings began in one
  // second and ended in the next, the script prints 1 and at most one page may have been posted.
  EXPECT_LE(quick.All<TMessageReport>().size(), std::stoul(quick.Printed()));
  // Drawing on until three drawings each fell in a new calendar second (the clock read
  // the same second before and after each of them, however seldom a busy machine lets
  // the script run) posts on the first drawing of each of those seconds, and at most
  // once in every second since the start; two flushes post twice more, each with
  // everything drawn so far, and a drawing between them may post once.
  const TRun slow = RunScript(
      "local r = require('report').new('S') local t0 = os.time() r:text('first') "
      "local last, seconds = os.time(), 0 "
      "while seconds < 3 do "
      "  local before = os.time() r:text('x') "
      "  if os.time() == before and before ~= last then seconds, last = seconds + 1, before end "
      "  local s = os.clock() while os.clock() - s < 0.02 do end "
      "end "
      "print(last - t0) r:flush() r:text('last') r:flush()");
  ASSERT_EQ(slow.State, "finished");
  const auto pages = slow.All<TMessageReport>();
  // At least three pages from the three counted seconds and two from the flushes. The upper bound
  // adds the two flushes and the one drawing between them to the printed seconds: with 3 printed,
  // 5 or 6 pages are allowed.
  ASSERT_GE(pages.size(), 3u + 2u);
  ASSERT_LE(pages.size(), std::stoul(slow.Printed()) + 3u);
  const TReportPage& final = pages.back()->GetMetafile();
  EXPECT_NE(FindText(final, QStringLiteral("first")), nullptr);
  EXPECT_NE(FindText(final, QStringLiteral("last")), nullptr);
  EXPECT_EQ(FindText(pages[pages.size() - 2]->GetMetafile(), QStringLiteral("last")), nullptr)
      << "a posted copy never sees later drawing";
  // Copies of one report carry the same number, which ties them together.
  for (auto* page : pages) EXPECT_EQ(page->GetReport(), pages[0]->GetReport());
}

// Texts are moved by the origin (10, 10), while lines given with coordinates are not. So tab 200
// lands at x = 210 and xa 50, ya 100 at (60, 110), but line(1, 2, 3, 4) keeps its numbers and
// line(40) is a rule at y = 40 from 0 to 32767.
TEST(LuaLibReport, TheFlowingLayoutPlacesTextsAndLines) {
  const TRun run = RunScript(
      "local r = require('report').new('L') "
      "r:text('one') r:text('tab', {tab = 200}) r:text('abs', {xa = 50, ya = 100}) r:text('next') "
      "r:line(40) r:line(1, 2, 3, 4) r:line() r:flush()");
  const auto reports = run.All<TMessageReport>();
  ASSERT_EQ(reports.size(), 1u) << run.State;
  const TReportPage& page = reports[0]->GetMetafile();
  const TReportPage::TItem* one = FindText(page, QStringLiteral("one"));
  const TReportPage::TItem* tab = FindText(page, QStringLiteral("tab"));
  const TReportPage::TItem* abs = FindText(page, QStringLiteral("abs"));
  const TReportPage::TItem* next = FindText(page, QStringLiteral("next"));
  // All four must exist before their boxes are read through the pointers.
  ASSERT_TRUE(one && tab && abs && next);
  EXPECT_EQ(tab->Box.topLeft(), QPoint(210, one->Box.top())) << "tab stays on the current line";
  EXPECT_EQ(abs->Box.topLeft(), QPoint(60, 110));
  EXPECT_EQ(next->Box.left(), 60) << "the line box keeps the left edge that xa set";
  EXPECT_GT(next->Box.top(), 110);
  std::vector<std::pair<QPoint, QPoint>> lines;
  for (const TReportPage::TItem& item : page.Items())
    if (item.Kind == TReportPage::TKind::Line) lines.emplace_back(item.From, item.To);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::make_pair(QPoint(0, 40), QPoint(32767, 40)));
  EXPECT_EQ(lines[1], std::make_pair(QPoint(1, 2), QPoint(3, 4)));
  // The rule without arguments also begins at x = 0, not at the left edge of 60 that the texts now
  // use. Its y depends on the font's line height, so only its being level and below the last text
  // is checked.
  EXPECT_EQ(lines[2].first.x(), 0);
  EXPECT_EQ(lines[2].first.y(), lines[2].second.y());
  EXPECT_GT(lines[2].first.y(), next->Box.top()) << "a rule without arguments starts a new line below";
}

TEST(LuaLibReport, ChartsKeepTheirSizeSeriesAndPoints) {
  // The first series has no name and gets its position, "1". The 'x' in the second is not a number
  // and becomes 0, so the points after it would keep their places.
  const TRun run = RunScript(
      "local r = require('report').new('C') "
      "r:chart({width = 400}, {Data = {1, 4, 9}}, {name = 'two', color = 'clRed', Data = {2, 'x'}}) r:flush()");
  const auto reports = run.All<TMessageReport>();
  ASSERT_EQ(reports.size(), 1u) << run.State;
  const TReportPage& page = reports[0]->GetMetafile();
  ASSERT_EQ(page.Items().size(), 1u);
  const TReportPage::TItem& chart = page.Items()[0];
  ASSERT_EQ(chart.Kind, TReportPage::TKind::Chart);
  // Only the width was given; the height of 200 is the default. The page reaches just to the box's
  // far edges: 10 + 400 = 410 wide and 12 + 200 = 212 high.
  EXPECT_EQ(chart.Box, QRect(10, 12, 400, 200));
  ASSERT_EQ(chart.Chart->Series.size(), 2u);
  EXPECT_EQ(chart.Chart->Series[0].Name, QStringLiteral("1"));
  EXPECT_EQ(chart.Chart->Series[0].Data, (std::vector<double>{1, 4, 9}));
  EXPECT_EQ(chart.Chart->Series[1].Name, QStringLiteral("two"));
  EXPECT_EQ(chart.Chart->Series[1].Data, (std::vector<double>{2, 0}));
  EXPECT_TRUE(chart.Chart->Legend);
  EXPECT_EQ(page.Width(), 410);
  EXPECT_EQ(page.Height(), 212);
}

TEST(LuaLibReport, WrongArgumentsRaiseTheirErrors) {
  struct TCase {
    const char* Call;
    const char* Error;
  };
  // The two kinds of message count differently. A "bad argument" number leaves out the object
  // before the colon, so the 5 in r:text('a', 5) is #2. The "Got" count includes it, so r:flush(1)
  // has 2 arguments. The call r.text({}, 'a') uses a dot to pass a plain table in the object's
  // place.
  const TCase cases[] = {
      {"r:text('a', 5)", "bad argument #2 to 'text' (table expected, got number)"},
      {"r:line(1, 2, 3)", "bad argument #4 to 'line' (number expected, got no value)"},
      {"r:chart({}, 5)", "bad argument #2 to 'chart' (table expected, got number)"},
      {"r:flush(1)", "Got 2 arguments expected 1 ()"},
      {"r.text({}, 'a')", "First argument must be the class 'self' pointer"},
      {"require('report').new()", "Got 0 arguments expected 1 to 4 ()"},
  };
  for (const TCase& c : cases) {
    // Each case gets its own thread and report. pcall keeps the script alive to print the error,
    // and the search accepts the message anywhere in the output, so a prefix does not matter.
    const TRun run = RunScript(std::string("local r = require('report').new('E') local ok, e = pcall(function() ") +
                         c.Call + " end) print(e)");
    EXPECT_NE(run.Printed().find(c.Error), std::string::npos) << c.Call << ": " << run.Printed();
  }
}

TEST(LuaLibReport, ScriptTextIsDrawnAsItsCharactersAndLoadsNothing) {
  // A report text that looks like markup with a remote picture: nothing may connect.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one; getsockname then
  // tells which, for use in the markup.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the script runs. A connection would then be queued and make the socket
  // readable, even though nothing here accepts it.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string markup = "<img src=\"http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) +
                             "/x.png\"><script>x()</script>";
  // Lua's long brackets take the quotes in the markup without escaping; the text must not contain
  // two closing square brackets in a row.
  const TRun run = RunScript("local r = require('report').new('H') r:text([[" + markup + "]]) r:flush()");
  const auto reports = run.All<TMessageReport>();
  ASSERT_EQ(reports.size(), 1u);
  const TReportPage& page = reports[0]->GetMetafile();
  EXPECT_NE(FindText(page, QString::fromStdString(markup)), nullptr);
  // The page is also painted, since a picture could be loaded while drawing and not only while the
  // script builds the page.
  QImage image(page.Width() + 1, page.Height() + 1, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    page.Play(painter);
  }
  pollfd waiting{listener, POLLIN, 0};
  // poll returns 0 when the 300 ms pass without a connection, which also leaves time for a late
  // one.
  EXPECT_EQ(poll(&waiting, 1, 300), 0) << "nobody connected";
  close(listener);
}

TEST(LuaLibProject, NewPostsTheBlockRequestAndReturnsTrue) {
  // true only says that the request was posted: a class that does not exist gets the same answer,
  // and its name arrives unchanged.
  const TRun run = RunScript("print(project.new('Gain', 'G1')) print(project.new('NoSuchClass', 'x'))");
  EXPECT_EQ(run.Printed(), "true\ntrue\n");
  const auto requests = run.All<TMessageProject>();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]->ClassName(), "Gain");
  EXPECT_EQ(requests[0]->BlockName(), "G1");
  EXPECT_EQ(requests[1]->ClassName(), "NoSuchClass");
  const TRun wrong = RunScript("print(pcall(project.new, 'Gain')) print(pcall(project.new, 'Gain', {}))");
  EXPECT_NE(wrong.Printed().find("Got 1 arguments expected 2 ()"), std::string::npos) << wrong.Printed();
  EXPECT_NE(wrong.Printed().find("bad argument #2"), std::string::npos) << wrong.Printed();
  // Both calls fail on their arguments, by count and then by type, before any request is posted.
  EXPECT_TRUE(wrong.All<TMessageProject>().empty());
}

// The state is run directly, without a TLuaThread around it, so there is no queue to post to and
// the call must raise an error.
TEST(LuaLibProject, AStateWithoutAThreadPostsNothingAndSaysSo) {
  TScopedServices services;
  TLua lua("No thread", "", TLua::MaskAll);
  lua.AddLibrary(new TLuaLibProject, true);
  lua.RunScript("local ok, e = pcall(project.new, 'Gain', 'G1') return e", 1);
  // The chunk returns the error as its one result, which is left on top of the stack. The
  // stopOnError prefix is expected here, as nothing strips it.
  EXPECT_EQ(std::string(lua_tostring(lua.State(), -1)), "[sys.stopOnError == true]\nproject.new needs a Lua thread");
}

}  // namespace

// Guards that a line drawn to the page's end (x = 32767) spans the drawing without making
// the page 32768 pixels wide.
TEST(ReportPage, LinesToTheEndOfThePageTakeTheExtentOfTheRest) {
  struct TCase {
    const char* Name;
    QPoint From, To;
    int Width, Height;
  };
  // The chart alone makes the page 301 by 201. A coordinate of 32767 or -32767 does not count
  // towards the size, so the rules leave it at that; the ordinary line ends at (500, 250) and
  // stretches the page to 502 by 252, two past its end.
  const TCase cases[] = {
      {"a rule to the right end", {0, 40}, {32767, 40}, 301, 201},
      {"a rule to the bottom end", {10, 0}, {10, 32767}, 301, 201},
      {"an ordinary line beyond the chart", {0, 0}, {500, 250}, 502, 252},
      {"a line endless both ways", {-32767, 5}, {32767, 5}, 301, 201},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReportPage page;
    page.AddChart(QRect(0, 0, 301, 201), {});
    page.AddLine(c.From, c.To);
    EXPECT_EQ(page.Width(), c.Width);
    EXPECT_EQ(page.Height(), c.Height);
  }
}

// The range covers the finite values of all series together, widened to whole steps. For -33.6 to
// 24.8 the step is 10, giving -40 to 30; for 0 to 1.16873 it is 0.2, giving 0 to 1.2. A constant 3
// is opened to 2 to 4 so that the axis has a height, and without finite values it runs from 0 to
// 1. Labels share one number of decimals, as many as the step needs.
TEST(ReportPage, TheValueAxisRunsBetweenRoundStepsAndLabelsEachExactly) {
  struct TCase {
    const char* Name;
    std::vector<std::vector<double>> Series;
    double Low, High;
    std::vector<QString> Labels;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const TCase cases[] = {
      {"a run's output", {{0, 0.4, 1.16873}}, 0, 1.2, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2"}},
      {"two series across zero", {{-33.6, 5}, {24.8, 16.0}}, -40, 30, {"-40", "-30", "-20", "-10", "0", "10", "20", "30"}},
      {"one constant value", {{3, 3}}, 2, 4, {"2.0", "2.5", "3.0", "3.5", "4.0"}},
      {"nothing finite", {{nan}, {}}, 0, 1, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
      {"large values", {{1200, 98000}}, 0, 100000, {"0", "20000", "40000", "60000", "80000", "100000"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TReportPage::TChart chart;
    for (const auto& data : c.Series) {
      TReportPage::TSeries series;
      series.Data = data;
      chart.Series.push_back(series);
    }
    const TReportValueAxis axis = ReportValueAxis(chart);
    // Compared with a tolerance of a few last bits, because multiples of a step such as 0.2 are
    // not exact in binary.
    EXPECT_DOUBLE_EQ(axis.Low, c.Low);
    EXPECT_DOUBLE_EQ(axis.High, c.High);
    std::vector<QString> labels;
    // Each tick pairs its value with its label; comparing the labels checks the number of ticks
    // and their order too.
    for (const auto& tick : axis.Ticks) labels.push_back(tick.second);
    EXPECT_EQ(labels, c.Labels);
  }
}
