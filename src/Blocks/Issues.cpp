/*
 * Turns the findings of block checks into view entries under block headings and a tally by
 * severity. An entry passes Heading first, then goes to the view if there is one; only AddIssue
 * counts. The ready-made entries call the virtual AddIssue, so an override of it receives them
 * too.
 */
#include "Blocks/Issues.h"

#include "Blocks/Block.h"

#include <algorithm>

void TIssues::Heading(TBlock* block, std::uint32_t background) {
  // A null block gets no heading and leaves FLastBlock alone, so its entry lands under the heading
  // shown before it.
  if (!block || block == FLastBlock) return;
  // Set ahead of the view test, so LastBlock also works without a view.
  FLastBlock = block;
  if (!FView) return;
  FView->AddSeparator(background);
  FView->AddInfo("Block <b>" + block->GetName() + "</b>", NoColor, background);
}

void TIssues::AddText(TBlock* block, const std::string& text, std::uint32_t marker, std::uint32_t background) {
  Heading(block, background);
  if (FView) FView->AddInfo(text, marker, background);
}

void TIssues::AddIssue(TBlock* block, const std::string& text, int severity) {
  Heading(block, White);
  if (FView) FView->AddIssue(text, severity);
  if (severity >= 0 && severity < int(FCounts.size())) ++FCounts[severity];
}

void TIssues::AddRealtimeRequired(TBlock* block) {
  AddIssue(block,
           "This block must run in realtime. So enable this option in <a "
           "href=\"DialogSimulationSettings.TabSheetGeneral\">simulation settings</a>",
           3);
}

void TIssues::AddEndlessRunAdvice(TBlock* block) {
  AddIssue(block,
           "A realtime system mostly runs endless.\nSet <i>Simulation end time</i> to 0.0 for local simulations.\nFor "
           "a realtime target system set the option <i>Endless run</i>",
           2);
}

void TIssues::AddSecurityDisabledLibrary(TBlock* block, const std::string& library) {
  AddIssue(block,
           "The system library <b>" + library +
               "</b> is disabled for security reasons. Enable this library in <a "
               "href=\"DialogSimulationSettings.TabSheetSecurity\">simulation settings</a>",
           3);
}

int TIssues::Count(int first, int last) const {
  // Both ends are clamped to the array: Count(-2, 9) sums severities 0 to 4, and first above last
  // gives 0.
  int sum = 0;
  for (int s = std::max(first, 0); s <= last && s < int(FCounts.size()); ++s) sum += FCounts[s];
  return sum;
}
