// The status-code window's side dialogs (settings, value, history, sliders) and the
// parameter-files page.
#include "Dialogs/DialogStatusCode.h"
#include "Dialogs/DialogStatusCodeHistory.h"
#include "Dialogs/DialogStatusCodeSettings.h"
#include "Dialogs/DialogStatusCodeSliders.h"
#include "Dialogs/DialogStatusCodeValue.h"
#include "Dialogs/FrameParameterFiles.h"

#include "DialogsTestSupport.h"
#include "common/ControlImage.h"
#include "Core/Error.h"
#include "Core/Utils.h"
#include "Targets/ParameterFile.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

// Builds the value that a dialog starts from. The text decides its kind: "3" gives an integer,
// "1.5" a number, "true" a boolean and "1.5:2" a pair. Nothing here checks that the text parsed,
// so a mistyped literal shows up in a later expectation.
TStatusValue Value(const char* text) {
  TStatusValue v;
  v.Parse(text);
  return v;
}

// A window of one peer whose replies are recorded.
class StatusCodeSideDialogs : public ::testing::Test {
protected:
  // The sender is installed before the first message arrives, so whatever the server sends from
  // then on lands in Sent. It keeps the data and drops the peer and port, which is why the
  // expectations compare bare message texts.
  void SetUp() override {
    Server.SetSender([this](const std::string&, uint16_t, const std::string& data) { Sent.push_back(data); }, 13536);
    // Gives the peer an integer (5), a number (6) and a boolean (7). The tests pick a tag by the
    // kind they need, so changing one of these values changes the type their dialogs show.
    Server.Receive("192.0.2.7", "5=42,6=1.5,7=true", "");
    Window = std::make_unique<TDialogStatusCode>(nullptr, 0, "192.0.2.7", Server, Dir.path());
    Window->FastTick();
  }
  // Works for the indexes received in SetUp; the looked-up pointer is dereferenced unchecked. It
  // returns a reference, so a test can change the Info of the window's own tag before handing that
  // tag to a dialog.
  TStatusCodeTag& Tag(int index) { return *Window->GetTag(Window->FindRow(index, 5)); }

  QTemporaryDir Dir;
  TStatusCodeServer Server;
  std::vector<std::string> Sent;
  // Declared last so that it is destroyed first, while the server and the folder it was built with
  // still exist.
  std::unique_ptr<TDialogStatusCode> Window;
};

// ----------------------------------------------------------------------------
// Settings

TEST_F(StatusCodeSideDialogs, SettingsBelowLevelFiveLeaveOnlyTheFreeFieldsUsable) {
  TStatusCodeSettings settings;
  // Level 4 is the highest level below the limit, and the second dialog below uses 5, so the pair
  // pins the exact step at which the fields unlock.
  TDialogStatusCodeSettings dialog(nullptr, 4, settings, Tag(5), Window.get());
  EXPECT_FALSE(dialog.Note()->isHidden());
  EXPECT_FALSE(dialog.Field("EditDescription")->isEnabled());
  EXPECT_FALSE(dialog.Field("EditFormat")->isEnabled());
  EXPECT_FALSE(dialog.Type()->isEnabled());
  EXPECT_FALSE(dialog.RangeActive()->isEnabled());
  EXPECT_TRUE(dialog.Field("EditSampleRate")->isEnabled());
  TDialogStatusCodeSettings full(nullptr, 5, settings, Tag(5), Window.get());
  EXPECT_TRUE(full.Note()->isHidden());
  EXPECT_TRUE(full.Field("EditFormat")->isEnabled());
}

TEST_F(StatusCodeSideDialogs, RangeFieldsFollowTheTypeAndTheActiveBox) {
  TStatusCodeSettings settings;
  TDialogStatusCodeSettings dialog(nullptr, 5, settings, Tag(5), Window.get());
  EXPECT_EQ(dialog.Type()->currentText(), QStringLiteral("Integer"));
  QLineEdit* low = dialog.Field("EditRangeMin");
  QLineEdit* high = dialog.Field("EditRangeMax");
  EXPECT_FALSE(low->isEnabled());
  dialog.RangeActive()->setChecked(true);
  EXPECT_TRUE(low->isEnabled());
  // Switching the range on fills both limits with "0", so the fields do not start empty.
  EXPECT_EQ(low->text(), QStringLiteral("0"));
  EXPECT_EQ(high->text(), QStringLiteral("0"));
  // setText bypasses the line edit's validator, so the text gets in and hasAcceptableInput has to
  // tell whether it is valid.
  low->setText(QStringLiteral("1.5"));  // integers only for the type Integer
  EXPECT_FALSE(low->hasAcceptableInput());
  // The same text "1.5" becomes acceptable without being typed again, so the type change alone
  // must replace the rule for the field.
  dialog.Type()->setCurrentIndex(2);  // Number
  EXPECT_TRUE(low->hasAcceptableInput());
  // A Boolean has no range: the limits are disabled and emptied although the test has not unticked
  // the range box.
  dialog.Type()->setCurrentIndex(0);  // Boolean
  EXPECT_FALSE(low->isEnabled());
  EXPECT_EQ(low->text(), QString());
  EXPECT_EQ(high->text(), QString());
}

TEST_F(StatusCodeSideDialogs, OkWritesTheFieldsInOrderAndStopsAtAFieldWithoutNumber) {
  TStatusCodeSettings settings;
  // A recognisable old rate, which must survive the failed Store below.
  settings.SampleRate = 10;
  TDialogStatusCodeSettings dialog(nullptr, 5, settings, Tag(6), Window.get());
  EXPECT_EQ(dialog.Type()->currentText(), QStringLiteral("Number"));
  dialog.Field("EditDescription")->setText(QStringLiteral("Flow"));
  dialog.Field("EditFormat")->setText(QStringLiteral("a * 2"));
  dialog.RangeActive()->setChecked(true);
  dialog.Field("EditRangeMin")->setText(QStringLiteral("-1.5"));
  // A decimal comma is accepted as well as a point; "2,5" is stored as 2.5.
  dialog.Field("EditRangeMax")->setText(QStringLiteral("2,5"));
  dialog.Field("EditSampleRate")->setText(QStringLiteral("fast"));
  // Store converts and writes field by field into the caller's settings and does not roll back.
  // When the sample rate throws, the description and the range limit are already changed while the
  // rate is still 10.
  EXPECT_THROW(dialog.Store(), TError);
  EXPECT_EQ(settings.Description, QStringLiteral("Flow"));  // written before the failing field
  EXPECT_DOUBLE_EQ(settings.RangeMax, 2.5);
  EXPECT_DOUBLE_EQ(settings.SampleRate, 10);
  dialog.Field("EditSampleRate")->setText(QStringLiteral("100"));
  // After a failure the same dialog can store again; this run passes the corrected field and
  // completes.
  dialog.Store();
  EXPECT_DOUBLE_EQ(settings.SampleRate, 100);
  EXPECT_EQ(settings.Format, "a * 2");
  EXPECT_TRUE(settings.RangeActive);
  EXPECT_DOUBLE_EQ(settings.RangeMin, -1.5);
}

TEST_F(StatusCodeSideDialogs, ThePreviewShowsTheFiveTestValuesThroughTheFormat) {
  TStatusCodeSettings settings;
  settings.Description = QStringLiteral("Speed");
  TDialogStatusCodeSettings dialog(nullptr, 5, settings, Tag(5), Window.get());
  ASSERT_EQ(dialog.Preview()->topLevelItemCount(), 5);
  EXPECT_EQ(dialog.TestValues()->item(4)->text(), QStringLiteral("11.1 -22.2"));
  EXPECT_EQ(dialog.Preview()->topLevelItem(2)->text(1), QStringLiteral("42"));
  // With an empty format the values appear in their own notation: the integer as "42", the pair of
  // floats with three decimals.
  EXPECT_EQ(dialog.Preview()->topLevelItem(4)->text(1), QStringLiteral("11.100 -22.200"));
  EXPECT_EQ(dialog.Preview()->topLevelItem(0)->text(2), QStringLiteral("Speed"));
  // Taking out "&" leaves both blanks around it, so "a & 0.5" becomes "a  0.5". That is no valid
  // formula, and the preview reports the error without a call of Test.
  dialog.TakeSnippet(QStringLiteral("a & 0.5"));  // "&" is removed from a snippet
  EXPECT_EQ(dialog.Field("EditFormat")->text(), QStringLiteral("a  0.5"));
  EXPECT_TRUE(dialog.Preview()->topLevelItem(2)->text(1).startsWith(QStringLiteral("Error ")));
  dialog.Field("EditFormat")->setText(QStringLiteral("a * 0.1"));
  dialog.Test();
  // The third test value goes through the new formula: 42 * 0.1 = 4.2.
  EXPECT_EQ(dialog.Preview()->topLevelItem(2)->text(1), QStringLiteral("4.2"));
  EXPECT_TRUE(settings.Format.empty());  // the settings change only with "&Ok"
}

TEST_F(StatusCodeSideDialogs, TheUnitLabelsFollowTheUnit) {
  TStatusCodeSettings settings;
  TDialogStatusCodeSettings dialog(nullptr, 5, settings, Tag(5), Window.get());
  ASSERT_GT(dialog.Unit()->count(), 2);
  dialog.Unit()->setCurrentIndex(2);
  EXPECT_EQ(dialog.UnitSymbol()->text(), QString::fromUtf8(TStatusCodeSettings::UnitSymbol(2)));
  // In Qt, index -1 means that nothing is selected. The label must then be cleared, as there is no
  // unit to look up.
  dialog.Unit()->setCurrentIndex(-1);
  EXPECT_EQ(dialog.UnitSymbol()->text(), QString());
}

// ----------------------------------------------------------------------------
// Value

TEST_F(StatusCodeSideDialogs, TheValueDialogLimitsItsFieldsToTheKindAndRange) {
  {
    // Without settings there is no range, so the limit is that of a single-precision float, about
    // 3.4e38: 1e30 passes and 4e38 disables the button.
    TDialogStatusCodeValue number(nullptr, nullptr, Value("1.5"));
    number.Field(0)->setText(QStringLiteral("1e30"));
    EXPECT_TRUE(number.OkButton()->isEnabled());
    EXPECT_FLOAT_EQ(float(number.GetValue().AsFloat()), 1e30f);
    number.Field(0)->setText(QStringLiteral("4e38"));
    EXPECT_FALSE(number.OkButton()->isEnabled());
  }
  {
    TStatusCodeSettings settings;
    settings.RangeActive = true;
    // Fractional limits on an integer: 10 lies below 10.9 and is accepted, 11 lies above it and is
    // refused.
    settings.RangeMin = 0.7;
    settings.RangeMax = 10.9;
    TDialogStatusCodeValue integer(nullptr, &settings, Value("3"));
    integer.Field(0)->setText(QStringLiteral("10"));
    EXPECT_TRUE(integer.OkButton()->isEnabled());
    EXPECT_EQ(integer.GetValue().AsInt(), 10);
    integer.Field(0)->setText(QStringLiteral("11"));
    EXPECT_FALSE(integer.OkButton()->isEnabled());
  }
  {
    TDialogStatusCodeValue boolean(nullptr, nullptr, Value("true"));
    // A boolean is edited with two radio buttons, so there is no line edit and Field returns null.
    // Code that loops over fields must expect that.
    EXPECT_EQ(boolean.Field(0), nullptr);
    ASSERT_NE(boolean.TrueButton(), nullptr);
    EXPECT_TRUE(boolean.TrueButton()->isChecked());
    boolean.FalseButton()->setChecked(true);
    EXPECT_FALSE(boolean.GetValue().AsBool());
  }
  {
    TDialogStatusCodeValue pair(nullptr, nullptr, Value("1.5:2"));
    // Key events are needed here, since setText sends none. The keys are added behind the existing
    // "2", which gives "2.25".
    QTest::keyClicks(pair.Field(1), QStringLiteral(",25"));  // a typed "," becomes "."
    EXPECT_EQ(pair.Field(1)->text(), QStringLiteral("2.25"));
    EXPECT_FLOAT_EQ(float(pair.GetValue().AsFloatAt(1)), 2.25f);
  }
}

// ----------------------------------------------------------------------------
// History

TEST_F(StatusCodeSideDialogs, TheHistoryDialogExplainsTheCycleAndAttachesWithSubSampling) {
  TStatusCodeSettings settings;
  settings.SampleRate = 10;
  TDialogStatusCodeHistory dialog(nullptr, settings, 5, 0, Server);
  // Without sub-sampling there is nothing to combine, so the mode stays disabled until a
  // sub-sample entry is chosen.
  EXPECT_FALSE(dialog.SampleMode()->isEnabled());
  dialog.SubSample()->setCurrentIndex(3);  // 8
  EXPECT_TRUE(dialog.SampleMode()->isEnabled());
  dialog.SampleMode()->setCurrentIndex(1);
  const QString info = dialog.Info()->text();
  // The time is the sample rate times the sub-sampling: 10 * 8 = 80 seconds.
  EXPECT_TRUE(info.contains(QStringLiteral("take <b>80</b> seconds"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QStringLiteral("all <b>8</b> samples are logical <i>and</i>")));
  // An unreadable rate replaces the whole explanation, but does not stop Attach from sending
  // below.
  dialog.SampleRate()->setText(QStringLiteral("x"));
  EXPECT_EQ(dialog.Info()->text(), QStringLiteral("Sample rate is unknown."));
  dialog.Attach();
  dialog.Detach();
  // The last two digit pairs of the first message, 03 and 01, equal the indexes chosen in the two
  // boxes; Detach sends no such pairs. Comparing the whole list also proves that changing the
  // boxes sent nothing.
  EXPECT_EQ(Sent, (std::vector<std::string>{"command[65411]=05000301", "command[65412]=0500"}));
}

// ----------------------------------------------------------------------------
// Sliders

TEST_F(StatusCodeSideDialogs, SlidersSendOneChangedValuePerTick) {
  // The range and format are set on the tag before the sliders are made from it. The current value
  // 1.5 lies outside 0 to 1 on purpose.
  Tag(6).Info.RangeActive = true;
  Tag(6).Info.RangeMin = 0;
  Tag(6).Info.RangeMax = 1;
  Tag(6).Info.Format = "a * 100";
  TDialogStatusCodeSliders dialog(nullptr, 0, Server);
  // The order of this list is the order of the sliders and also the order in which their values
  // are sent.
  dialog.AddSliders({&Tag(5), &Tag(6), &Tag(7)});
  ASSERT_EQ(dialog.Sliders().size(), 3u);
  TFrameStatusCodeSlider* integer = dialog.Sliders()[0];
  TFrameStatusCodeSlider* number = dialog.Sliders()[1];
  EXPECT_EQ(integer->objectName(), QStringLiteral("FrameStatusCodeSlider0"));
  // Tag 5 has no active range, so the bar falls back to limits of its own, here starting at -100.
  EXPECT_EQ(integer->Bar()->minimum(), -100);
  EXPECT_EQ(integer->Bar()->value(), 42);
  EXPECT_EQ(number->Bar()->maximum(), 100);  // 0 to 1 in steps of 0.01
  EXPECT_EQ(number->LabelValue()->text(), QStringLiteral("100.0"));  // 1.5 shows as the bar's end
  EXPECT_FALSE(dialog.Sliders()[2]->Bar()->isEnabled());
  // Each slider's value is sent once after the dialog opens, one per tick.
  EXPECT_TRUE(dialog.Tick());
  EXPECT_TRUE(dialog.Tick());
  EXPECT_TRUE(dialog.Tick());
  // Tick returns true when it sent a value and false once nothing is waiting. Three sliders
  // therefore take three ticks, and the fourth finds no work.
  EXPECT_FALSE(dialog.Tick());
  // The format affects the label and not the message: the label reads 100.0 while 1.000 is sent.
  // That is also the clamped value, not the original 1.5. The boolean is sent although its bar is
  // disabled.
  EXPECT_EQ(Sent, (std::vector<std::string>{"status[5]=42", "status[6]=1.000", "status[7]=true"}));
  Sent.clear();
  // Position 37 in steps of 0.01 is 0.37, sent below with three decimals as 0.370.
  number->Bar()->setValue(37);
  // Values are single-precision floats: 0.37 shows as 37.000004... through the formula.
  EXPECT_TRUE(number->LabelValue()->text().startsWith(QStringLiteral("37.0000"))) << number->LabelValue()->text().toStdString();
  EXPECT_TRUE(dialog.Tick());
  EXPECT_EQ(Sent, (std::vector<std::string>{"status[6]=0.370"}));
  number->Bar()->setValue(38);
  EXPECT_EQ(number->LabelValue()->toolTip(), QStringLiteral("a * 100"));
}

// ----------------------------------------------------------------------------
// Parameter files

class ParameterFilesFrame : public ::testing::Test {
protected:
  // Reads the file from disk, so it shows what was really saved, unlike Rows. The same scrambling
  // function is used for writing and reading, which works because applying it twice gives the text
  // back.
  QString Unscrambled(const QString& name) {
    return QString::fromStdString(
        ScrambleParameterText(ReadRegularFile(Frame.Folder() + QLatin1Char('/') + name, ParameterFileLimit)));
  }
  // The table as displayed, in row order, including changes that have not been saved yet.
  QStringList Rows() {
    QStringList rows;
    for (int i = 0; i < Frame.Parameters()->topLevelItemCount(); ++i)
      rows << Frame.Parameters()->topLevelItem(i)->text(0) + QLatin1Char('=') + Frame.Parameters()->topLevelItem(i)->text(1);
    return rows;
  }
  // Takes a row position, not a parameter index. The old selection is cleared first so that
  // exactly this row is selected.
  void SelectRow(int i) {
    Frame.Parameters()->clearSelection();
    Frame.Parameters()->topLevelItem(i)->setSelected(true);
  }
  QTemporaryDir Dir;
  // Built from the path of Dir, so Dir must stay declared above it.
  TFrameParameterFiles Frame{Dir.path()};
};

TEST_F(ParameterFilesFrame, ANewFileHoldsTheDeviceRow) {
  Frame.Init();
  EXPECT_FALSE(Frame.HasCurrentFile());
  // Creates the file on disk at once and makes it the current one; no separate save is needed.
  Frame.NewFile(QStringLiteral("Test"));
  // The default device number is 403 * 65536 + 22 * 256 = 26416640.
  EXPECT_EQ(Unscrambled(QStringLiteral("Test.para")), QStringLiteral("0=26416640"));
  EXPECT_EQ(Rows(), QStringList{QStringLiteral("0=26416640")});
  ASSERT_EQ(Frame.Files()->count(), 1);
  EXPECT_EQ(Frame.Files()->item(0)->text(), QStringLiteral("Test.para"));
  const struct {
    const char* Name;
    const char* Message;
  } refused[] = {{"", "File name is empty"}, {"Test", "already exists"}, {"../Out", "Illegal file name"}};
  // "Test" collides with Test.para, so the extension is added before the check for an existing
  // file. "../Out" would lead out of the folder.
  for (const auto& r : refused) {
    try {
      Frame.NewFile(QString::fromLatin1(r.Name));
      ADD_FAILURE() << r.Name;
    } catch (const TError& error) {
      EXPECT_NE(error.Text().find(r.Message), std::string::npos) << error.Text();
    }
  }
}

TEST_F(ParameterFilesFrame, LoadingAddsTheDeviceRowWhenTheFileHasNone) {
  QDir().mkpath(Frame.Folder());
  ASSERT_TRUE(WriteTextFile(Frame.Folder() + QStringLiteral("/Old.para"), ScrambleParameterText("7=nil,5=1")));
  ASSERT_TRUE(WriteTextFile(Frame.Folder() + QStringLiteral("/Bad.para"), ScrambleParameterText("garbage")));
  Frame.Init();
  Frame.SelectFile(QStringLiteral("Old.para"));
  // Loading sorts the rows by index, shows "nil" as "NIL" and puts the default device row first.
  EXPECT_EQ(Rows(), (QStringList{QStringLiteral("0=26416640"), QStringLiteral("5=1"), QStringLiteral("7=NIL")}));
  // The added device row does not count as a change by the user.
  EXPECT_FALSE(Frame.Modified());
  Frame.SelectFile(QStringLiteral("Bad.para"));
  // Unreadable content raises no error; the rows of the previous file are gone and the device row
  // alone remains.
  EXPECT_EQ(Rows(), QStringList{QStringLiteral("0=26416640")});
}

TEST_F(ParameterFilesFrame, NewParametersAreCheckedAddedAndSaved) {
  Frame.NewFile(QStringLiteral("P"));
  // Index 0 is reserved for the device row, 500 is too large, and the last two are no numbers. The
  // file compared at the end shows that none of them left a row.
  for (const char* id : {"0", "500", "x", ""})
    EXPECT_THROW(Frame.NewParameter(QString::fromLatin1(id), QStringLiteral("1")), TError) << id;
  Frame.NewParameter(QStringLiteral("12"), QStringLiteral("2.5"));
  Frame.NewParameter(QStringLiteral("3"), QStringLiteral("true"));
  Frame.NewParameter(QStringLiteral("3"), QStringLiteral("4"));  // a second row of index 3
  // Rows are saved by index and not by time of entry: 12 was added first but comes last. Of two
  // rows with the same index, the newer one follows the older.
  EXPECT_EQ(Unscrambled(QStringLiteral("P.para")), QStringLiteral("0=26416640,3=true,3=4,12=2.500"));
}

TEST_F(ParameterFilesFrame, DeletionsAreSavedOnlyWithTheNextSave) {
  Frame.NewFile(QStringLiteral("P"));
  Frame.NewParameter(QStringLiteral("3"), QStringLiteral("1"));
  Frame.NewParameter(QStringLiteral("4"), QStringLiteral("2"));
  Frame.NewParameter(QStringLiteral("5"), QStringLiteral("3"));
  Frame.UpdateState();
  SelectRow(0);
  Frame.UpdateState();
  EXPECT_FALSE(Frame.findChild<QPushButton*>(QStringLiteral("ButtonParameterDelete"))->isEnabled());
  // Called directly, past the disabled button: both methods must themselves leave the device row
  // alone, and they do so without throwing.
  Frame.DeleteParameter();  // the device row stays
  Frame.ModifyParameter(Value("9"));
  EXPECT_EQ(Rows().size(), 4);
  EXPECT_EQ(Rows()[0], QStringLiteral("0=26416640"));
  SelectRow(1);
  Frame.DeleteParameter();
  EXPECT_EQ(Unscrambled(QStringLiteral("P.para")), QStringLiteral("0=26416640,3=1,4=2,5=3"));
  SelectRow(1);  // now index 4
  Frame.ModifyParameter(Value("7"));
  // Saving the modified value writes the whole table, so the earlier deletion of index 3 reaches
  // the file now.
  EXPECT_EQ(Unscrambled(QStringLiteral("P.para")), QStringLiteral("0=26416640,4=7,5=3"));
  // A deletion followed by choosing a file is lost.
  SelectRow(1);
  Frame.DeleteParameter();
  Frame.SelectFile(QStringLiteral("P.para"));
  // Choosing the file that is already current reads it again, so the deleted index 4 is back
  // beside 0 and 5.
  EXPECT_EQ(Rows().size(), 3);
}

TEST_F(ParameterFilesFrame, VendorAndDeviceChangeTheDeviceRowWithoutWriting) {
  Frame.NewFile(QStringLiteral("P"));
  Frame.Device()->setCurrentIndex(0);
  // Device entry 0 gives 403 * 65536 + 10 * 256 = 26413568. The table changes at once, while the
  // file keeps the old number until SaveCurrent.
  EXPECT_EQ(Rows()[0], QStringLiteral("0=%1").arg(403 * 65536 + 10 * 256));
  EXPECT_EQ(Unscrambled(QStringLiteral("P.para")), QStringLiteral("0=26416640"));
  Frame.SaveCurrent();
  EXPECT_EQ(Unscrambled(QStringLiteral("P.para")), QStringLiteral("0=26413568"));
}

TEST_F(ParameterFilesFrame, RenameAndDeleteMoveTheCurrentFile) {
  Frame.NewFile(QStringLiteral("A"));
  // The refused empty name leaves A as the current file, so the next rename still applies to it.
  EXPECT_THROW(Frame.RenameCurrentFile(QString()), TError);
  Frame.RenameCurrentFile(QStringLiteral("B"));
  EXPECT_TRUE(Frame.CurrentFile().endsWith(QStringLiteral("/B.para")));
  EXPECT_TRUE(QFileInfo::exists(Frame.CurrentFile()));
  EXPECT_FALSE(QFileInfo::exists(Frame.Folder() + QStringLiteral("/A.para")));
  Frame.DeleteCurrentFile();
  EXPECT_FALSE(Frame.HasCurrentFile());
  EXPECT_EQ(Frame.Files()->count(), 0);
  // The enabled states are refreshed by this call, so it comes before the check of the table.
  Frame.UpdateState();
  EXPECT_FALSE(Frame.Parameters()->isEnabled());
}

// ----------------------------------------------------------------------------
// Control images

TEST_F(StatusCodeSideDialogs, ControlImageOfTheSettingsDialog) {
  TStatusCodeSettings settings;
  settings.Description = QStringLiteral("Pump speed setpoint");
  settings.Format = "string.format(\"%d rpm\", a)";
  settings.SampleRate = 100;
  // Level 4 puts the note and the disabled fields into the picture.
  TDialogStatusCodeSettings dialog(nullptr, 4, settings, Tag(5), Window.get());
  SaveControlImageOf(dialog);
}

TEST_F(StatusCodeSideDialogs, ControlImageOfTheValueDialog) {
  // A pair, so that the picture shows two value fields, one of them negative.
  TDialogStatusCodeValue dialog(nullptr, nullptr, Value("1.5:-2"));
  SaveControlImageOf(dialog);
}

TEST_F(StatusCodeSideDialogs, ControlImageOfTheHistoryDialog) {
  TStatusCodeSettings settings;
  settings.Description = QStringLiteral("Pump speed");
  settings.SampleRate = 10;
  TDialogStatusCodeHistory dialog(nullptr, settings, 5, 0, Server);
  // Sub-sampling and a mode are chosen so that the explanation appears in its long form.
  dialog.SubSample()->setCurrentIndex(3);
  dialog.SampleMode()->setCurrentIndex(1);
  SaveControlImageOf(dialog);
}

TEST_F(StatusCodeSideDialogs, ControlImageOfTheSlidersDialog) {
  Tag(5).Info.Description = QStringLiteral("Pump speed setpoint");
  Tag(6).Info.Description = QStringLiteral("Valve opening");
  Tag(6).Info.RangeActive = true;
  Tag(6).Info.RangeMax = 1;
  // "%%" prints one percent sign. The value 1.5 is held at the range end 1, so the label reads
  // "100 %".
  Tag(6).Info.Format = "string.format('%.0f %%', a * 100)";
  TDialogStatusCodeSliders dialog(nullptr, 0, Server);
  dialog.AddSliders({&Tag(5), &Tag(6)});
  SaveControlImageOf(dialog);
}

TEST_F(ParameterFilesFrame, ControlImageOfTheParameterFilesPage) {
  Frame.NewFile(QStringLiteral("Pump station"));
  // The second new file becomes the current one and receives the parameters below; the first just
  // fills the list.
  Frame.NewFile(QStringLiteral("Test bench"));
  Frame.NewParameter(QStringLiteral("5"), QStringLiteral("1450"));
  Frame.NewParameter(QStringLiteral("12"), QStringLiteral("2.5"));
  Frame.NewParameter(QStringLiteral("120"), QStringLiteral("true"));
  Frame.UpdateState();
  Frame.resize(760, 320);
  SaveControlImageOf(Frame);
}

}  // namespace
