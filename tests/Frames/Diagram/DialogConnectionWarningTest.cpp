// The two warnings before a wire is drawn: their texts and captions for each case,
// whether "&Accept" is offered, the class colours and what the pictures show.
#include "Frames/Diagram/DialogClassDifferent.h"
#include "Frames/Diagram/DialogTypeRestrainsWarning.h"

#include "Base/ModalAnswerer.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds the two warning dialogs directly and reads their text, title, accept button and picture,
// without showing them; the last test alone runs them modally through the Confirm functions.
// Datatypes are single bits, so a pin's set is joined with | and the types two pins share are the
// bits set in both. Classes are plain strings, where an empty one means that the pin has no class.
// Both dialog constructors take the input pin before the output pin, while the case tables list
// the output first.
constexpr std::uint32_t Nil = 1, Boolean = 2, Number = 8, String = 16, Table = 32;

// QRect's bottom and right are the last row and column inside the area, hence <= in both loops: a
// 40 by 4 area has 160 pixels. The mask drops alpha, so only red, green and blue are compared. The
// area must lie inside the image.
int CountPixels(const QImage& image, QRect area, QRgb colour) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
  return n;
}

// Compared with Text() for equality, so wording, spelling and markup must match the dialog letter
// for letter.
const QString MoreTypes = QStringLiteral(
    "<b><font size=\"10\">Output pin supports more datatypes then the input pin can handle</font></b><br><br>Your "
    "model will work only in a limitted scope.<br><br>Keep in mind: only datatypes highlighted in green will be "
    "routed properly! All others will interrupt model execution.");

// The pieces carry singular or plural: " is" or "s are" for the output, nothing or "s" for the
// input. "s are" with an empty second piece gives "Output pin datatypes are not compatible to
// input pin datatype".
QString Incompatible(const char* outputPiece, const char* inputPiece) {
  return QStringLiteral("<font size=\"10\"><b>Output pin datatype") + QString::fromLatin1(outputPiece) +
         QStringLiteral(" not compatible to input pin datatype") + QString::fromLatin1(inputPiece) +
         QStringLiteral("</b></font><br><br>To solve this issue insert a block to convert the datatype (e.g. "
                        "NumberToBoolean, StringToNumber)<br>or use other blocks.");
}

TEST(DialogTypeRestrainsWarning, TextCaptionAndAcceptForEachCase) {
  struct TCase {
    std::uint32_t output, input;
    QString text;
    bool error;
  };
  // The shared bits decide. Number | String into Number is 24 & 8 = 8: something is shared but the
  // output has more, so it is a warning. Boolean into Number is 2 & 8 = 0: nothing is shared, so
  // it is an error without an accept button. An output of 0 shares nothing either and is worded in
  // the singular.
  const TCase cases[] = {
      {Number, Number, QString(), false},
      {Number | String, Number, MoreTypes, false},
      {Number, Number | String, QStringLiteral("Nanu?"), false},
      {Boolean, Number | String, Incompatible(" is", "s"), true},
      {Boolean | Table, Number, Incompatible("s are", ""), true},
      {0, Number, Incompatible(" is", ""), true},
      {Boolean, Number, Incompatible(" is", ""), true},
  };
  for (const TCase& c : cases) {
    TDialogTypeRestrainsWarning dialog(nullptr, "u", c.input, "y", c.output);
    EXPECT_EQ(dialog.Text(), c.text) << c.output << " into " << c.input;
    EXPECT_EQ(dialog.windowTitle(), c.error ? QStringLiteral("Datatype Error") : QStringLiteral("Datatype restrains warning"));
    // The dialog is never shown, so isVisible would be false for both buttons. isHidden tells
    // whether the button itself was hidden.
    EXPECT_EQ(dialog.ButtonAccept()->isHidden(), c.error) << c.output << " into " << c.input;
  }
}

TEST(DialogTypeRestrainsWarning, TheLabelTakesFontSizesAsPoints) {
  TDialogTypeRestrainsWarning dialog(nullptr, "u", Number, "y", Boolean);
  // Text() keeps the size="10" form, but the label must hold a style in points, because Qt's rich
  // text reads a font size attribute as an HTML size step.
  EXPECT_TRUE(dialog.Label()->text().startsWith(QStringLiteral("<font style=\"font-size:10pt\"><b>Output pin datatype is")))
      << dialog.Label()->text().toStdString();
}

TEST(DialogTypeRestrainsWarning, PictureShowsSharedAndRejectedTypes) {
  // Number and string into number: the number row in green halos on both sides, the
  // string row ends in the red pill in the middle.
  TDialogTypeRestrainsWarning dialog(nullptr, "in", Number, "out", Number | String);
  const QImage picture = dialog.Picture();
  // Areas on the input side are measured from the right edge and the middle ones from w / 2, so
  // the checks follow the width of the picture. Most counts are lower limits and do not depend on
  // the exact shape of the text.
  const int w = picture.width();
  const QRgb halo = qRgb(0xC0, 0xFF, 0xC0), green = qRgb(0, 128, 0), red = qRgb(255, 0, 0);
  EXPECT_GT(CountPixels(picture, QRect(30, 22, 120, 28), halo), 50) << "output halo";
  EXPECT_GT(CountPixels(picture, QRect(w - 150, 22, 120, 28), halo), 50) << "input halo";
  EXPECT_GT(CountPixels(picture, QRect(w / 2 - 20, 33, 40, 4), green), 20) << "number line through the middle";
  EXPECT_GT(CountPixels(picture, QRect(w / 2 - 110, 60, 220, 14), red), 500) << "string: rejected";
  EXPECT_EQ(CountPixels(picture, QRect(w - 150, 60, 120, 14), qRgb(128, 0, 0)), 0) << "no string on the input side";
}

// The result for "A" has the outer bytes of the hash swapped: 0x52D054 comes out as 0x54D052.
TEST(DialogClassDifferent, ColourIsAFixedHash) {
  // Worked by hand: "A" is 65; h = 65 * 76963 ^ 37 * 54059 = 0x4C5563 ^ 0x1E8537 = 0x52D054.
  EXPECT_EQ(ClassColor("A"), 0x54D052u);
  // Bytes above 127 count as negative values.
  EXPECT_NE(ClassColor("\xC3\xA9"), ClassColor("\x43\x29"));
  // This text hashes to 0 and takes 1041928 (0x0FE608) instead.
  EXPECT_EQ(ClassColor(std::string_view("Cf\x14t", 4)), 0x08E60Eu);
  // A literal and a std::string with the same text must give the same colour, so it depends on the
  // characters alone.
  EXPECT_EQ(ClassColor("SI.m"), ClassColor(std::string("SI.m")));
  EXPECT_NE(ClassColor("SI.m"), ClassColor("SI.s"));
}

TEST(DialogClassDifferent, TextAndAcceptForEachCase) {
  struct TCase {
    const char *output, *input;
    QString text;
    bool acceptHidden;
  };
  // Two different classes are the one case that hides the accept button. If one side is empty, the
  // text names the other class and accepting stays possible; if both are empty, there is no text
  // at all.
  const TCase cases[] = {
      {"SI.m", "SI.s",
       QStringLiteral("<b><font size=\"10\">The class of output and input pin are incompatile</font></b><br><br>It is "
                      "not possible to connect pins of different classes.<br>Please check program logic or use "
                      "suitable interface blocks or logic."),
       true},
      {"", "Image",
       QStringLiteral("<b><font size=\"10\">The output pin has no specified class, the input pin has the class "
                      "<i>&lt;Image&gt;</i></font></b><br><br>This is possible if the output pin data is compatible "
                      "to the class of the input pin."),
       false},
      {"Color.RGB8", "",
       QStringLiteral("<b><font size=\"10\">The output pin has the class <i>&lt;Color.RGB8&gt;</i>, the input pin has "
                      "no specified class</font></b><br><br>This is possible for two cases:<ul><li>The block with the "
                      "input pin (and the pin also) is a class transparent block like switch, select, mux/demux, "
                      "unitdelay, ...<li>The blocks input pin can handle this kind of class</ul><br>"),
       false},
      {"", "", QString(), false},
      // A class is shown as text, never as markup.
      {"", "<b>x", QStringLiteral("<b><font size=\"10\">The output pin has no specified class, the input pin has the "
                                  "class <i>&lt;&lt;b&gt;x&gt;</i></font></b><br><br>This is possible if the output "
                                  "pin data is compatible to the class of the input pin."),
       false},
  };
  for (const TCase& c : cases) {
    TDialogClassDifferent dialog(nullptr, "u", c.input, "y", c.output);
    // The title is the same in all cases, unlike that of the datatype dialog, which changes for an
    // error.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Calass compatibility warning"));
    EXPECT_EQ(dialog.Text(), c.text) << c.output << " / " << c.input;
    EXPECT_EQ(dialog.ButtonAccept()->isHidden(), c.acceptHidden) << c.output << " / " << c.input;
  }
}

TEST(DialogClassDifferent, PictureShowsTheClassesAndIncompatible) {
  // The input class comes first here, so "SI.m" is the output and its colour is looked for on the
  // left.
  TDialogClassDifferent both(nullptr, "u", "SI.s", "y", "SI.m");
  QImage picture = both.Picture();
  int w = picture.width();
  // ClassColor keeps red in the lowest byte, while QRgb has it above green and blue. 0x54D052
  // becomes red 0x52, green 0xD0 and blue 0x54.
  const auto rgb = [](std::uint32_t c) { return qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); };
  EXPECT_GT(CountPixels(picture, QRect(10, 27, 160, 16), rgb(ClassColor("SI.m"))), 300);
  EXPECT_GT(CountPixels(picture, QRect(w - 170, 27, 160, 16), rgb(ClassColor("SI.s"))), 300);
  EXPECT_GT(CountPixels(picture, QRect(w / 2 - 110, 27, 220, 16), qRgb(255, 0, 0)), 500);

  TDialogClassDifferent one(nullptr, "u", "Image", "y", "");
  picture = one.Picture();
  // The width is read again because this picture comes from another dialog.
  w = picture.width();
  EXPECT_GT(CountPixels(picture, QRect(10, 27, 160, 16), qRgb(0x80, 0x80, 0x80)), 300) << "undefined output is gray";
  // With one class undefined the connection is allowed, so the red field that the first dialog
  // shows in the middle must be missing.
  EXPECT_EQ(CountPixels(picture, QRect(w / 2 - 110, 27, 220, 16), qRgb(255, 0, 0)), 0);
}

TEST(ConnectionWarnings, AcceptConfirmsAndCancelDrops) {
  for (const bool accept : {true, false}) {
    // The answerer must exist before the Confirm calls, which block until their dialog closes.
    // Both dialogs derive from TDialogConnectionWarning, so one answerer serves both; the cast to
    // a reference throws if some other dialog opens.
    TScopedModalAnswerer answer([&](QDialog& d) {
      auto& dialog = dynamic_cast<TDialogConnectionWarning&>(d);
      QTest::mouseClick(accept ? dialog.ButtonAccept() : dialog.ButtonCancel(), Qt::LeftButton);
      return true;
    });
    // Both pairs are cases that offer the accept button: the types share Number, and one of the
    // classes is empty. A pair without anything in common would leave no button to click.
    EXPECT_EQ(ConfirmTypeRestrains(nullptr, "u", Number, "y", Number | Nil), accept);
    EXPECT_EQ(ConfirmClassDifferent(nullptr, "u", "", "y", "SI.m"), accept);
  }
}

}  // namespace
