#pragma once
// TFormulaState: the Lua state of a label formula that a block file brings (the chart's
// X labels, the table's row headers). The formula defines the global function convert;
// the windows call it once per label. The state is restricted: no io, no debug, no
// loading of native code, no os but os.time, os.date and os.clock when the formula
// may use them; each call (the formula's own run included) stops with an error after
// an instruction limit, and the state holds a bounded amount of memory, so a hostile
// block file can neither reach the system nor freeze the window.
//
// GUI thread only.

#include <QString>
#include <memory>
#include <string>

class TLua;

class TFormulaState {
public:
  static constexpr unsigned long long InstructionLimit = 1000000;
  static constexpr std::size_t MemoryLimit = std::size_t(32) << 20;

  // Runs the source once. Raises TLuaError when it does not load or run.
  TFormulaState(const QString& name, const std::string& source, bool withTime);
  ~TFormulaState();

  // convert(col, row, time) as text. Raises TLuaError.
  std::string Convert(int col, int row, double time);
  // convert(row) as text. Raises TLuaError.
  std::string Convert(int row);

private:
  std::unique_ptr<TLua> FLua;
};
