// Colour names in the shell's HTML labels.
#include "Base/MiniHtml.h"

#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

TEST(MiniHtml, ColourNamesBecomeHexValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"<FONT color=\"clRed\">x</FONT>", "<FONT color=\"#FF0000\">x</FONT>"},
      {"<font color=clBlue bgcolor='clYellow'>x</font>",
       "<font color=\"#0000FF\" style=\"background-color:#FFFF00;\">x</font>"},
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

// Qt's rich text knows bgcolor only on tables and the body: on <font> and <p> it becomes
// the tag's CSS background, which Qt shows.
TEST(MiniHtml, BackgroundsOfFontsAndParagraphsBecomeStyles) {
  const std::pair<const char*, const char*> cases[] = {
      {"<font bgcolor=\"clYellow\">hit</font>", "<font style=\"background-color:#FFFF00;\">hit</font>"},
      {"Dot <FONT BGCOLOR=\"#102030\">  </FONT>", "Dot <FONT style=\"background-color:#102030;\">  </FONT>"},
      {"<p align=\"left\" bgcolor=clSilver>p</p>", "<p align=\"left\" style=\"background-color:#C0C0C0;\">p</p>"},
      {"<font style=\"font-weight:bold\" bgcolor='red'>x</font>",
       "<font style=\"background-color:red;font-weight:bold\">x</font>"},
      {"<table bgcolor=\"#FF0000\"><tr><td>t</td></tr></table>",
       "<table bgcolor=\"#FF0000\"><tr><td>t</td></tr></table>"},
      {"bgcolor=\"x\" outside a tag", "bgcolor=\"x\" outside a tag"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)), QString::fromLatin1(out));
  }
}

// What the converted text shows: the named colours as foreground and background.
TEST(MiniHtml, TheConvertedTextShowsItsColours) {
  QTextDocument document;
  document.setHtml(MiniHtmlToRichText(QStringLiteral("<font color=\"clBlue\">name</font> "
                                                     "<font bgcolor=\"clYellow\">hit</font> "
                                                     "<font color=clRed bgcolor=clNavy>both</font>")));
  std::map<QString, std::pair<QColor, QColor>> seen;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      seen[it.fragment().text()] = {
          format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor(),
          format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color() : QColor()};
    }
  EXPECT_EQ(seen[QStringLiteral("name")], std::make_pair(QColor(0, 0, 255), QColor()));
  EXPECT_EQ(seen[QStringLiteral("hit")], std::make_pair(QColor(), QColor(255, 255, 0)));
  EXPECT_EQ(seen[QStringLiteral("both")], std::make_pair(QColor(255, 0, 0), QColor(0, 0, 128)));
}

}  // namespace
