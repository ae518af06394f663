#pragma once
// TIssues: the collector that block checks write their issues into, for one check. It
// writes each entry as a coloured HTML line into a view (the shell's issues window),
// puts a heading "Block <name>" before the entries of each block (again when another
// block came in between), and counts the entries by severity 0 to 4, so that the caller
// can decide from the counts whether to run.
//
// Severities: 1 information, 2 warning ("Yellow issues are warnings and should be
// checked"), 3 error ("Red issues prevent the model to run"), 4 note. The view picks the
// marker colour of a severity. Texts are small HTML texts; links that begin with
// "DialogSimulationSettings." and a tab sheet name open the simulation settings there.
//
// Widget-free: the view is an interface the shell implements; without a view entries
// are only counted.

#include <array>
#include <cstdint>
#include <string>

class TBlock;

class TIssuesView {
public:
  virtual ~TIssuesView() = default;
  // Colours are 0x00BBGGRR values; 0x1FFFFFFF is none.
  virtual void AddSeparator(std::uint32_t color) = 0;
  virtual void AddInfo(const std::string& html, std::uint32_t marker, std::uint32_t background) = 0;
  virtual void AddIssue(const std::string& html, int severity) = 0;
};

class TIssues {
public:
  explicit TIssues(TIssuesView* view = nullptr) : FView(view) {}
  virtual ~TIssues() = default;

  // An entry that is not counted, with its marker and background colours.
  virtual void AddText(TBlock* block, const std::string& text, std::uint32_t marker, std::uint32_t background);
  // A counted entry of severity 0 to 4 (others are shown but not counted).
  virtual void AddIssue(TBlock* block, const std::string& text, int severity);
  // Ready-made entries: the block needs the setting "Run in realtime" (severity 3); a
  // realtime run that ends gives advice to run endlessly (severity 2); the block
  // requires a standard library that the security settings leave out (severity 3).
  virtual void AddRealtimeRequired(TBlock* block);
  virtual void AddEndlessRunAdvice(TBlock* block);
  virtual void AddSecurityDisabledLibrary(TBlock* block, const std::string& library);

  // The entries of severities first to last, both included.
  int Count(int first, int last) const;
  TBlock* LastBlock() const { return FLastBlock; }

  static constexpr std::uint32_t NoColor = 0x1FFFFFFF;
  static constexpr std::uint32_t White = 0xFFFFFF;
  static constexpr std::uint32_t Red = 0x0000FF;

private:
  // The heading of a block that differs from the last one.
  void Heading(TBlock* block, std::uint32_t background);

  TIssuesView* FView;
  TBlock* FLastBlock = nullptr;
  std::array<int, 5> FCounts{};
};
