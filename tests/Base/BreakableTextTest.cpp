// Long words made breakable for a wrapping label: a zero-width space after the
// separators of a long word and within each long run, tags and entities of rich text
// untouched, short words and blanks as they were. A label that shows such a text gives
// the text without the break points to whoever copies from it.
#include "Base/BreakableText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The text with each zero-width space shown as "|".
std::string Marked(const QString& text) { return QString(text).replace(QChar(0x200B), QLatin1Char('|')).toStdString(); }

TEST(BreakableText, LongWordsGetPlacesToBreakAndTheRestStaysAsItWas) {
  const struct {
    const char* Text;
    bool Html;
    const char* Marked;
  } cases[] = {
      {"a short text, e.g. this one", false, "a short text, e.g. this one"},
      {"/run/user/1000/vela-0123456789ab/vela-target", false, "/run/user/1000/|vela-|0123456789ab/|vela-|target"},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", false,
       "xxxxxxxxxxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxxxxxxxxxx|xxxxxxxxxxxxxxxx"},
      // A tag or an entity is never cut, a tag ends no word.
      {"<b>/run/user/1000/</b>vela-0123456789ab&amp;<a href=\"/a/very/long/link/target/that/is/kept\">x</a>", true,
       "<b>/run/user/1000/|</b>vela-|0123456789ab&amp;<a href=\"/a/very/long/link/target/that/is/kept\">x</a>"},
      // In plain text "<" and "&" are characters like the others.
      {"<b>/run/user/1000/</b>", false, "<b>/run/user/|1000/|</|b>"},
      {"a path at the end /run/user/1000/", false, "a path at the end /run/user/1000/"},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.Text);
    const QString broken = BreakableText::Of(text, c.Html);
    EXPECT_EQ(Marked(broken), c.Marked) << c.Text;
    EXPECT_EQ(QString(broken).remove(QChar(0x200B)), text) << c.Text;
  }
}

const QString PathMessage = QStringLiteral(
    "Can't open '/home/someone/Projects/vela-dashboard-0123456789/.ShowSubSystem--ShowSubSystem/Display--display'");

// The label keeps the text given; a text set on the label by other means is its own
// text without zero-width spaces.
TEST(BreakableText, TheLabelKeepsTheTextGiven) {
  QLabel label;
  BreakableText::SetLabelText(label, PathMessage, false);
  EXPECT_NE(label.text(), PathMessage) << "the label shows the break points";
  EXPECT_EQ(BreakableText::LabelText(label), PathMessage);
  label.clear();
  EXPECT_EQ(BreakableText::LabelText(label), QString());
  label.setText(QStringLiteral("a/b") + QChar(0x200B) + QStringLiteral("c"));
  EXPECT_EQ(BreakableText::LabelText(label), QStringLiteral("a/bc"));
}

// Guards: what is copied from a label that breaks long words is the text without the
// break points, all of it or a part, in plain and in rich text; a text that is not the
// label's selection stays as it was put.
TEST(BreakableText, ACopyFromTheLabelIsTheTextWithoutBreakPoints) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  QLabel label;
  label.setWordWrap(true);
  label.setTextInteractionFlags(Qt::TextSelectableByMouse);
  label.resize(200, 200);
  BreakableText::SetLabelText(label, PathMessage, false);
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
  label.setFocus();

  clipboard->clear();
  QTest::keyClick(&label, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), PathMessage);

  // A part: from the path's start to its end, break points included in the selection.
  const qsizetype start = label.text().indexOf(QLatin1Char('/'));
  label.setSelection(int(start), int(label.text().lastIndexOf(QLatin1Char('\'')) - start));
  ASSERT_TRUE(label.selectedText().contains(QChar(0x200B)));
  QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("/home/someone/Projects/vela-dashboard-0123456789/"
                                              ".ShowSubSystem--ShowSubSystem/Display--display"));

  // Rich text: the copied plain text and HTML are without break points.
  BreakableText::SetLabelText(label, QStringLiteral("<b>Can't open</b> ") + PathMessage.mid(11), true);
  ASSERT_TRUE(label.text().contains(QChar(0x200B)));
  QTest::keyClick(&label, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), PathMessage);
  ASSERT_TRUE(clipboard->mimeData()->hasHtml());
  EXPECT_FALSE(clipboard->mimeData()->html().contains(QChar(0x200B)));
  EXPECT_TRUE(clipboard->mimeData()->html().contains(QStringLiteral("font-weight")))
      << "the bold part stays bold: " << clipboard->mimeData()->html().toStdString();

  // Another text with a zero-width space, while the label has a selection, is not the
  // label's to change.
  ASSERT_TRUE(label.hasSelectedText());
  const QString other = QStringLiteral("x") + QChar(0x200B) + QStringLiteral("y");
  clipboard->setText(other);
  EXPECT_EQ(clipboard->text(), other);
}

}  // namespace
