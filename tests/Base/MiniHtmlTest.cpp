// Colour names in the shell's HTML labels.
#include "Base/MiniHtml.h"

#include <gtest/gtest.h>

namespace {

TEST(MiniHtml, ColourNamesBecomeHexValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"<FONT color=\"clRed\">x</FONT>", "<FONT color=\"#FF0000\">x</FONT>"},
      {"<font color=clBlue bgcolor='clYellow'>x</font>", "<font color=\"#0000FF\" bgcolor=\"#FFFF00\">x</font>"},
      {"<FONT COLOR=\"clwebOrange\">x</FONT>", "<FONT COLOR=\"#FFA500\">x</FONT>"},
      {"<FONT color=\"#800000\"><b>kept</b></FONT>", "<FONT color=\"#800000\"><b>kept</b></FONT>"},
      {"<FONT color=\"clNoSuchColour\">x</FONT>", "<FONT color=\"clNoSuchColour\">x</FONT>"},
      {"color=clRed in plain text", "color=\"#FF0000\" in plain text"},
      {"class clRed", "class clRed"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)), QString::fromLatin1(out));
  }
}

}  // namespace
