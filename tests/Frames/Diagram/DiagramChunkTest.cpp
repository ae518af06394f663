// The chunk of the diagram's script state, line for line against the golden file.
#include "Frames/Diagram/DiagramChunk.h"

#include "common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Compares the text from DiagramChunk() with a golden Lua file, first line by line so that a
// difference names its line, then as whole strings, because Lines drops the line breaks and cannot
// show a missing last one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DiagramChunk, MatchesTheGoldenFileLineForLine) {
  QFile file(TestDataPath("Frames/Diagram/DiagramChunk.lua"));
  // Opened without the Text flag, so Qt converts no line ends and the final comparison sees the
  // bytes as stored.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const std::string golden(bytes.constData(), std::size_t(bytes.size()));
  const std::string chunk = DiagramChunk();
  const std::vector<std::string> expected = Lines(golden);
  const std::vector<std::string> actual = Lines(chunk);
  // Both size checks are fatal because the loop indexes actual by the length of expected.
  ASSERT_EQ(actual.size(), 73u);
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
  EXPECT_EQ(chunk, golden) << "line ends and the final line break";
}

}  // namespace
