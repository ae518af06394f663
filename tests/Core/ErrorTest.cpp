/*
 * Checks how an error collects its text and reaches whoever reports it. A TError starts with a
 * source name, a line and a first text; later lines are appended, and Message joins them with line
 * feeds while Text and what() put a "File: … Line: …" heading in front. Show passes that full text
 * to the error display, which a scoped set of services records here. The remaining tests cover the
 * errors thrown for shell result codes and the trace written to standard error on request.
 */
#include "Core/Error.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Error, TextDropsFolderOfSource) {
  TError e("Folder\\Name", 5, std::string("t"));
  EXPECT_EQ(e.Text(), "File: Name Line: 5\nt");
  EXPECT_EQ(e.Message(), "t");
  EXPECT_STREQ(e.what(), "File: Name Line: 5\nt");
}

// The text given to the constructor counts as the first line, so two additions make three.
// AddBlock is an ordinary added line with the name wrapped as Block '...'.
TEST(Error, AddedLinesExtendTextAndLines) {
  TError e("Blocks\\Block", 12, std::string("first"));
  e.AddLine(std::string("second"));
  e.AddBlock("Gain1");
  EXPECT_EQ(e.Message(), "first\nsecond\nBlock 'Gain1'");
  EXPECT_EQ(e.Text(), "File: Block Line: 12\nfirst\nsecond\nBlock 'Gain1'");
  ASSERT_EQ(e.Lines().size(), 3u);
  EXPECT_EQ(e.Lines()[2], "Block 'Gain1'");
}

// With QString in view, plain literals, std::string and QString texts all build an error.
TEST(Error, TextsOfEveryKind) {
  TError e("Core\\Name", 9, "literal");
  e.AddLine("added literal");
  e.AddLine(std::string("added std"));
  e.AddLine(QStringLiteral("added Gr\u00FC\u00DFe"));
  // Messages are held as UTF-8, so each of the two non-ASCII letters becomes two bytes. The
  // literal is split before the last "e" because a hex escape would otherwise take that letter as
  // another digit.
  EXPECT_EQ(e.Message(), "literal\nadded literal\nadded std\nadded Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(e.Lines().size(), 4u);
  EXPECT_EQ(TError("A\\B", 1, QStringLiteral("wide")).Message(), "wide");
  try {
    throw TError("Core\\Name", 10, "thrown literal");
  } catch (const TError& caught) {
    EXPECT_EQ(caught.Text(), "File: Name Line: 10\nthrown literal");
  }
}

TEST(Error, CaughtAsStdException) {
  try {
    throw TError("Core\\X", 1, std::string("boom"));
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "File: X Line: 1\nboom");
  }
}

TEST(Error, ShowGoesToErrorDisplay) {
  // The services must be in place before Show is called, since the recorded list is read from them
  // afterwards.
  TScopedServices services;
  TError::Show(TError("A\\B", 3, std::string("shown")));
  ASSERT_EQ(services.ErrorDisplay.Errors.size(), 1u);
  EXPECT_EQ(services.ErrorDisplay.Errors[0], "File: B Line: 3\nshown");
}

TEST(ShellExecuteError, ListedCodesThrowOthersPass) {
  struct {
    int Code;
    const char* Text;
  } const cases[] = {
      {2, "The specified file was not found"},
      {3, "The specified path was not found"},
      {5, "The operating system denied access to the specified file"},
      {8, "There was not enough memory to complete the operation"},
      {11, "The .exe file is invalid (non-Win32 .exe or error in .exe image)"},
      {26, "A sharing violation occurred"},
      {32, "The specified DLL was not found"},
  };
  for (const auto& c : cases) {
    try {
      ThrowShellExecuteError(c.Code);
      ADD_FAILURE() << "no error for " << c.Code;
    } catch (const TError& e) {
      EXPECT_EQ(e.Message(), c.Text) << c.Code;
      // The line stored in the error is looked up in the source and must contain the message
      // itself, so each throw has to keep its text on the line it reports.
      EXPECT_NE(OwnSourceLine("Core/Error.cpp", e.Line()).find(c.Text), std::string::npos) << c.Code;
      EXPECT_EQ(e.SourceName(), "Error");
    }
  }
  // Only the listed codes throw: 1 and 4 pass although they lie between listed ones, and so do 0
  // and values above 32.
  for (int code : {0, 1, 4, 33, 42, 1000}) EXPECT_NO_THROW(ThrowShellExecuteError(code)) << code;
}

// The variable changes between two calls in one process, so DebugTrace must not remember the
// answer from its first call.
TEST(DebugTraceDeath, WritesPaddedTraceOnlyWhenAskedFor) {
  ::unsetenv("VELA_DEBUG_TRACE");
  testing::internal::CaptureStderr();
  DebugTrace("X", 7, QStringLiteral("t"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nobody reads the traces";
  ::setenv("VELA_DEBUG_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  DebugTrace("X", 7, QStringLiteral("t"));
  const std::string out = testing::internal::GetCapturedStderr();
  ::unsetenv("VELA_DEBUG_TRACE");
  // For this input the trace has ten blanks in front and eighty behind, then one line feed.
  EXPECT_EQ(out, std::string(10, ' ') + "[X:7] t" + std::string(80, ' ') + "\n");
}
