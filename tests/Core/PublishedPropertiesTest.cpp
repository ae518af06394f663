// Published properties in files: kinds, keys, the table of a class, and reading back.
#include "Core/Color.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/PublishedProperties.h"
#include "Core/Saver.h"

#include <QLocale>
#include <QObject>

#include <gtest/gtest.h>

namespace {

// Two leading underscores mark the properties that go to a file. Plain has none and must stay out
// of it, both in writing and in reading.
class TSample : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool __Enabled MEMBER FEnabled)
  Q_PROPERTY(QByteArray __Target MEMBER FTarget)
  Q_PROPERTY(int Plain MEMBER FPlain)
  Q_PROPERTY(TColor __Color MEMBER FColor)
  Q_PROPERTY(TMode __Mode MEMBER FMode)
  Q_PROPERTY(double __Gain MEMBER FGain)
  Q_PROPERTY(int __Count MEMBER FCount)
  Q_PROPERTY(char __Letter MEMBER FLetter)
  Q_PROPERTY(QString __Wide MEMBER FWide)
  Q_PROPERTY(TParts __Parts READ Parts WRITE SetParts)

public:
  enum TMode { mdSlow = 0, mdFast = 1, mdTurbo = 2 };
  // Registers the names of the values with the meta-object; without it the mode could not be
  // written as 'mdTurbo' or found again by that name.
  Q_ENUM(TMode)
  enum TPart { ptA = 1, ptB = 2, ptC = 4 };
  Q_DECLARE_FLAGS(TParts, TPart)
  Q_FLAG(TParts)

  bool FEnabled = false;
  QByteArray FTarget;
  int FPlain = 0;
  TColor FColor = clBlack;
  TMode FMode = mdSlow;
  double FGain = 0;
  int FCount = 0;
  char FLetter = 'a';
  QString FWide;
  TParts FParts;
  TParts Parts() const { return FParts; }
  void SetParts(TParts parts) { FParts = parts; }
};

class TInfoItem : public QObject {
  Q_OBJECT
};

class THolder : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* __Inner READ Inner)
public:
  // Null is enough here: the kind comes from the declared type, not from the value.
  QObject* Inner() const { return nullptr; }
};

// WriteProperties adds the inner table named after the class; the table around it is opened and
// closed here, since entries at the top level would have no "settings" for ReadInto to ask for.
std::string Written(const TSample& sample) {
  TSaver saver;
  saver.Open("settings");
  saver.WriteProperties(sample);
  saver.Close();
  return saver.Text();
}

void ReadInto(const std::string& text, QObject& object) {
  TLoader loader(text, TLoader::TFromText{});
  auto table = loader.GetTable("settings");
  // A failed ASSERT leaves only this helper: the calling test goes on with the object unchanged.
  ASSERT_TRUE(table);
  table->ReadProperties(object);
}

}  // namespace

TEST(PublishedProperties, KindsOfPropertyTypes) {
  TSample sample;
  const struct {
    const char* Name;
    TPropertyKind Kind;
  } cases[] = {
      {"__Enabled", tkEnumeration}, {"__Target", tkLString}, {"Plain", tkInteger}, {"__Color", tkInteger},
      {"__Mode", tkEnumeration},    {"__Gain", tkFloat},     {"__Letter", tkChar}, {"__Wide", tkUString},
      {"__Parts", tkSet},           {"objectName", tkUString},
  };
  for (const auto& c : cases) {
    QMetaProperty property;
    // The lookup covers inherited properties too: objectName comes from QObject.
    ASSERT_TRUE(FindPublishedProperty(sample, c.Name, property)) << c.Name;
    EXPECT_EQ(PropertyKind(property), c.Kind) << c.Name;
  }
  QMetaProperty property;
  // Lookup by name ignores case, but the property found carries its declared spelling.
  ASSERT_TRUE(FindPublishedProperty(sample, "__enabled", property));
  EXPECT_STREQ(property.name(), "__Enabled");
  // A bool has the kind tkEnumeration, just as __Mode has, so the kind alone can't tell them
  // apart; this check does.
  EXPECT_TRUE(IsBooleanLike(property, true));
  ASSERT_TRUE(FindPublishedProperty(sample, "__Mode", property));
  EXPECT_FALSE(IsBooleanLike(property, false));
  EXPECT_FALSE(FindPublishedProperty(sample, "", property));
  THolder holder;
  ASSERT_TRUE(FindPublishedProperty(holder, "__Inner", property));
  EXPECT_EQ(PropertyKind(property), tkClass);
}

TEST(PublishedProperties, NamesOfKeysAndTables) {
  // Exactly the prefix goes and only the first letter is lowered, so inner capitals stay. Names
  // with one underscore or none give an empty key, which means they are not for files.
  EXPECT_EQ(PropertyKey("__Enabled"), "enabled");
  EXPECT_EQ(PropertyKey("__ClearConsolBeforeUpload"), "clearConsolBeforeUpload");
  EXPECT_EQ(PropertyKey("__x"), "x");
  EXPECT_EQ(PropertyKey("_Enabled"), "");
  EXPECT_EQ(PropertyKey("Enabled"), "");
  EXPECT_EQ(LowerFirstLetter("Abc"), "abc");
  // Only ASCII letters are lowered; the byte C4 passes through. The literal is split because
  // "\xC4b" would take the b as a further hex digit.
  EXPECT_EQ(LowerFirstLetter("\xC4"
                             "b"),
            "\xC4"
            "b");
  EXPECT_EQ(LowerFirstLetter(""), "");
  TSample sample;
  EXPECT_EQ(PropertyTableName(sample), "sample");
  // Table names in files do not follow the user's locale.
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
  TInfoItem item;
  EXPECT_EQ(PropertyTableName(item), "infoitem");
  // The default locale belongs to the whole process, so later tests would run in Turkish without
  // this.
  QLocale::setDefault(saved);
}

TEST(PublishedProperties, WritesPrefixedPropertiesInDeclarationOrder) {
  TSample sample;
  sample.FEnabled = true;
  sample.FTarget = "arm.linux";
  sample.FPlain = 5;
  sample.FColor = TColor(0x563412);
  sample.FMode = TSample::mdTurbo;
  sample.FGain = 2.5;
  sample.FCount = -3;
  sample.FLetter = 'A';
  sample.FWide = "wide";
  // Plain is left out for its missing prefix, __Wide and __Parts although they have it: neither
  // wide strings nor sets are written. A char goes out as its code, 'A' as 65, and a colour
  // without a name as eight hex digits after '$'.
  EXPECT_EQ(Written(sample),
            "\nsettings = {\n"
            "  sample = {\n"
            "    enabled = true,\n"
            "    target = 'arm.linux',\n"
            "    color = '$00563412',\n"
            "    mode = 'mdTurbo',\n"
            "    gain = 2.5,\n"
            "    count = -3,\n"
            "    letter = 65,\n"
            "  },\n"
            "}\n");
  sample.FColor = clRed;
  EXPECT_NE(Written(sample).find("color = 'clRed',"), std::string::npos);
}

TEST(PublishedProperties, ReadsBackWhatWasWritten) {
  TSample sample;
  sample.FEnabled = true;
  sample.FTarget = "t";
  sample.FColor = clWindow;
  sample.FMode = TSample::mdFast;
  sample.FGain = 0.1;
  sample.FCount = 7;
  sample.FLetter = 'z';
  TSample fresh;
  fresh.FPlain = 11;
  ReadInto(Written(sample), fresh);
  EXPECT_TRUE(fresh.FEnabled);
  EXPECT_EQ(fresh.FTarget, "t");
  EXPECT_EQ(fresh.FColor, clWindow);
  EXPECT_EQ(fresh.FMode, TSample::mdFast);
  // Exact comparison is right: the saver writes a double with enough digits to read back as the
  // same value.
  EXPECT_EQ(fresh.FGain, 0.1);
  EXPECT_EQ(fresh.FCount, 7);
  EXPECT_EQ(fresh.FLetter, 'z');
  // Had Plain been written, the sample's 0 would have replaced the 11.
  EXPECT_EQ(fresh.FPlain, 11);
}

TEST(PublishedProperties, ReadingKeepsWhatTheFileDoesNotSay) {
  // Any true value reads as true; a name that differs in case is no name; a missing
  // key or table leaves the property alone.
  TSample sample;
  sample.FMode = TSample::mdFast;
  sample.FCount = 9;
  // A colour may also be a plain number: 255 fills the lowest byte, which is red, so it equals
  // clRed.
  ReadInto("settings = { sample = { enabled = 1, mode = 'MDTURBO', color = 255 } }", sample);
  EXPECT_TRUE(sample.FEnabled);
  EXPECT_EQ(sample.FMode, TSample::mdFast);
  EXPECT_EQ(sample.FColor, clRed);
  EXPECT_EQ(sample.FCount, 9);

  TSample untouched;
  untouched.FCount = 4;
  ReadInto("settings = { other = { count = 1 } }", untouched);
  // Here "sample" exists but is no table, which counts as missing and raises nothing.
  ReadInto("settings = { sample = 5 }", untouched);
  EXPECT_EQ(untouched.FCount, 4);
}

TEST(PublishedProperties, BadColourTextStopsTheRead) {
  TSample sample;
  TLoader loader("settings = { sample = { color = 'pink', count = 3 } }", TLoader::TFromText{});
  auto table = loader.GetTable("settings");
  ASSERT_TRUE(table);
  // Unlike an unknown mode name, which is passed over, a text that is no colour raises an error.
  EXPECT_THROW(table->ReadProperties(sample), TError);
}

TEST(PublishedProperties, SetTexts) {
  TSample sample;
  QMetaProperty property;
  ASSERT_TRUE(FindPublishedProperty(sample, "__Parts", property));
  // The set is a bit mask: 1 | 4 = 5 gives ptA and ptC, listed without spaces.
  EXPECT_EQ(SetToString(property, TSample::ptA | TSample::ptC), "[ptA,ptC]");
  EXPECT_EQ(SetToString(property, 0), "[]");
  // Reading is looser than writing: a space after the comma and missing brackets are both
  // accepted.
  EXPECT_EQ(StringToSet(property, "[ptA, ptB]"), TSample::ptA | TSample::ptB);
  EXPECT_EQ(StringToSet(property, "ptC"), TSample::ptC);
  EXPECT_EQ(StringToSet(property, "[]"), 0);
  try {
    StringToSet(property, "[ptA,ptX]");
    FAIL();
  } catch (const TError& e) {
    EXPECT_EQ(e.Message(), "Invalid property element: ptX");
  }
}

#include "PublishedPropertiesTest.moc"
