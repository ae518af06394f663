#pragma once
// The module "report": a script on a Lua thread draws a report page (lines, texts and
// line charts, TReportPage) and has it shown in a report window of the main window
// while it goes on. report.new(name [, width [, height [, inch]]]) makes a report;
// its methods line, text, chart and flush draw and post.
//
// Drawing happens on the script's thread. At most once a calendar second (on the first
// drawing of a new second, never on a report's very first drawing), and whenever the
// script flushes, a copy of the page travels to the GUI thread as a TMessageReport
// through the thread's message queue; the main loop hands it to the report-window
// pool, which shows it in the window of its report (one window per report). A page
// keeps everything drawn on it, so each copy shows the whole report so far.
//
// A report is known to the windows by an id, never by an address. The report's page is
// freed with its Lua object.

#include "Lua/LuaLibrary.h"
#include "Lua/LuaLibs/ReportPage.h"
#include "Lua/LuaThread.h"

#include <cstdint>
#include <string>

class TLuaLibReport : public TLuaLibrary {
public:
  // Puts "report" into package.preload.
  void Open(lua_State* L) override;
};

// A copy of a report's page at the moment of posting. Whoever handles it on the GUI
// thread may keep it: the report window that shows the page owns the message.
class TMessageReport : public TLuaThread::TMessage {
public:
  TMessageReport(uint64_t report, std::string name, TReportPage page)
      : FReport(report), FName(std::move(name)), FPage(std::move(page)) {}
  // The report that posted it: windows are matched to reports by this id.
  uint64_t GetReport() const { return FReport; }
  const std::string& GetName() const { return FName; }
  const TReportPage& GetMetafile() const { return FPage; }

private:
  uint64_t FReport;
  std::string FName;
  TReportPage FPage;
};
