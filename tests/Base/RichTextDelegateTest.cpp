// Item views that show their items' mini-HTML: colours named as the program names them,
// hits highlighted, long rows cut, selected rows in the selection's colours.
#include "Base/RichText.h"
#include "Base/RichTextDelegate.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QtMath>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Checks that mini-HTML in a tree's items is turned into a text document, measured, cut, painted
// and offered as a tool tip. The tests put markup into a small tree, build the style option a view
// would hand its delegate, and pass both to the delegate directly. They then look at the result
// either as formatted pieces of text or as pixels counted by colour. The last test does without
// tree and delegate and cuts a document by itself.
const QString Name = QStringLiteral("<font color=\"clBlue\"><u>Gain--gain</u></font>");
const QString Hit = QStringLiteral("26:1 <font bgcolor=\"clYellow\">local</font> check = a &lt; b &amp;&amp; c");

// A tree as the global find shows its hits; the view's item options are open to the test.
class TTree : public QTreeWidget {
public:
  TTree() {
    setHeaderHidden(true);
    // A view does not take ownership of its delegate, so the tree is made its parent and frees it.
    setItemDelegate(Delegate = new TRichTextDelegate(this));
    resize(500, 200);
  }
  // The markup is stored as the item's ordinary text; only the delegate reads it as HTML. The tree
  // owns the item.
  QTreeWidgetItem* Add(const QString& html) {
    auto* item = new QTreeWidgetItem(this);
    item->setText(0, html);
    return item;
  }
  QStyleOptionViewItem Option(QTreeWidgetItem* item) {
    QStyleOptionViewItem option;
    // This fills in only what holds for the whole view. The cell's rectangle and the selected
    // state belong to one item and are added below; without them the delegate would have no width
    // to cut at and would see every row as unselected.
    initViewItemOption(&option);
    option.rect = visualItemRect(item);
    if (item->isSelected()) option.state |= QStyle::State_Selected;
    return option;
  }
  QModelIndex Index(QTreeWidgetItem* item) const { return indexFromItem(item); }
  // The item as the delegate paints it, on white.
  QImage Paint(QTreeWidgetItem* item) {
    const QStyleOptionViewItem option = Option(item);
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The option's rectangle is in viewport coordinates, while the image begins at (0, 0). Without
    // the shift a row at y = 20 would be painted 20 pixels too low, partly or wholly outside the
    // image.
    painter.translate(-option.rect.topLeft());
    Delegate->paint(&painter, option, Index(item));
    return image;
  }
  TRichTextDelegate* Delegate;
};

// Pixels near the colour (anti-aliased text comes close to its colour only in its middle).
int Count(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The comparison adds 0 or 1. Each channel may differ by at most 59: for blue (0, 0, 255) a
      // pixel (50, 50, 200) counts, while (60, 0, 255) does not.
      n += std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60 &&
           std::abs(c.blue() - colour.blue()) < 60;
    }
  return n;
}

// The colour properties of the document's pieces of text: (text, foreground, background).
struct TPiece {
  QString Text;
  // An invalid colour here and in Background means that the piece sets none itself.
  QColor Foreground;
  QColor Background;
};
// Walks the blocks and, in each, its fragments. A fragment is a run of text in one character
// format, so a coloured word comes out as a piece of its own.
std::vector<TPiece> Pieces(const QTextDocument& document) {
  std::vector<TPiece> pieces;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      // The property is asked for first because an unset brush still reads as black, a valid
      // colour that could not be told from text really set to black.
      pieces.push_back({it.fragment().text(),
                        format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor(),
                        format.hasProperty(QTextFormat::BackgroundBrush) ? format.background().color() : QColor()});
    }
  return pieces;
}

TEST(RichTextDelegate, ItemsShowTheirTextWithoutTagsAndWithTheNamedColours) {
  struct TCase {
    QString Html;
    QString Shown;
    QString Coloured;  // the piece that carries the colour
    // An invalid colour is an expectation too: the piece must not set that property.
    QColor Foreground, Background;
  } const cases[] = {
      {Name, QStringLiteral("Gain--gain"), QStringLiteral("Gain--gain"), QColor(0, 0, 255), QColor()},
      {Hit, QStringLiteral("26:1 local check = a < b && c"), QStringLiteral("local"), QColor(), QColor(255, 255, 0)},
      {QStringLiteral("  indented   by blanks"), QStringLiteral("  indented   by blanks"), QString(), QColor(),
       QColor()},
      {QStringLiteral("<font color=\"#008000\">kept</font>"), QStringLiteral("kept"), QStringLiteral("kept"),
       QColor(0, 128, 0), QColor()},
  };
  TTree tree;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Html.toStdString());
    QTreeWidgetItem* item = tree.Add(c.Html);
    QTextDocument document;
    // ItemDocument fills the document and returns whether it had to cut the text. These short rows
    // fit the tree's width, hence false.
    EXPECT_FALSE(tree.Delegate->ItemDocument(document, tree.Option(item), tree.Index(item)));
    EXPECT_EQ(document.toPlainText(), c.Shown);
    if (c.Coloured.isEmpty()) continue;
    // Without this flag the test would pass unnoticed if no piece had exactly the expected text,
    // for example if the colour reached beyond the word.
    bool found = false;
    for (const TPiece& piece : Pieces(document)) {
      if (piece.Text != c.Coloured) continue;
      found = true;
      EXPECT_EQ(piece.Foreground, c.Foreground);
      EXPECT_EQ(piece.Background, c.Background);
    }
    EXPECT_TRUE(found);
  }
}

TEST(RichTextDelegate, PaintedRowsCarryTheirColours) {
  TTree tree;
  QTreeWidgetItem* name = tree.Add(Name);
  QTreeWidgetItem* hit = tree.Add(Hit);
  const QImage nameImage = tree.Paint(name);
  const QImage hitImage = tree.Paint(hit);
  // The bound is low because few pixels of thin, anti-aliased text come close to the full colour.
  EXPECT_GT(Count(nameImage, QColor(0, 0, 255)), 20) << "the block name is blue";
  EXPECT_EQ(Count(nameImage, QColor(255, 255, 0)), 0);
  // The hit's background: a box of the word's size.
  EXPECT_GT(Count(hitImage, QColor(255, 255, 0)), 100) << "the hit is highlighted";
  EXPECT_EQ(Count(hitImage, QColor(0, 0, 255)), 0);
}

// Blue on the selection's blue would be hard to read: a selected row's text takes the
// highlighted-text colour, while a hit keeps its yellow and a readable text colour.
TEST(RichTextDelegate, ASelectedRowShowsInTheSelectionsColoursAndKeepsItsHits) {
  TTree tree;
  QTreeWidgetItem* name = tree.Add(Name);
  QTreeWidgetItem* hit = tree.Add(Hit);
  name->setSelected(true);
  hit->setSelected(true);
  QTextDocument document;
  tree.Delegate->ItemDocument(document, tree.Option(name), tree.Index(name));
  // With no colour of their own the pieces leave the choice to the painting code, which can then
  // use the selection's text colour.
  for (const TPiece& piece : Pieces(document)) EXPECT_FALSE(piece.Foreground.isValid()) << piece.Text.toStdString();
  QTextDocument hitDocument;
  tree.Delegate->ItemDocument(hitDocument, tree.Option(hit), tree.Index(hit));
  // The ordinary text colour, not the highlighted one: the hit keeps its yellow background, so its
  // text must be readable on yellow.
  const QColor text = tree.palette().color(QPalette::Active, QPalette::Text);
  for (const TPiece& piece : Pieces(hitDocument))
    if (piece.Text == QStringLiteral("local")) {
      EXPECT_EQ(piece.Background, QColor(255, 255, 0));
      EXPECT_EQ(piece.Foreground, text);
    }

  const QImage nameImage = tree.Paint(name);
  const QColor highlight = tree.palette().color(QPalette::Active, QPalette::Highlight);
  // Glyphs cover only a small part of the row, so more than half of its pixels must still show the
  // background.
  EXPECT_GT(Count(nameImage, highlight), nameImage.width() * nameImage.height() / 2) << "the selection's background";
  EXPECT_GT(Count(tree.Paint(hit), QColor(255, 255, 0)), 100);
}

TEST(RichTextDelegate, ALongRowIsCutWithAnEllipsisAndItsSizeHintHoldsItWhole) {
  TTree tree;
  // Shown without tags this is 5 + 40 + 8 + 200 = 253 characters, too wide for the 500 pixel tree,
  // with the hit near enough to the start to survive the cut.
  const QString line = QStringLiteral("12:3 ") + QString(40, QLatin1Char('x')) +
                       QStringLiteral(" <font bgcolor=\"clYellow\">needle</font> ") + QString(200, QLatin1Char('y'));
  QTreeWidgetItem* item = tree.Add(line);
  const QSize hint = tree.Delegate->sizeHint(tree.Option(item), tree.Index(item));
  EXPECT_GT(hint.width(), tree.viewport()->width());

  QTextDocument document;
  ASSERT_TRUE(tree.Delegate->ItemDocument(document, tree.Option(item), tree.Index(item)));
  const QString shown = document.toPlainText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("12:3 xxxx"))) << shown.toStdString();
  // 0x2026 is the ellipsis character.
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QStringLiteral("needle"))) << "the room holds the start of the line";

  // A cell as wide as the hint shows the row whole; one pixel less cuts it.
  QStyleOptionViewItem option = tree.Option(item);
  // The hint and the cut must agree to the pixel: a smaller hint would cut rows in columns sized
  // to their contents.
  option.rect.setWidth(hint.width());
  QTextDocument whole;
  EXPECT_FALSE(tree.Delegate->ItemDocument(whole, option, tree.Index(item)));
  EXPECT_EQ(whole.toPlainText(), QStringLiteral("12:3 ") + QString(40, QLatin1Char('x')) + QStringLiteral(" needle ") +
                                     QString(200, QLatin1Char('y')));
  option.rect.setWidth(hint.width() - 1);
  QTextDocument cut;
  EXPECT_TRUE(tree.Delegate->ItemDocument(cut, option, tree.Index(item)));

  // Rows are as high as plain rows of the tree's font, at least.
  QTreeWidgetItem* shortRow = tree.Add(QStringLiteral("plain"));
  EXPECT_GE(tree.Delegate->sizeHint(tree.Option(shortRow), tree.Index(shortRow)).height(),
            tree.fontMetrics().height());
}

TEST(RichTextDelegate, ACutRowShowsItsWholeTextAsToolTip) {
  TTree tree;
  tree.show();
  // The event below needs a global position, so the tree is on the screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
  QTreeWidgetItem* item = tree.Add(QStringLiteral("<b>start</b> ") + QString(300, QLatin1Char('z')) +
                                   QStringLiteral(" <font color=\"clRed\">end</font>"));
  const QStyleOptionViewItem option = tree.Option(item);
  // The position is given twice, in the viewport's coordinates like the option's rectangle and in
  // global ones for placing the tip.
  QHelpEvent event(QEvent::ToolTip, option.rect.center(), tree.viewport()->mapToGlobal(option.rect.center()));
  EXPECT_TRUE(tree.Delegate->helpEvent(&event, &tree, option, tree.Index(item)));
  // The closing tag shows that the tip gets the markup, not the plain text, and gets it to its end
  // although the row is cut.
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("end</font>"))) << QToolTip::text().toStdString();
  // Qt's rich text does not know the name clRed, so the tip must carry the translated value.
  EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("#FF0000"))) << QToolTip::text().toStdString();
  // The tool tip is shared by the whole application and would otherwise stay up after the tree is
  // gone.
  QToolTip::hideText();
}

TEST(RichText, AOneLineDocumentKeepsItsBlanksAndCutsOnlyWhenItMust) {
  QTextDocument document;
  SetOneLineHtml(document, QStringLiteral("a   b <font color=\"clRed\">red</font>"));
  EXPECT_EQ(document.toPlainText(), QStringLiteral("a   b red"));
  // The ideal width is fractional and is rounded up to the smallest whole width that holds the
  // line: 61.3 would give 62, so 62 leaves the text alone and 61 must cut it.
  const int width = qCeil(document.idealWidth());
  EXPECT_FALSE(ElideRichText(document, width));
  EXPECT_EQ(document.toPlainText(), QStringLiteral("a   b red"));
  EXPECT_TRUE(ElideRichText(document, width - 1));
  EXPECT_TRUE(document.toPlainText().endsWith(QChar(0x2026)));
  // The ellipsis counts towards the width, so enough text has to go to make room for it as well.
  EXPECT_LE(qCeil(document.idealWidth()), width - 1);
}

}  // namespace
