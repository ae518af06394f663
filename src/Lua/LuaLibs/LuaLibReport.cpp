/*
 * Lets a script draw lines, texts and charts on a page and sends that page as messages through its
 * Lua thread. The drawing methods find their report with Self, work out a position, add to the
 * page and finish with AfterDrawing, which limits automatic posts to one per calendar second.
 * Texts, charts and the line without coordinates share a flowing layout: a current line between
 * Top and Bottom that NewLine and Place move down the page. Drawings made after the last post stay
 * on the page until a later drawing or a flush sends it.
 */
#include "Lua/LuaLibs/LuaLibReport.h"

#include "Core/Color.h"
#include "Core/FontDescription.h"
#include "Lua/LuaLibs/LiveObjects.h"
#include "Lua/LuaUtils.h"

#include <atomic>
#include <climits>
#include <ctime>

namespace {

// Only the address matters: it tells report objects from other library objects.
const char ReportTag = 0;

// A report: its page and the flowing layout's state. Touched by its own Lua thread only.
struct TReport {
  uint64_t Id = 0;
  std::string Name;
  TReportPage Page;
  // 0 means that nothing has been drawn or flushed yet.
  std::time_t LastPost = 0;
  // Added to layout positions when something is drawn; Left, Top, Right and Bottom are kept
  // without it.
  int OriginX = 10;
  int OriginY = 10;
  // The current line of the flowing layout.
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  TFontDescription Font;
};

// Atomic because reports may be created on several Lua threads at once; the ids start at 1.
std::atomic<uint64_t> LastReportId{0};

TReport* Self(lua_State* L) { return LuaLibGetLiveSelf<TReport>(L, &ReportTag); }

// ----------------------------------------------------------------------------
// Posting

void Post(lua_State* L, TReport& report) {
  // A state without a Lua thread has no queue, so there the page is filled but not sent.
  if (TLuaThread* thread = TLuaThread::FromState(L))
    thread->Post(new TMessageReport(report.Id, report.Name, report.Page));
}

// After every drawing: the first drawing of a new calendar second posts, except the
// report's very first drawing.
void AfterDrawing(lua_State* L, TReport& report) {
  const std::time_t now = std::time(nullptr);
  // For drawings in seconds 100, 100 and 101, the first only records the time, the second returns
  // here, and the third posts the page with all three on it.
  if (now == report.LastPost) return;
  if (report.LastPost != 0) Post(L, report);
  report.LastPost = now;
}

// ----------------------------------------------------------------------------
// Layout

void NewLine(TReport& report, int height) {
  // The new line starts where the old one ended: with Bottom 20 and height 15, Top becomes 20 and
  // Bottom 35. Left is kept, so a column set by "xa" holds for the following lines.
  report.Top = report.Bottom;
  report.Bottom = report.Top + height;
}

// The optional integer field of the options table at index (read without metamethods).
bool IntegerField(lua_State* L, int index, const char* name, int& value) {
  lua_pushstring(L, name);
  lua_rawget(L, index);
  // Tests the exact type, so a numeric string counts as absent.
  const bool present = lua_type(L, -1) == LUA_TNUMBER;
  if (present) {
    const double number = lua_tonumber(L, -1);
    // The range is checked before the cast, which would otherwise be undefined. A number out of
    // range, or NaN, becomes 0 but still counts as present; fractions are cut off.
    value = number >= INT_MIN && number <= INT_MAX ? int(number) : 0;
  }
  lua_pop(L, 1);
  return present;
}

// The position of a text or chart of height h by the options at index (0: none).
QPoint Place(lua_State* L, TReport& report, int options, int height) {
  int tab = 0, xa = 0, ya = 0;
  const bool hasTab = options && IntegerField(L, options, "tab", tab);
  const bool hasXa = options && IntegerField(L, options, "xa", xa);
  const bool hasYa = options && IntegerField(L, options, "ya", ya);
  // "tab" stays on the current line and wins over "xa" and "ya". The line only grows: with Top 20,
  // Bottom 35 and height 25, tab 100 gives the point (100, 20) and moves Bottom to 45.
  if (hasTab) {
    if (report.Bottom - report.Top < height) report.Bottom = report.Top + height;
    return {tab, report.Top};
  }
  if (hasXa || hasYa) {
    // A missing coordinate is taken from the current line, so "xa" alone keeps the height and "ya"
    // alone the column.
    if (!hasXa) xa = report.Left;
    if (!hasYa) ya = report.Top;
    report.Left = report.Right = xa;
    report.Top = ya;
    report.Bottom = ya + height;
    return {xa, ya};
  }
  NewLine(report, height);
  return {report.Left, report.Top};
}

// ----------------------------------------------------------------------------
// Methods

int ReportLine(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 1, 5, "");
  TReport* report = Self(L);
  // The count includes the report itself, so 1 means a call without coordinates. That form takes 2
  // units of the layout; on a new report it draws at y = 10.
  if (n == 1) {
    NewLine(*report, 2);
    const int y = report->OriginY + report->Top;
    report->Page.AddLine({0, y}, {32767, y});
  } else if (n == 2) {
    const int y = int(luaL_checkinteger(L, 2));
    // Given coordinates are used as they are: the origin is not added and the flowing layout does
    // not move.
    report->Page.AddLine({0, y}, {32767, y});
  } else {
    // With only some of the four coordinates, luaL_checkinteger raises an error for the first
    // missing one.
    const int x1 = int(luaL_checkinteger(L, 2)), y1 = int(luaL_checkinteger(L, 3));
    const int x2 = int(luaL_checkinteger(L, 4)), y2 = int(luaL_checkinteger(L, 5));
    report->Page.AddLine({x1, y1}, {x2, y2});
  }
  AfterDrawing(L, *report);
  return 0;
}

void DrawText(lua_State* L, TReport& report, const char* text, size_t length, int options) {
  // The options change the font of this text only.
  TFontDescription font = report.Font;
  if (options) LuaReadFont(L, options, font);
  // The 2 extra units keep a gap between consecutive lines of text.
  const int height = TReportPage::TextHeight(font) + 2;
  const QPoint at = Place(L, report, options, height);
  report.Page.AddText(at + QPoint(report.OriginX, report.OriginY), QString::fromUtf8(text, qsizetype(length)), font);
}

int ReportText(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 2, 3, "");
  TReport* report = Self(L);
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  if (n == 3) luaL_checktype(L, 3, LUA_TTABLE);
  DrawText(L, *report, text, length, n == 3 ? 3 : 0);
  AfterDrawing(L, *report);
  return 0;
}

// Collects the plain values of a series and ignores the text and colour that come with a point. It
// holds a reference, so the vector must outlive it.
class TSeriesData : public TLuaSeriesTarget {
public:
  explicit TSeriesData(std::vector<double>& data) : FData(data) {}
  void AddPoint(double value, const QString&, TColor) override { FData.push_back(value); }

private:
  std::vector<double>& FData;
};

void DrawChart(lua_State* L, TReport& report, int count) {
  const int width = LuaGetIntegerField(L, 2, "width", 300);
  const int height = LuaGetIntegerField(L, 2, "height", 200);
  TReportPage::TChart chart;
  chart.Legend = LuaGetBooleanField(L, 2, "legend", true);
  // Index 2 holds the chart options, so series start at 3 and i - 2 numbers them from 1; the first
  // unnamed series is called "1".
  for (int i = 3; i <= count; ++i) {
    TReportPage::TSeries series;
    series.Name = QString::fromStdString(LuaGetStringField(L, i, "name", std::to_string(i - 2)));
    const TColor color = LuaGetColorField(L, i, "color", clDefault);
    // Without a colour of its own the series keeps the initial value of its Color field.
    if (color != clDefault) {
      const TColor rgb = ColorToRGB(color);
      series.Color = QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
    }
    series.Width = LuaGetIntegerField(L, i, "width", 0);
    TSeriesData data(series.Data);
    LuaReadSeriesData(L, i, data);
    // Moved only after the data has been read, because the reader above writes into series.Data.
    chart.Series.push_back(std::move(series));
  }
  // Reserves 4 units more than the chart's height; the box starts 2 lower, which leaves 2 free
  // above and below. A height of 200 thus takes 204.
  const QPoint at = Place(L, report, 2, height + 4);
  const QRect box(at + QPoint(report.OriginX, report.OriginY + 2), QSize(std::max(1, width), std::max(1, height)));
  report.Page.AddChart(box, std::move(chart));
}

int ReportChart(lua_State* L) {
  const int n = LuaLibCheckArgRange(L, 3, 254, "");
  TReport* report = Self(L);
  // Checks all tables first, so an argument of the wrong type raises its error before any part of
  // the chart is built.
  for (int i = 2; i <= n; ++i) luaL_checktype(L, i, LUA_TTABLE);
  DrawChart(L, *report, n);
  AfterDrawing(L, *report);
  return 0;
}

int ReportFlush(lua_State* L) {
  LuaLibCheckArgs(L, 1, "");
  TReport* report = Self(L);
  Post(L, *report);
  // Counts as this second's post, so further drawings in the same second do not post again by
  // themselves.
  report->LastPost = std::time(nullptr);
  return 0;
}

int ReportFinalise(lua_State* L) {
  void* object = LuaLibGetSelf(L, &ReportTag);
  // The delete depends on LuaLibRemoveLive, so a pointer that it does not accept is left alone.
  if (LuaLibRemoveLive(object)) delete static_cast<TReport*>(object);
  return 0;
}

const TLuaLibraryMethod Methods[] = {
    LuaLibMethod<ReportLine>("line"),
    LuaLibMethod<ReportText>("text"),
    LuaLibMethod<ReportChart>("chart"),
    LuaLibMethod<ReportFlush>("flush"),
    LuaLibMethodEnd(),
};

TReport* MakeReport(const char* name, size_t length, lua_Integer width, lua_Integer height, lua_Integer inch) {
  auto* report = new TReport;
  report->Id = ++LastReportId;
  report->Name.assign(name, length);
  // Zero and negative sizes leave the page's own default. Larger ones are capped before the cast
  // to int, which could otherwise change the value.
  if (width > 0) report->Page.SetWidth(int(std::min<lua_Integer>(width, INT_MAX)));
  if (height > 0) report->Page.SetHeight(int(std::min<lua_Integer>(height, INT_MAX)));
  if (inch > 0) report->Page.SetUnitsPerInch(int(std::min<lua_Integer>(inch, INT_MAX)));
  LuaLibAddLive(report);
  return report;
}

int New(lua_State* L) {
  LuaLibCheckArgRange(L, 1, 4, "");
  size_t length = 0;
  const char* name = luaL_checklstring(L, 1, &length);
  const lua_Integer width = luaL_optinteger(L, 2, 0);
  const lua_Integer height = luaL_optinteger(L, 3, 0);
  const lua_Integer inch = luaL_optinteger(L, 4, 0);
  // MakeReport runs after the optional arguments have been read, so an error in one of them cannot
  // leak a report. The finaliser ties the report's life to its Lua object.
  LuaLibNewObject(L, &ReportTag, MakeReport(name, length, width, height, inch), &ReportFinalise, Methods);
  return 1;
}

TLuaLibraryEntry Entries[] = {
    LuaLibHeader("report"),
    LuaLibFunction<New>("new", ""),
    LuaLibEnd(),
};

}  // namespace

void TLuaLibReport::Open(lua_State* L) { LuaLibPreloadModule<Entries>(L); }
