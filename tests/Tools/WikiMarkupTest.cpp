// The wiki's markup: blocks, inline pairs, links, images and code blocks rendered to
// the window's mini-HTML, and page text kept from becoming HTML or leaving the wiki.
#include "Tools/ToolsHtml.h"
#include "Tools/WikiMarkup.h"

#include "Core/Utils.h"
#include "common/TestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The HTML of the first block of the text.
std::string Block(const std::string& text, const std::string& folder = "/wiki") {
  TWikiRenderer renderer(folder);
  renderer.Start(text);
  return renderer.ParseBlock();
}

struct TCase {
  const char* Text;
  const char* Html;
};

TEST(WikiMarkup, BlocksRenderAsTheMarkupSays) {
  const TCase cases[] = {
      {"!Main\n", "\n<br><font color=\"#365F91\" size=\"25\">Main</font><br><br>\n"},
      {"!!Sub\n", "\n<br><font color=\"#365F91\" size=\"20\">Sub</font><br><br>\n"},
      {"!!!Three\n", "\n<br><font color=\"#365F91\" size=\"15\">Three</font><br><br>\n"},
      {"!!!!Four\n", "\n<br><font color=\"#365F91\" size=\"15\">Four</font><br><br>\n"},
      {"*a\n*b\n", "<ul><li>a\n<li>b\n</ul>"},
      {"##x\n", "<b>1</b> #x<br>\n"},
      {"plain text\n", "plain text\n"},
      {"--ab\n", "--ab\n"},
      {"-a\n", "-a\n"},
      {"a\n\n\nb", "a<br><br>\n"},
      {"''bold //it// x''\n", "<b>bold <i>it</i> x</b>\n"},
      {"__u__ ~~s~~ ^^p^^ ,,b,,\n", "<u>u</u> <s>s</s> <sup>p</sup> <sub>b</sub>\n"},
      {"a/b, c'd\n", "a/b, c'd\n"},
      {"<<x > y\nz>>!\n", "<font bgcolor=\"#C0C0C0\">x &gt; y\nz</font>!\n"},
      {"[[Page]]\n", "<a href=\"Page\">Page</a>\n"},
      {"[[Shown|Target_page]]\n", "<a href=\"Target_page\">Shown</a>\n"},
      {"[word] [i] [im] [img] [imgx]\n", "[word] [i] [im] [img] [imgx]\n"},
      {"\\''not bold\n", "''not bold\n"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Block(c.Text), c.Html) << c.Text;
}

TEST(WikiMarkup, NumberedListsRestartAfterABlankLine) {
  TWikiRenderer renderer("/wiki");
  const std::vector<std::string> blocks = renderer.RenderPage("#one\n#two\n\n#three\n");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0].find("<b>1</b> one<br>\n<b>2</b> two<br>\n"), std::string::npos);
  EXPECT_NE(blocks[1].find("<b>1</b> three"), std::string::npos);
}

TEST(WikiMarkup, EveryBlockStartsWithTheAnchorOfItsFirstLine) {
  TWikiRenderer renderer("/wiki");
  const std::vector<std::string> blocks = renderer.RenderPage("!Title\nfirst\r\nsecond\n");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].rfind("<ind x=\"960\"><a href=\"#0\">...</a><br>\n<br><font", 0), 0u);
  EXPECT_EQ(blocks[1], "<ind x=\"960\"><a href=\"#1\">...</a><br>first\n");
  EXPECT_EQ(blocks[2], "<ind x=\"960\"><a href=\"#2\">...</a><br>second\n");
}

TEST(WikiMarkup, CodeBlocksNumberTheirLinesAndShowMarkupAsText) {
  const std::string html = Block("--- lua\n\nif a < b then ''x'' end\n\nreturn a > b\n---\n\nafter");
  EXPECT_EQ(html,
            "<br>\n<p align=\"left\" bgcolor=\"#F0F0F0\"><font face=\"Courier New\">\n"
            "<i>001 </i>if a &lt; b then ''x'' end\n"
            "<br><i>002 </i>\n"
            "<br><i>003 </i>return a &gt; b\n"
            "</font></p><br>\n");
  // A block the text ends before its closing line is closed all the same.
  EXPECT_EQ(Block("---\nx"), "<br>\n<p align=\"left\" bgcolor=\"#F0F0F0\"><font face=\"Courier New\">\n"
                             "<i>001 </i>x\n</font></p><br>\n");
}

TEST(WikiMarkup, AnOpenPairInAHeadingDrawsTheNextLineIn) {
  EXPECT_EQ(Block("!a ''b\nc\nd"), "\n<br><font color=\"#365F91\" size=\"25\">a <b>b\n</b>c</font><br><br>\n");
}

// Pages are outside input: HTML in a page is text, and link targets cannot break out of
// their attribute.
TEST(WikiMarkup, HtmlInAPageIsShownAsText) {
  EXPECT_EQ(Block("<script>alert(1)</script> & <b>\n"),
            "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;\n");
  EXPECT_EQ(Block("[[x\" onclick=\"y|a\"b]]\n"), "<a href=\"a&quot;b\">x&quot; onclick=&quot;y</a>\n");
}

TEST(WikiMarkup, ImagesLoadOnlyFromTheWikiFolder) {
  EXPECT_EQ(Block("[img[pic.png]]\n"), "<img src=\"file:///wiki/pic.png\">\n");
  EXPECT_EQ(Block("[img[]]x\n"), "x\n");
  EXPECT_EQ(Block("[img[../../etc/passwd]]\n"), "[img[../../etc/passwd]]\n");
  EXPECT_EQ(Block("[img[/etc/passwd]]\n"), "[img[/etc/passwd]]\n");
  EXPECT_EQ(Block("[img[http://example.org/a.png]]\n"), "[img[http://example.org/a.png]]\n");
}

TEST(WikiMarkup, PageNamesStayInsideTheWiki) {
  for (const char* good : {"Main", "Sinks_and_sources", "A page"}) EXPECT_TRUE(IsPageName(good)) << good;
  for (const char* bad : {"", "../x", "a/b", "a\\b", ".hidden", "http://x", "C:x", "a\nb"}) EXPECT_FALSE(IsPageName(bad)) << bad;
  EXPECT_EQ(PageTitle("Use_the_Wiki"), "Use the Wiki");
}

TEST(WikiMarkup, DeeplyNestedPairsDoNotExhaustTheStack) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += i % 2 ? "//" : "''";
  TWikiRenderer renderer("/wiki");
  EXPECT_EQ(renderer.RenderPage(text).size(), 1u);
}

TEST(ToolsHtml, IndentsFontsAndParagraphsBecomeRichText) {
  EXPECT_EQ(ToolsHtmlToRichText(QStringLiteral("<ind x=\"960\"><a href=\"#0\">...</a><br>text")),
            QStringLiteral("<div style=\"margin-left:960px\"><a href=\"#0\">...</a></div>text"));
  EXPECT_EQ(ToolsHtmlToRichText(QStringLiteral("%a<ind x=\"50\">A letter")),
            QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\"><tr><td width=\"50\">%a</td><td>A letter</td></tr></table>"));
  EXPECT_EQ(ToolsHtmlToRichText(QStringLiteral("<font color=\"#365F91\" size=\"25\">H</font>")),
            QStringLiteral("<span style=\"color:#365F91;font-size:25px;\">H</span>"));
  // Backgrounds, also where colours are named as the program names them.
  EXPECT_EQ(ToolsHtmlToRichText(QStringLiteral("<font color=clBlue bgcolor=\"clYellow\">x</font>")),
            QStringLiteral("<span style=\"color:#0000FF;background-color:#FFFF00;\">x</span>"));
  EXPECT_EQ(ToolsHtmlToRichText(QStringLiteral("<p align=\"left\" bgcolor=\"#F0F0F0\">code</p>")),
            QStringLiteral("<p align=\"left\" style=\"margin:0;background-color:#F0F0F0;\">code</p>"));
  // A background that is no colour is left out here too; on one, the blanks that would
  // vanish keep their width, a single blank stays a place where a line may break.
  EXPECT_EQ(ToolsHtmlToRichText(QStringLiteral("<font size=\"12\" bgcolor=\"clNoSuchColour\">a b</font>")),
            QStringLiteral("<span style=\"font-size:12px;\">a b</span>"));
  EXPECT_EQ(ToolsHtmlToRichText(QStringLiteral("<font bgcolor=\"clYellow\">a b  c</font> d")).toStdString(),
            "<span style=\"background-color:#FFFF00;\">a b &nbsp;c</span> d");
}

}  // namespace

namespace {

// The wikis that ship with the program: every page renders, and every page link leads
// to a page of the same wiki, so that reading the help never makes empty pages.
TEST(ShippedWikis, EveryPageLinkLeadsToAnExistingPage) {
  const QDir wikis(TestDataPath("../../resources/Wiki"));
  const QStringList names = wikis.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  EXPECT_TRUE(names.contains("vela"));
  EXPECT_TRUE(names.contains("Use the Wiki"));
  EXPECT_TRUE(names.contains("WritingGenericBlock"));
  const QRegularExpression link("<a href=\"([^\"]*)\">");
  for (const QString& name : names) {
    const QDir wiki(wikis.filePath(name));
    EXPECT_TRUE(wiki.exists("Main")) << name.toStdString();
    for (const QString& page : wiki.entryList(QDir::Files)) {
      TWikiRenderer renderer(wiki.path().toStdString());
      const std::vector<std::string> blocks = renderer.RenderPage(ReadRegularFile(wiki.filePath(page), 1 << 20));
      EXPECT_FALSE(blocks.empty()) << page.toStdString();
      for (const std::string& block : blocks) {
        auto it = link.globalMatch(QString::fromStdString(block));
        while (it.hasNext()) {
          const QString target = it.next().captured(1);
          if (target.startsWith('#')) continue;
          EXPECT_TRUE(IsPageName(target.toStdString())) << page.toStdString() << ": " << target.toStdString();
          EXPECT_TRUE(wiki.exists(target)) << name.toStdString() << "/" << page.toStdString() << ": " << target.toStdString();
        }
      }
    }
  }
}

// The page links of a shipped page, in the order they stand.
QStringList PageLinks(const QDir& wiki, const QString& page) {
  QStringList targets;
  TWikiRenderer renderer(wiki.path().toStdString());
  const QRegularExpression link("<a href=\"([^\"#][^\"]*)\">");
  for (const std::string& block : renderer.RenderPage(ReadRegularFile(wiki.filePath(page), 1 << 20))) {
    auto it = link.globalMatch(QString::fromStdString(block));
    while (it.hasNext()) targets << it.next().captured(1);
  }
  return targets;
}

// Every page of a shipped wiki is reached from its page Main by following links, so
// that a reader who starts at Main (F1) finds every page.
TEST(ShippedWikis, EveryPageIsReachedFromMain) {
  const QDir wikis(TestDataPath("../../resources/Wiki"));
  for (const QString& name : wikis.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QDir wiki(wikis.filePath(name));
    QStringList reached{QStringLiteral("Main")};
    for (qsizetype i = 0; i < reached.size(); ++i)
      for (const QString& target : PageLinks(wiki, reached[i]))
        if (!reached.contains(target) && wiki.exists(target)) reached << target;
    for (const QString& page : wiki.entryList(QDir::Files))
      EXPECT_TRUE(reached.contains(page)) << name.toStdString() << "/" << page.toStdString() << " is not linked";
  }
}

// The help's pages on deploying, watching targets and the dashboard are linked from the
// start page itself, where a newcomer looks first.
TEST(ShippedWikis, TheStartPageLinksThePagesANewcomerLooksFor) {
  const QDir help(TestDataPath("../../resources/Wiki/vela"));
  const QStringList links = PageLinks(help, QStringLiteral("Main"));
  for (const char* page : {"Samples", "User_levels", "Deploying_to_a_target", "Status_codes", "Tracer", "Syslog",
                           "CAN_monitor", "Tabbed_GUI"}) {
    EXPECT_TRUE(links.contains(QString::fromLatin1(page))) << page;
    EXPECT_TRUE(help.exists(QString::fromLatin1(page))) << page;
  }
}

// Every block of the shipped library has its page in the help.
TEST(ShippedWikis, EveryLibraryBlockHasAHelpPage) {
  const QDir library(TestDataPath("../../library"));
  const QDir help(TestDataPath("../../resources/Wiki/vela"));
  int blocks = 0;
  for (const QString& group : library.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    for (const QString& block : QDir(library.filePath(group)).entryList(QDir::Files)) {
      ++blocks;
      EXPECT_TRUE(help.exists(block)) << block.toStdString();
      EXPECT_TRUE(help.exists("Library_" + group)) << group.toStdString();
    }
  EXPECT_GT(blocks, 0);
}

}  // namespace

namespace {

// The window shows every line of a page on a line of its own, so a paragraph written
// over several lines breaks mid-sentence: in the shipped pages a line of text that
// stops in the middle of a sentence is not followed by more text. Headings, list items,
// code blocks and blank lines keep their own lines.
TEST(ShippedWikis, ParagraphsAreNotBrokenInsideASentence) {
  const QDir wikis(TestDataPath("../../resources/Wiki"));
  const auto isText = [](const QString& line) {
    return !line.trimmed().isEmpty() && !line.startsWith('!') && !line.startsWith('#') && !line.startsWith('*') &&
           !line.startsWith(QStringLiteral("---"));
  };
  int pages = 0;
  for (const QString& name : wikis.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QDir wiki(wikis.filePath(name));
    for (const QString& page : wiki.entryList(QDir::Files)) {
      ++pages;
      const QStringList lines =
          QString::fromLatin1(ReadRegularFile(wiki.filePath(page), 1 << 20)).remove('\r').split('\n');
      bool code = false;
      for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral("---"))) code = !code;
        if (code || lines[i].isEmpty() || !isText(lines[i + 1])) continue;
        if (lines[i].startsWith('!') || lines[i].startsWith(QStringLiteral("---"))) continue;
        const QChar last = lines[i].back();
        EXPECT_FALSE(last.isLetterOrNumber() || last == ',' || last == '(')
            << name.toStdString() << "/" << page.toStdString() << " line " << i + 1 << " runs on: "
            << lines[i].right(30).toStdString() << " | " << lines[i + 1].left(30).toStdString();
      }
    }
  }
  EXPECT_GT(pages, 0);
}

}  // namespace
