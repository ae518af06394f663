// Colour names in the shell's HTML labels.
#include "Base/MiniHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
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
      {"Dot <FONT BGCOLOR=\"#102030\">  </FONT>", "Dot <FONT style=\"background-color:#102030;\">&nbsp;&nbsp;</FONT>"},
      {"<p align=\"left\" bgcolor=clSilver>p</p>", "<p align=\"left\" style=\"background-color:#C0C0C0;\">p</p>"},
      {"<font style=\"font-weight:bold\" bgcolor='red'>x</font>",
       "<font style=\"background-color:#FF0000;font-weight:bold\">x</font>"},
      {"<font bgcolor=\" #0f0 \">x</font>", "<font style=\"background-color:#00FF00;\">x</font>"},
      {"<table bgcolor=\"#FF0000\"><tr><td>t</td></tr></table>",
       "<table bgcolor=\"#FF0000\"><tr><td>t</td></tr></table>"},
      {"bgcolor=\"x\" outside a tag", "bgcolor=\"x\" outside a tag"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)), QString::fromLatin1(out));
  }
}

// A bgcolor that is no colour leaves no background (the attribute goes, the rest of the
// tag stays), nor does a colour one sees through.
TEST(MiniHtml, ABackgroundThatIsNoColourIsLeftOut) {
  const std::pair<const char*, const char*> cases[] = {
      {"<font bgcolor=\"clNoSuchColour\">x y</font>", "<font>x y</font>"},
      {"<font color=clRed bgcolor=clNoSuchColour size=2>x</font>", "<font color=\"#FF0000\" size=2>x</font>"},
      {"<p align=\"left\" bgcolor='nonsense'>p</p>", "<p align=\"left\">p</p>"},
      {"<font bgcolor=\"#12345\">x</font>", "<font>x</font>"},
      {"<font bgcolor=\"\">x</font>", "<font>x</font>"},
      {"<font bgcolor=\"red;color:white\">x</font>", "<font>x</font>"},
      {"<font bgcolor=\"transparent\">x</font>", "<font>x</font>"},
      {"<font bgcolor=\"clNone\">x</font>", "<font>x</font>"},
      {"<font style=\"color:blue\" bgcolor=clNoSuchColour>x</font>", "<font style=\"color:blue\">x</font>"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)), QString::fromLatin1(out));
  }
}

// Blanks inside a font run with a background keep their width: they become non-breaking
// spaces, in the text of the run and of the tags inside it, not in any tag's attributes
// nor outside the run.
TEST(MiniHtml, BlanksOnABackgroundKeepTheirWidth) {
  const std::pair<const char*, const char*> cases[] = {
      {"a b <font bgcolor=clYellow> x <a href=\"p q\">y z</a> </font> c d",
       "a b <font style=\"background-color:#FFFF00;\">&nbsp;x&nbsp;<a href=\"p q\">y&nbsp;z</a>&nbsp;</font> c d"},
      {"<font bgcolor=clYellow><font color=clRed>a b</font> c</font> d",
       "<font style=\"background-color:#FFFF00;\"><font color=\"#FF0000\">a&nbsp;b</font>&nbsp;c</font> d"},
      {"<font color=clRed>a b <font bgcolor=clYellow>c d</font> e f</font> g",
       "<font color=\"#FF0000\">a b <font style=\"background-color:#FFFF00;\">c&nbsp;d</font> e f</font> g"},
      {"<font bgcolor=clNoSuchColour>a b</font> <p bgcolor=clYellow>c d</p>",
       "<font>a b</font> <p style=\"background-color:#FFFF00;\">c d</p>"},
      {"<font bgcolor=clYellow>a &amp; b</FONT > c", "<font style=\"background-color:#FFFF00;\">a&nbsp;&amp;&nbsp;b</FONT > c"},
      {"</font> <font bgcolor=clYellow>open to the end", "</font> <font style=\"background-color:#FFFF00;\">open&nbsp;to&nbsp;the&nbsp;end"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)), QString::fromLatin1(out));
  }
}

// The converted text drawn in black on a white ground 400 pixels wide: the number of
// pixels of each colour.
std::map<QRgb, int> Drawn(const QString& miniHtml) {
  QTextDocument document;
  document.setDocumentMargin(0);
  document.setHtml(MiniHtmlToRichText(miniHtml));
  document.setTextWidth(400);
  QImage image(400, int(document.size().height()) + 1, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, Qt::black);
  document.documentLayout()->draw(&painter, context);
  painter.end();
  std::map<QRgb, int> count;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++count[image.pixel(x, y)];
  return count;
}

// A swatch of two blanks shows as a block of its colour as wide as two blanks, at the
// end of a line too; a bgcolor that is no colour leaves the text on the ground around it.
TEST(MiniHtml, ASwatchShowsAndAnUnknownBackgroundLeavesTheTextReadable) {
  const QFontMetrics metrics{QTextDocument().defaultFont()};
  const int blank = metrics.horizontalAdvance(QChar(0xA0));
  ASSERT_GT(blank, 0);
  for (const char* html : {"Dot color <font bgcolor=\"#102030\">  </font>",
                           "Dot color <font bgcolor=\"#102030\">  </font> and more",
                           "<font bgcolor=\"#102030\">  </font>"}) {
    SCOPED_TRACE(html);
    const int swatch = Drawn(QString::fromLatin1(html))[qRgb(0x10, 0x20, 0x30)];
    EXPECT_GE(swatch, 2 * blank * metrics.ascent() * 9 / 10);
    EXPECT_LE(swatch, 2 * (blank + 1) * (metrics.lineSpacing() + 2));
  }
  // A known name for contrast: the same text on yellow.
  EXPECT_GT((Drawn(QStringLiteral("<font bgcolor=\"clYellow\">Readable text</font>"))[qRgb(255, 255, 0)]), 0);
  for (const char* html : {"<font bgcolor=\"clNoSuchColour\">Readable text</font>",
                           "<p bgcolor=\"clNoSuchColour\">Readable text</p>",
                           "<font bgcolor=\"clNoSuchColour\" color=\"#000000\">Readable text</font>"}) {
    SCOPED_TRACE(html);
    std::map<QRgb, int> drawn = Drawn(QString::fromLatin1(html));
    const int dark = drawn[qRgb(0, 0, 0)];
    EXPECT_GT(dark, 0) << "the text is drawn";
    // Black glyphs on white: a small share of the line is black; on a black ground it
    // would be all of the text's box.
    EXPECT_LT(dark, metrics.horizontalAdvance(QStringLiteral("Readable text")) * metrics.height() / 2);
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
