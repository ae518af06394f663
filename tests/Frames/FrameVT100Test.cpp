// The terminal view: how lines are read in each mode (colours, attributes, erasing,
// cut-off and unknown sequences), the colours a state is drawn with, the state carried
// from line to line, blinking, copying, and what the painted view shows.
#include "Frames/FrameVT100.h"
#include "Frames/FrameVT100Scan.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QItemSelectionModel>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VT100::TPiece;

// Foreground and background index and the flags of a state, valid mark dropped.
uint16_t Plain(uint16_t state) { return uint16_t(state & ~VT100::Valid); }
// The foreground fills bits 0 to 2 and the background bits 3 to 5, so State(2, 1) is 2 | 8 = 10.
// The valid mark is not set, so a scanned state must go through Plain before it is compared.
uint16_t State(int foreground, int background, uint16_t flags = 0) {
  return uint16_t(foreground | (background << 3) | flags);
}

// The texts of the pieces joined, with "|" between pieces.
std::string Texts(const std::vector<TPiece>& pieces) {
  // The bar is written once some text is there, so pieces with empty text at the front leave no
  // trace in the result.
  std::string out;
  for (const TPiece& p : pieces) {
    if (!out.empty()) out += "|";
    out += p.Text;
  }
  return out;
}

// One line scanned in VT100 mode: Start is the state carried in from the line before, End the
// state handed on to the next.
struct TScanCase {
  const char* Name;
  std::string Line;
  uint16_t Start;
  std::string ShownText;  // the drawn texts joined by "|"
  uint16_t End;           // without the valid mark
};

TEST(FrameVT100Scan, VT100SequencesSetColoursAndAttributesAndTheRestIsDrawn) {
  // The literal "\x1b" "cB" is split because a hex escape would otherwise swallow the "c" as
  // another digit. In "\x1b(BB" the designation takes one character, so the second B is text. An
  // empty parameter counts as 0: "31;;1" sets red, resets, then sets bold, which leaves white on
  // black in bold. Parameters after the sixteenth are dropped: 31 in seventeenth place changes
  // nothing, while 32 in sixteenth place gives green.
  const std::vector<TScanCase> cases = {
      {"plain text", "hello", VT100::DefaultState, "hello", VT100::DefaultState},
      {"red foreground", "\x1b[31mred", VT100::DefaultState, "red", State(1, 0)},
      {"reset by 0", "\x1b[31mA\x1b[0mB", VT100::DefaultState, "A|B", VT100::DefaultState},
      {"reset without parameters", "\x1b[31;42mA\x1b[mB", VT100::DefaultState, "A|B", VT100::DefaultState},
      {"bold faint blue", "\x1b[1;2;34mx", VT100::DefaultState, "x", State(4, 0, VT100::Bold | VT100::Faint)},
      {"background", "\x1b[43mx", VT100::DefaultState, "x", State(7, 3)},
      {"underline reverse hidden", "\x1b[4;7;8mx", VT100::DefaultState, "x",
       State(7, 0, VT100::Underline | VT100::Reverse | VT100::Hidden)},
      {"blink", "\x1b[5mx", VT100::DefaultState, "x", State(7, 0, VT100::Blink)},
      {"unknown parameters ignored", "\x1b[3;38;48;99mx", VT100::DefaultState, "x", VT100::DefaultState},
      {"empty parameter reads 0", "\x1b[31;;1mx", VT100::DefaultState, "x", State(7, 0, VT100::Bold)},
      {"state carried in", "more", State(2, 1), "more", State(2, 1)},
      {"reset sequence c", "\x1b[1;33mA\x1b" "cB", VT100::DefaultState, "A|B", VT100::DefaultState},
      {"character set designation", "A\x1b(BB\x1b)0C", VT100::DefaultState, "A|B|C", VT100::DefaultState},
      {"cursor and mode sequences change nothing", "\x1b[2;5HA\x1b[7hB\x1b[7lC", VT100::DefaultState, "A|B|C",
       VT100::DefaultState},
      {"unknown final ignored", "A\x1b[5xB", VT100::DefaultState, "A|B", VT100::DefaultState},
      {"private mode: question mark is the final", "\x1b[?25hX", VT100::DefaultState, "25hX", VT100::DefaultState},
      {"not a sequence: the rest is text", "A\x1bZ\x1b[31mB", VT100::DefaultState, "A|Z [31mB", VT100::DefaultState},
      {"control characters are blanks", "a\tb\rc", VT100::DefaultState, "a b c", VT100::DefaultState},
      {"cut off after ESC", "abc\x1b", VT100::DefaultState, "abc", VT100::DefaultState},
      {"cut off after the bracket", "abc\x1b[", VT100::DefaultState, "abc", VT100::DefaultState},
      {"cut off inside the parameters", "abc\x1b[31", VT100::DefaultState, "abc", VT100::DefaultState},
      {"cut off after a separator", "abc\x1b[31;", VT100::DefaultState, "abc", VT100::DefaultState},
      {"cut off designation", "abc\x1b(", VT100::DefaultState, "abc", VT100::DefaultState},
      {"huge number", "\x1b[99999999999999999999999mx", VT100::DefaultState, "x", VT100::DefaultState},
      {"more than sixteen parameters", "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;31mx", VT100::DefaultState, "x",
       VT100::DefaultState},
      {"sixteenth parameter kept", "\x1b[0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;32mx", VT100::DefaultState, "x",
       State(2, 0)},
  };
  for (const TScanCase& c : cases) {
    SCOPED_TRACE(c.Name);
    uint16_t state = c.Start;
    // The state is both input and output: Scan starts from the carried-in value and leaves the
    // state at the end of the line in it.
    std::vector<TPiece> pieces = VT100::Scan(c.Line, VT100::ModeVT100, state);
    // Erase sequences also come back as pieces, so the text pieces are picked out before their
    // texts are compared.
    std::vector<TPiece> drawn;
    for (const TPiece& p : pieces)
      if (p.Kind == TPiece::KindText) drawn.push_back(p);
    EXPECT_EQ(Texts(drawn), c.ShownText);
    EXPECT_EQ(Plain(state), c.End);
    EXPECT_TRUE(state & VT100::Valid);
    // EndState must agree with a full scan, because it is the way to a line's end state without
    // building pieces.
    EXPECT_EQ(Plain(VT100::EndState(c.Line, c.Start)), c.End);
  }
}

TEST(FrameVT100Scan, EachTextPieceCarriesTheStateItIsDrawnWith) {
  uint16_t state = VT100::DefaultState;
  // Each piece keeps the state in force when its text began, not the final one. The second
  // sequence adds bold and a blue background to the red already set, so "c" has foreground 1 and
  // background 4.
  const auto pieces = VT100::Scan("a\x1b[31mb\x1b[1;44mc", VT100::ModeVT100, state);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(Plain(pieces[0].State), VT100::DefaultState);
  EXPECT_EQ(Plain(pieces[1].State), State(1, 0));
  EXPECT_EQ(Plain(pieces[2].State), State(1, 4, VT100::Bold));
}

TEST(FrameVT100Scan, EraseSequencesBecomePiecesWithTheirParameter) {
  struct TCase {
    std::string Line;
    TPiece::TKind Kind;
    int Parameter;
  };
  // A missing parameter means the same as 0, so "\x1b[J" and "\x1b[0J" give equal pieces.
  const std::vector<TCase> cases = {
      {"\x1b[J", TPiece::KindEraseDisplay, 0}, {"\x1b[0J", TPiece::KindEraseDisplay, 0}, {"\x1b[1J", TPiece::KindEraseDisplay, 1},
      {"\x1b[2J", TPiece::KindEraseDisplay, 2}, {"\x1b[K", TPiece::KindEraseLine, 0},    {"\x1b[1K", TPiece::KindEraseLine, 1},
      {"\x1b[2K", TPiece::KindEraseLine, 2},
  };
  for (const TCase& c : cases) {
    uint16_t state = VT100::DefaultState;
    const auto pieces = VT100::Scan(c.Line, VT100::ModeVT100, state);
    // An ASSERT, because pieces[0] is read next. The message drops the first character, ESC, so
    // that it stays readable in the output.
    ASSERT_EQ(pieces.size(), 1u) << c.Line.substr(1);
    EXPECT_EQ(pieces[0].Kind, c.Kind) << c.Line.substr(1);
    EXPECT_EQ(pieces[0].Parameter, c.Parameter) << c.Line.substr(1);
  }
  uint16_t state = VT100::DefaultState;
  // A parameter above 2 is no known erase, so the sequence vanishes: no piece and no text.
  EXPECT_TRUE(VT100::Scan("\x1b[3J", VT100::ModeVT100, state).empty());
}

TEST(FrameVT100Scan, PlainModeBlanksControlsAndNamesModeShowsThemInverted) {
  uint16_t state = VT100::DefaultState;
  // Outside VT100 mode ESC is a control character like the others. It becomes one blank, and the
  // rest of the sequence, "[31m", stays as text within the same single piece.
  const auto plain = VT100::Scan("a\tb\x1b[31mc", VT100::ModePlain, state);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].Text, "a b [31mc");
  EXPECT_EQ(state, VT100::DefaultState);  // no state change outside VT100 mode

  // Each control character ends the running text and becomes a piece of its own, so "b" and "[31m"
  // are separate texts with ESC between them.
  const auto named = VT100::Scan("a\tb\x1b[31m\x01", VT100::ModeControlNames, state);
  std::vector<std::pair<TPiece::TKind, std::string>> got;
  for (const TPiece& p : named) got.emplace_back(p.Kind, p.Text);
  const std::vector<std::pair<TPiece::TKind, std::string>> expected = {
      {TPiece::KindText, "a"},   {TPiece::KindControlName, "HT"},    {TPiece::KindText, "b"},
      {TPiece::KindControlName, "ESC"}, {TPiece::KindText, "[31m"}, {TPiece::KindControlName, "SOH"}};
  EXPECT_EQ(got, expected);
  EXPECT_STREQ(VT100::ControlName(0), "NUL");
  EXPECT_STREQ(VT100::ControlName(31), "US");
  // 32 is the first code above the control characters; it yields an empty string, not a null
  // pointer.
  EXPECT_STREQ(VT100::ControlName(32), "");
}

TEST(FrameVT100Scan, BlinkIsSeenOnlyWhenALineAsksForIt) {
  bool seen = false;
  VT100::EndState("\x1b[31mred", VT100::DefaultState, &seen);
  EXPECT_FALSE(seen);
  // The blink parameter counts in any place of the list; here it follows bold.
  VT100::EndState("\x1b[1;5mx", VT100::DefaultState, &seen);
  EXPECT_TRUE(seen);
}

TEST(FrameVT100Colours, StatesAreDrawnInThePaletteWithoutEverHidingTheText) {
  struct TCase {
    const char* Name;
    uint16_t State;
    bool Selected;
    bool Phase;
    VT100::TColours Expected;
  };
  // Text that would equal its background is drawn in the fixed pair MoneyGreen on SkyBlue. That
  // covers black on black and also blinking: with the phase on the text takes the background
  // colour, the two match, and the pair steps in. Reverse swaps first, so State(2, 4) becomes blue
  // on lime. Faint picks the darker palette entry, blue to navy and white to silver. A selected
  // line loses its own colours but keeps bold.
  const std::vector<TCase> cases = {
      {"default", VT100::DefaultState, false, true, {VT100::White, VT100::Black, false, false}},
      {"red", State(1, 0), false, true, {VT100::Red, VT100::Black, false, false}},
      {"bold faint blue is bold navy", State(4, 0, VT100::Bold | VT100::Faint), false, true,
       {VT100::Navy, VT100::Black, true, false}},
      {"faint white is silver", State(7, 0, VT100::Faint), false, true, {VT100::Silver, VT100::Black, false, false}},
      {"black on black", State(0, 0), false, true, {VT100::MoneyGreen, VT100::SkyBlue, false, false}},
      {"reverse", State(2, 4, VT100::Reverse), false, true, {VT100::Blue, VT100::Lime, false, false}},
      {"underline", State(3, 0, VT100::Underline), false, true, {VT100::Yellow, VT100::Black, false, true}},
      {"blink, phase on: text takes the background", State(1, 0, VT100::Blink), false, true,
       {VT100::MoneyGreen, VT100::SkyBlue, false, false}},
      {"blink, phase off: its own colours", State(1, 0, VT100::Blink), false, false, {VT100::Red, VT100::Black, false, false}},
      {"reverse blink, phase on", State(1, 4, VT100::Blink | VT100::Reverse), false, true,
       {VT100::MoneyGreen, VT100::SkyBlue, false, false}},
      {"selected", State(1, 4, VT100::Bold), true, true, {VT100::White, VT100::SelectedBrush, true, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const VT100::TColours got = VT100::Colours(c.State, c.Selected, c.Phase);
    EXPECT_EQ(got.Text, c.Expected.Text);
    EXPECT_EQ(got.Brush, c.Expected.Brush);
    EXPECT_EQ(got.Bold, c.Expected.Bold);
    EXPECT_EQ(got.Underline, c.Expected.Underline);
  }
}

// ----------------------------------------------------------------------------
// The frame

// The pixels of a band of the painted view that look like a colour (glyphs are
// smoothed, so their edges never match exactly).
int Pixels(const QImage& image, int top, int bottom, bool (*looksLike)(const QColor&)) {
  // Counts the rows from top up to but not including bottom, clipped to the image. QRect::bottom()
  // is the last row inside a rectangle, so callers pass bottom() + 1: a row with top 0 and height
  // 14 has bottom 13 and needs 14.
  int hits = 0;
  for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (looksLike(QColor(image.pixel(x, y)))) ++hits;
  return hits;
}
// The limits leave a gap between the three colours: a half-blended edge such as (128, 0, 0) counts
// as none of them, so smoothing cannot turn up as a wrong colour.
bool Reddish(const QColor& c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; }
bool Whitish(const QColor& c) { return c.red() > 180 && c.green() > 180 && c.blue() > 180; }
bool Blackish(const QColor& c) { return c.red() < 10 && c.green() < 10 && c.blue() < 10; }

// GoogleTest builds a new fixture for each test, so lines, emulation mode and blink state start
// fresh every time.
class FrameVT100Test : public ::testing::Test {
protected:
  // The member frame is built before this body runs. It is shown here so that the list has a
  // layout and the row rectangles mean something.
  FrameVT100Test() {
    frame.resize(400, 200);
    frame.show();
  }
  // Pending events run first, so that added lines are laid out before the picture is taken.
  // Grabbing the viewport leaves out frame and scroll bars, which keeps the picture in the same
  // coordinates as Row.
  QImage Painted() {
    QApplication::processEvents();
    return frame.ListBox()->viewport()->grab().toImage();
  }
  // The rectangle is in viewport coordinates and moves when the list scrolls, so take it after the
  // last line has been added and laid out.
  QRect Row(int row) { return frame.ListBox()->visualRect(frame.ListBox()->model()->index(row, 0)); }
  TFrameVT100 frame{nullptr};
};

TEST_F(FrameVT100Test, ColourCarriesToTheNextLineUntilReset) {
  frame.AddLine("\x1b[31mRED");
  frame.AddLine("still red");
  frame.AddLine("\x1b[0mwhite");
  frame.AddLine("plain");
  EXPECT_EQ(Plain(frame.LineStartState(1)), State(1, 0));
  EXPECT_EQ(Plain(frame.LineEndState(1)), State(1, 0));
  EXPECT_EQ(Plain(frame.LineStartState(3)), VT100::DefaultState);

  const QImage image = Painted();
  const QRect row1 = Row(1);
  const QRect row3 = Row(3);
  // Twenty is a floor for "letters were drawn", since the real count depends on the font. The zero
  // checks are exact: not one pixel of the other colour may appear.
  EXPECT_GT(Pixels(image, row1.top(), row1.bottom() + 1, Reddish), 20);
  EXPECT_EQ(Pixels(image, row1.top(), row1.bottom() + 1, Whitish), 0);
  EXPECT_GT(Pixels(image, row3.top(), row3.bottom() + 1, Whitish), 20);
  EXPECT_EQ(Pixels(image, row3.top(), row3.bottom() + 1, Reddish), 0);
  // Below the last line the view shows the background colour.
  const int below = image.height() - (row3.bottom() + 2);
  // Every pixel of the band must be background. With a picture 200 high and row 3 ending at 59,
  // the band starts at 61 and has 139 rows, so 139 times the width is expected. The view must
  // therefore be taller than the four lines.
  EXPECT_EQ(Pixels(image, row3.bottom() + 2, image.height(), Blackish), below * image.width());
}

TEST_F(FrameVT100Test, ControlNamesModeDrawsTheNameInverted) {
  frame.SetEmulation(VT100::ModeControlNames);
  frame.AddLine("\tx");
  const QImage image = Painted();
  const QRect row = Row(0);
  // "HT" inverted: a white block with black letters at the line's start.
  EXPECT_GT(Pixels(image, row.top(), row.bottom() + 1, Whitish), 8 * row.height());
  EXPECT_EQ(frame.Emulation(), VT100::ModeControlNames);
  // 7 is not a mode: the call is ignored and the earlier mode stays.
  frame.SetEmulation(7);
  EXPECT_EQ(frame.Emulation(), VT100::ModeControlNames);
}

TEST_F(FrameVT100Test, BlinkingRepaintsEverySecondAndClearForgetsIt) {
  EXPECT_TRUE(frame.BlinkPhase());
  EXPECT_EQ(frame.Timer()->interval(), 1000);
  EXPECT_TRUE(frame.Timer()->isActive());
  frame.AddLine("\x1b[5mblink");
  // The picture is thrown away. The call is there to lay out and paint the blinking line before
  // BlinkSeen is asked.
  Painted();
  EXPECT_TRUE(frame.BlinkSeen());
  // Calling the handler flips the phase at once, without waiting a second for the real timer.
  frame.TimerTimer();
  EXPECT_FALSE(frame.BlinkPhase());
  frame.Clear();
  EXPECT_FALSE(frame.BlinkSeen());
  EXPECT_EQ(frame.LineCount(), 0);
}

TEST_F(FrameVT100Test, CopyPutsTheRawTextsOfTheSelectedLinesInListOrder) {
  frame.AddLine("one");
  frame.AddLine("\x1b[32mtwo");
  frame.AddLine("three");
  QItemSelectionModel* selection = frame.ListBox()->selectionModel();
  const auto index = [&](int row) { return frame.ListBox()->model()->index(row, 0); };
  // Row 2 is selected before row 1 on purpose, so that copying in the order of selection would
  // fail the test.
  selection->select(index(2), QItemSelectionModel::Select);
  selection->select(index(1), QItemSelectionModel::Select);
  frame.Copytoclipboard1Click();
  // The escape sequence is copied as it stands, and each line, the last one too, ends with a
  // carriage return and line feed.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("\x1b[32mtwo\r\nthree\r\n"));
  EXPECT_EQ(frame.Copytoclipboard1()->text(), QStringLiteral("Copy to clipboard"));
}

TEST_F(FrameVT100Test, AddingLinesScrollsToTheLastOne) {
  // 200 lines are far more than a view 200 pixels high can show, so the last one is visible only
  // if the list has scrolled.
  for (int k = 0; k < 200; ++k) frame.AddLine("line " + std::to_string(k));
  QApplication::processEvents();
  const QRect last = Row(199);
  // A partly visible last row is enough, hence an intersection and not containment.
  EXPECT_TRUE(frame.ListBox()->viewport()->rect().intersects(last));
  // Every line's state is known without drawing the lines above it.
  EXPECT_EQ(Plain(frame.LineEndState(199)), VT100::DefaultState);
}

}  // namespace
