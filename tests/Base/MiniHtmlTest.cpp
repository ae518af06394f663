// Colour names in the shell's HTML labels.
#include "Base/MiniHtml.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <map>
#include <memory>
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
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)).toStdString(), out);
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
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)).toStdString(), out);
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
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)).toStdString(), out);
  }
}

// Inside a font run with a background, the blanks that Qt's rich text would drop become
// non-breaking spaces: every blank of a run of blanks alone (a swatch), and a blank after
// a blank or at the start of a line, in the text of the run and of the tags inside it.
// A single blank between words stays a place where a line may break; attributes and the
// text outside the run stay as they are.
TEST(MiniHtml, OnlyTheBlanksThatWouldVanishOnABackgroundBecomeNonBreaking) {
  const std::pair<const char*, const char*> cases[] = {
      // A swatch: blanks alone, at the start, after text, inside an inner tag.
      {"<font bgcolor=clYellow>  </font>", "<font style=\"background-color:#FFFF00;\">&nbsp;&nbsp;</font>"},
      {"Dot <font bgcolor=clYellow> </font>", "Dot <font style=\"background-color:#FFFF00;\">&nbsp;</font>"},
      {"<font bgcolor=clYellow><b> </b></font>", "<font style=\"background-color:#FFFF00;\"><b>&nbsp;</b></font>"},
      // Single blanks between words break; a leading blank after a blank outside the run
      // would fold into it.
      {"a b <font bgcolor=clYellow> x <a href=\"p q\">y z</a> </font> c d",
       "a b <font style=\"background-color:#FFFF00;\">&nbsp;x <a href=\"p q\">y z</a> </font> c d"},
      {"<font bgcolor=clYellow>a &amp; b</FONT > c", "<font style=\"background-color:#FFFF00;\">a &amp; b</FONT > c"},
      // Two or more in a row: each one that would fold into the one before it.
      {"<font bgcolor=clYellow>a  b   c    d</font>",
       "<font style=\"background-color:#FFFF00;\">a &nbsp;b &nbsp; c &nbsp; &nbsp;d</font>"},
      // A row of blanks goes on across tags, and a line starts after <br>.
      {"<font bgcolor=clYellow>a <b> b</b><br> c</font>",
       "<font style=\"background-color:#FFFF00;\">a <b>&nbsp;b</b><br>&nbsp;c</font>"},
      // Nested runs, inner without a background.
      {"<font bgcolor=clYellow><font color=clRed>a  b</font> c</font> d",
       "<font style=\"background-color:#FFFF00;\"><font color=\"#FF0000\">a &nbsp;b</font> c</font> d"},
      {"<font color=clRed>a  b <font bgcolor=clYellow>c  d</font>  e f</font> g",
       "<font color=\"#FF0000\">a  b <font style=\"background-color:#FFFF00;\">c &nbsp;d</font>  e f</font> g"},
      // No background, no change.
      {"<font bgcolor=clNoSuchColour>a  b</font> <p bgcolor=clYellow>c  d</p>",
       "<font>a  b</font> <p style=\"background-color:#FFFF00;\">c  d</p>"},
      {"</font> <font bgcolor=clYellow>open to  the end", "</font> <font style=\"background-color:#FFFF00;\">open to &nbsp;the end"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(MiniHtmlToRichText(QString::fromLatin1(in)).toStdString(), out);
  }
}

// The blanks the converted text shows on a background are the blanks written: the plain
// text of the document, with its non-breaking spaces as blanks, is the text without tags.
TEST(MiniHtml, ABackgroundRunShowsEveryBlankItHolds) {
  for (const char* text : {"a  b   c    d", " x ", "  ", "code(a,  b)  -- note", "   lead and trail   "}) {
    SCOPED_TRACE(text);
    QTextDocument document;
    document.setHtml(MiniHtmlToRichText(QStringLiteral("see <font bgcolor=\"#C0C0C0\">%1</font>.").arg(QLatin1String(text))));
    QString shown = document.toRawText();
    shown.replace(QChar(0xA0), QLatin1Char(' '));
    EXPECT_EQ(shown, QStringLiteral("see %1.").arg(QLatin1String(text)));
  }
}

// A long run on a background wraps as the same run without one: a wrapping label is
// no wider and no higher at a narrow width, so that a grey wiki run of a hundred
// characters leaves its window as narrow as the text beside it.
TEST(MiniHtml, ALongRunOnABackgroundWrapsAsTheSameTextWithoutOne) {
  const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog and then it runs back home again to sleep a bit");
  ASSERT_GE(words.size(), 90);
  const auto label = [](const QString& html) {
    auto shown = std::make_unique<QLabel>();
    shown->setTextFormat(Qt::RichText);
    shown->setWordWrap(true);
    shown->setText(MiniHtmlToRichText(html));
    return shown;
  };
  const auto grey = label(QStringLiteral("Run <font bgcolor=\"#C0C0C0\">%1</font> here").arg(words));
  const auto plain = label(QStringLiteral("Run <font>%1</font> here").arg(words));
  const QFontMetrics metrics(grey->font());
  EXPECT_LE(grey->minimumSizeHint().width(), plain->minimumSizeHint().width() + 2);
  EXPECT_LT(grey->minimumSizeHint().width(), metrics.horizontalAdvance(words) / 4);
  for (int width : {120, 240, 400}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(grey->heightForWidth(width), plain->heightForWidth(width));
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
