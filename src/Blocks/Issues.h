#pragma once
// TIssues: the issue collector that block checks write into. The shell's issues
// window implements it (it groups the entries under a heading per block, counts them by
// severity 0 to 4 and lets its caller decide from the counts whether to run); the
// model only adds entries. Texts are small HTML texts; links that begin with
// "DialogSimulationSettings." and a tab sheet name open the simulation settings there.

#include <cstdint>
#include <string>

class TBlock;

class TIssues {
public:
  virtual ~TIssues() = default;

  // A plain entry that is not counted, with a background colour (0x1FFFFFFF: none) and
  // the colour of its indicator (0xBBGGRR).
  virtual void AddText(TBlock* block, const std::string& text, std::uint32_t backgroundColor,
                       std::uint32_t indicatorColor) = 0;
  // A counted entry.
  virtual void AddIssue(TBlock* block, const std::string& text, int severity) = 0;
  // Ready-made entries: the block needs the setting "Run in realtime" (severity 3); a
  // realtime run that ends gives advice to run endlessly (severity 2); the block
  // requires a standard library that the security settings leave out (severity 3).
  virtual void AddRealtimeRequired(TBlock* block) = 0;
  virtual void AddEndlessRunAdvice(TBlock* block) = 0;
  virtual void AddSecurityDisabledLibrary(TBlock* block, const std::string& library) = 0;

  static constexpr std::uint32_t NoColor = 0x1FFFFFFF;
  static constexpr std::uint32_t Red = 0x0000FF;
};
