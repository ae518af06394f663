/*
 * Fails a case whose skip gives no accepted reason: the installed listener looks through each
 * skipped case's result parts and tests their messages with Allowed.
 */
#include "common/SkipCheck.h"

bool TSkipCheck::Allowed(const std::string& message) {
  // For "\nruns elsewhere" start is 1 and the comparison begins there; a blank message is refused.
  const std::size_t start = message.find_first_not_of(" \t\n");
  if (start == std::string::npos) return false;
  for (const char* opening : {"runs ", "not on this machine: "})
    if (message.compare(start, std::char_traits<char>::length(opening), opening) == 0) return true;
  return false;
}

// GoogleTest's listener list owns the object and deletes it.
void TSkipCheck::Install() { ::testing::UnitTest::GetInstance()->listeners().Append(new TSkipCheck); }

// GoogleTest calls the listeners' OnTestEnd in reverse order, so this one runs before the
// printer's, and a failure added here is the case's own.
void TSkipCheck::OnTestEnd(const ::testing::TestInfo& test) {
  const ::testing::TestResult* result = test.result();
  // Skipped() is false once a part has failed.
  if (!result || !result->Skipped()) return;
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (!part.skipped() || Allowed(part.message())) continue;
    ADD_FAILURE_AT(part.file_name() ? part.file_name() : "", part.line_number())
        << "this case skipped (\"" << part.message() << "\"), but on a machine set up by scripts/install-deps.sh test "
        << "it must run: a case skips only when it runs inside another entry (\"runs ...\") or for what no set-up "
           "gives (\"not on this machine: ...\")";
    // The new failure joins the parts being walked, so the loop ends here.
    return;
  }
}
