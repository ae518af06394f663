// Long words made breakable for a wrapping label: a zero-width space after the
// separators of a long word and within each long run, tags and entities of rich text
// untouched, short words and blanks as they were.
#include "Base/BreakableText.h"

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

}  // namespace
