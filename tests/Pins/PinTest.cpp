// Pins: construction, the three signal slots and their notifications, factories and
// copies, and the pin's entries in a block file.
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include "Core/Error.h"
#include "Core/Saver.h"
#include "Core/NamePool.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

// A pool that counts the upkeep calls its pins cause.
class TCountingPool : public TPinPool {
 public:
  // Only counts. The base version is not called, so whatever upkeep the pool itself would do is
  // left out of these tests.
  void UpdateSpare(TPin*) override { ++Upkeeps; }
  int Upkeeps = 0;
};

// The text a pool of the given pins writes, without the outer table.
std::string SavedText(const TPin& pin) {
  // The two Close calls pair with Open and OpenIndex, the inner table first. The pin writes only
  // its own keys, so the caller must have opened the entry it goes into.
  TSaver saver;
  saver.Open("p");
  saver.OpenIndex(1);
  pin.Save(saver, nullptr);
  saver.Close();
  saver.Close();
  return saver.Text();
}

// Loads the entry [1] of the table p of a text into a new input pin.
std::unique_ptr<TPin> LoadedPin(const std::string& text) {
  TLoader loader(text, TLoader::TFromText{});
  auto table = loader.GetTable("p");
  // This check is also a step: SubTable names no key, so it is Find(1) that picks the entry it
  // opens.
  EXPECT_TRUE(table && table->Find(1));
  auto entry = table->SubTable();
  // An input pin whatever was saved, since the entry holds no kind; an output pin's text loads
  // here as well.
  auto pin = std::make_unique<TInputPin>("x");
  pin->Load(*entry);
  return pin;
}

}  // namespace

TEST(Pin, NewPinAcceptsNumbersHasNoOwnerAndEntersOnlyItsSignalsIntoTheNamePool) {
  TInputPin pin("pinNameNotInPool", "connectedSignalA", "defaultNotInPool", "innerSignalA");
  // 8 is 1u << 3, so bit 3 alone is set, the one for numbers. Strings have bit 4, as the clone
  // test uses it.
  EXPECT_EQ(pin.TypeRestraints().GetWord(), 8u);
  EXPECT_EQ(pin.Appearance(), TPin::TAppearance());
  EXPECT_TRUE(pin.Appearance().Direction.IsUnset());
  // The mark of an unset number, one above the lowest int. The lowest int itself counts as a real
  // value, which loading clamps.
  EXPECT_EQ(pin.Appearance().Length, -2147483647);
  EXPECT_EQ(pin.GetOwner(), nullptr);
  EXPECT_EQ(pin.GetKind(), TPin::KindInput);
  EXPECT_EQ(pin.GetSignal(TPin::SlotDefault), "defaultNotInPool");
  // The name pool is shared by the whole process, so these four texts must stay unique to this
  // test. Another test entering one of them as a signal would break the checks for absence below.
  EXPECT_TRUE(GetNamePool().Contains("connectedSignalA"));
  EXPECT_TRUE(GetNamePool().Contains("innerSignalA"));
  EXPECT_FALSE(GetNamePool().Contains("pinNameNotInPool"));
  EXPECT_FALSE(GetNamePool().Contains("defaultNotInPool"));

  TOutputPin out("q");
  EXPECT_EQ(out.GetKind(), TPin::KindOutput);
  EXPECT_TRUE(out.GetSignal(TPin::SlotSignal).empty());
  EXPECT_TRUE(out.GetSignal(TPin::SlotDefault).empty());
  // Two pins alike in everything else still get different ids; only an id handed to the
  // constructor is kept, as the next check shows.
  EXPECT_FALSE(TInputPin("a").GetUUID() == TInputPin("a").GetUUID());
  const TUUID kept;
  EXPECT_EQ(TOutputPin("q", kept).GetUUID(), kept);
}

TEST(Pin, ChangingASlotStepsTheStampsAndCallsTheOwnerOnce) {
  TSignature above;  // outlives the pool, whose end steps it
  TCountingPool pool;
  pool.Stamp().SetParent(&above);
  TPin* pin = new TInputPin("a", "s1");
  pool.Add(pin);
  EXPECT_EQ(pin->GetOwner(), &pool);

  // Both stamps are read after Add, so a difference below can only come from SetSignal.
  const auto pinBefore = pin->Stamp().Value();
  const auto aboveBefore = above.Value();
  pin->SetSignal("s2", TPin::SlotSignal);
  EXPECT_EQ(pin->GetSignal(TPin::SlotSignal), "s2");
  EXPECT_NE(pin->Stamp().Value(), pinBefore);
  EXPECT_NE(above.Value(), aboveBefore);
  // The counter starts at 0 and is not reset, so 1 also shows that Add itself caused no upkeep
  // call.
  EXPECT_EQ(pool.Upkeeps, 1);

  pin->SetName("b");
  EXPECT_EQ(pin->GetName(), "b");
  EXPECT_EQ(pool.Upkeeps, 2);
}

TEST(Pin, SettingTheSameTextChangesNothingButStillEntersTheNamePool) {
  TCountingPool pool;
  // The default value starts as "0", so the first SetSignal below is a real change, while its
  // repetition and SetName("a") are not.
  TPin* pin = new TInputPin("a", "", "0", "");
  pool.Add(pin);
  const auto stamp = pool.Stamp().Value();
  // A default value is entered like a signal name, the same one too.
  EXPECT_FALSE(GetNamePool().Contains("sameDefault17"));
  pin->SetSignal("sameDefault17", TPin::SlotDefault);
  EXPECT_EQ(pool.Upkeeps, 1);
  pin->SetSignal("sameDefault17", TPin::SlotDefault);
  pin->SetName("a");
  EXPECT_EQ(pool.Upkeeps, 1);
  EXPECT_TRUE(GetNamePool().Contains("sameDefault17"));
  EXPECT_NE(pool.Stamp().Value(), stamp);  // from the first change only
}

// Most pins have neither an inner signal nor a default value: those slots read empty
// until one is set, an empty text leaves them unchanged, and either slot set keeps the
// other empty, through a save and load and a copy.
TEST(Pin, InnerAndDefaultSlotsReadEmptyUntilSetAndChangeOnlyWhenTheTextDoes) {
  for (const int slot : {TPin::SlotInner, TPin::SlotDefault}) {
    SCOPED_TRACE(slot);
    // The slots are numbered signal 0, inner 1, default 2, but the constructor takes the default
    // value before the inner signal.
    const int other = slot == TPin::SlotInner ? TPin::SlotDefault : TPin::SlotInner;
    TCountingPool pool;
    TPin* pin = new TInputPin("a", "s1");
    pool.Add(pin);
    // Taken before any change and compared twice below: after setting an empty text on an empty
    // slot, and after filling and clearing the slot. It contains the pin's id, so only texts of
    // this same pin can match it.
    const std::string plain = SavedText(*pin);
    const auto stamp = pin->Stamp().Value();
    EXPECT_FALSE(pin->HasSignal(slot));
    EXPECT_EQ(pin->GetSignal(slot), "");
    pin->SetSignal("", slot);
    EXPECT_EQ(pool.Upkeeps, 0);
    EXPECT_EQ(pin->Stamp().Value(), stamp);
    EXPECT_EQ(SavedText(*pin), plain);

    pin->SetSignal("inside", slot);
    EXPECT_EQ(pool.Upkeeps, 1);
    EXPECT_EQ(pin->GetSignal(slot), "inside");
    EXPECT_FALSE(pin->HasSignal(other));
    EXPECT_EQ(pin->GetSignal(TPin::SlotSignal), "s1");
    const std::string saved = SavedText(*pin);
    // Slots count from 0 but the file's signals table counts from 1: the inner slot 1 is written
    // as [2], the default slot 2 as [3].
    EXPECT_NE(saved.find("[" + std::to_string(slot + 1) + "] = 'inside'"), std::string::npos) << saved;
    auto loaded = LoadedPin(saved);
    EXPECT_EQ(loaded->GetSignal(slot), "inside");
    EXPECT_FALSE(loaded->HasSignal(other));
    std::unique_ptr<TPin> copy(TPin::Clone(*pin));
    EXPECT_EQ(copy->GetSignal(slot), "inside");
    EXPECT_FALSE(copy->HasSignal(other));

    // Unlike the first empty text, this one replaces "inside", so it counts as a change and steps
    // Upkeeps from 1 to 2.
    pin->SetSignal("", slot);
    EXPECT_EQ(pool.Upkeeps, 2);
    EXPECT_FALSE(pin->HasSignal(slot));
    EXPECT_EQ(SavedText(*pin), plain);
  }
}

TEST(Pin, SignalOrDefaultGivesTheConnectedSignalFirst) {
  TInputPin pin("a", "", "nil", "");
  EXPECT_EQ(pin.GetSignalOrDefault(), "nil");
  EXPECT_FALSE(pin.HasSignal(TPin::SlotSignal));
  pin.SetSignal("speed", TPin::SlotSignal);
  EXPECT_EQ(pin.GetSignalOrDefault(), "speed");
  EXPECT_TRUE(pin.HasSignal(TPin::SlotSignal));
}

TEST(Pin, FactoriesMakeTheKindTheyAreAskedFor) {
  struct TCase {
    int Kind;
    const char* Name;
    bool Made;
  };
  // 0 and 3 lie just outside the two valid kinds, and 255 is the largest value the std::uint8_t
  // parameter can carry, so the casts below change none of them.
  for (const TCase& c : {TCase{0, "none", false}, TCase{1, "input", true}, TCase{2, "output", true},
                         TCase{3, "none", false}, TCase{255, "none", false}}) {
    EXPECT_STREQ(TPin::KindName(c.Kind), c.Name) << c.Kind;
    std::unique_ptr<TPin> pin(TPin::Create("a", "s", static_cast<std::uint8_t>(c.Kind)));
    // Here the inner signal comes before the kind and the default value comes last, the reverse of
    // their order in the constructors.
    std::unique_ptr<TPin> full(TPin::CreateWithSignals("a", "s", "i", static_cast<std::uint8_t>(c.Kind), "1"));
    EXPECT_EQ(pin != nullptr, c.Made) << c.Kind;
    EXPECT_EQ(full != nullptr, c.Made) << c.Kind;
    // Both pointers are null for an unknown kind, so the loop must go on before they are used.
    if (!c.Made) continue;
    EXPECT_EQ(pin->GetKind(), c.Kind);
    EXPECT_EQ(full->GetSignal(TPin::SlotInner), "i");
    EXPECT_EQ(full->GetSignal(TPin::SlotDefault), "1");
  }
}

TEST(Pin, CloneCopiesEverythingButIdentityAndOwner) {
  TCountingPool pool;
  TPin* pin = new TOutputPin("out", "sig", "2", "inner");
  pool.Add(pin);
  // This and the values below all differ from those of a new pin (8 for the restraints, unset for
  // the appearance), so a field the copy missed would show.
  pin->TypeRestraints().SetWord(1u << 4);  // strings only
  pin->Appearance().Length = 12;
  pin->Appearance().Direction.SetDegrees(90);
  pin->Appearance().X = 3;
  pin->Appearance().Y = 4;
  pin->Appearance().Tag = "t";
  pin->Appearance().Fan = 2;
  pin->Appearance().Class = "bus";

  std::unique_ptr<TPin> copy(TPin::Clone(*pin));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetKind(), TPin::KindOutput);
  EXPECT_EQ(copy->GetName(), "out");
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(copy->GetSignal(slot), pin->GetSignal(slot));
  EXPECT_EQ(copy->Appearance(), pin->Appearance());
  // A copied pin accepts what the original accepts, not numbers only.
  EXPECT_EQ(copy->TypeRestraints().GetWord(), 1u << 4);
  EXPECT_FALSE(copy->GetUUID() == pin->GetUUID());
  EXPECT_EQ(copy->GetOwner(), nullptr);
}

TEST(Pin, TableHoldsItsKeysInOrderWithTypeRestainsAsWritten) {
  TInputPin pin("a", "x", "nil", "");
  // 24 is 8 + 16, numbers and strings together.
  pin.TypeRestraints().SetWord(24);
  auto& a = pin.Appearance();
  a.Length = 10;
  a.Direction.SetDegrees(90);
  a.X = 1;
  a.Y = -2;
  a.Tag = "t";
  a.Fan = 3;
  a.Class = "c";
  // The id differs from run to run, so it is taken from the pin and spliced into the expected
  // text.
  const std::string uuid = UUIDToString(pin.GetUUID());
  // The whole text is compared, so a change of key order, indent or spelling fails here. The key
  // typeRestains is spelled the same way in the loading tests and belongs to the file format. The
  // empty inner signal leaves a gap: [1] is followed by [3], not renumbered.
  EXPECT_EQ(SavedText(pin),
            "\np = {"
            "\n  [1] = {"
            "\n    uuid = '" +
                uuid +
                "',"
                "\n    name = 'a',"
                "\n    typeRestains = 24,"
                "\n    appearance = {"
                "\n      length = 10,"
                "\n      direction = 90,"
                "\n      position = {"
                "\n        x = 1,"
                "\n        y = -2,"
                "\n      },"
                "\n      tag = 't',"
                "\n      fan = 3,"
                "\n      class = 'c',"
                "\n    },"
                "\n    signals = {"
                "\n      [1] = 'x',"
                "\n      [3] = 'nil',"
                "\n    },"
                "\n  },"
                "\n}\n");
}

TEST(Pin, UnsetAppearanceAndEmptySlotsAreLeftOut) {
  TOutputPin pin("7");
  pin.Appearance().X = 5;  // y unset: no position
  const std::string text = SavedText(pin);
  EXPECT_NE(text.find("name = 7,"), std::string::npos);  // a name that reads as a number
  // The tables themselves are written even when nothing is in them.
  EXPECT_NE(text.find("appearance = {\n    },"), std::string::npos);
  EXPECT_NE(text.find("signals = {\n    },"), std::string::npos);
  auto loaded = LoadedPin(text);
  // The 5 set above is lost on the way: half a position is not written, so both coordinates come
  // back unset.
  EXPECT_EQ(loaded->Appearance().X, TPin::TAppearance::Unset);
  EXPECT_EQ(loaded->Appearance().Y, TPin::TAppearance::Unset);
}

TEST(Pin, SavedPinLoadsBackEqual) {
  TInputPin pin("a", "speed", "1.5", "inside");
  pin.TypeRestraints().SetWord(0x1FF);
  pin.Appearance().Direction.SetDegrees(270);
  // Zero is a set value, here and for Fan below, and must come back as 0 rather than as unset.
  pin.Appearance().X = 0;
  pin.Appearance().Y = 7;
  // Texts that are hard to write: this one holds the quote sign that encloses strings, and the
  // class "5", like the default "1.5", reads as a number but must come back as text.
  pin.Appearance().Tag = "it's";
  pin.Appearance().Class = "5";
  pin.Appearance().Fan = 0;
  auto loaded = LoadedPin(SavedText(pin));
  EXPECT_EQ(loaded->TypeRestraints().GetWord(), 0x1FFu);
  EXPECT_EQ(loaded->Appearance(), pin.Appearance());
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(loaded->GetSignal(slot), pin.GetSignal(slot)) << slot;
}

TEST(Pin, LoadingFillsWhatIsMissingWithDefaults) {
  struct TCase {
    const char* Entry;
    std::uint32_t Restraints;
    // -1 stands for an unset direction. In the cases below -90 counts as unset, and 359.9 loses
    // its fraction to give 359.
    int Direction;
    int X, Y;
  };
  constexpr int U = TPin::TAppearance::Unset;
  const TCase cases[] = {
      {"{}", 8, -1, U, U},
      {"{ typeRestains = 16 }", 16, -1, U, U},
      {"{ appearance = { direction = -90 } }", 8, -1, U, U},
      {"{ appearance = { direction = 359.9 } }", 8, 359, U, U},
      {"{ appearance = { position = { x = 4 } } }", 8, -1, 4, U},
      {"{ appearance = { position = { y = 4, x = 9 } } }", 8, -1, 9, 4},
      // Positions far out (a crafted file) are clamped to the coordinate range; the mark
      // of an unset position stays one.
      {"{ appearance = { position = { x = -2147483648, y = 9223372036854775807 } } }", 8, -1, -1'000'000, 1'000'000},
      {"{ appearance = { position = { x = -2147483647, y = 1000001 } } }", 8, -1, U, 1'000'000},
  };
  for (const TCase& c : cases) {
    // The entry has no key, so Lua's table rules give it index 1, the one LoadedPin looks for:
    // "{}" becomes "p = { {} }".
    auto pin = LoadedPin(std::string("p = { ") + c.Entry + " }");
    EXPECT_EQ(pin->TypeRestraints().GetWord(), c.Restraints) << c.Entry;
    // Any negative number of degrees is folded to -1, so the test does not depend on which one
    // marks an unset direction.
    EXPECT_EQ(pin->Appearance().Direction.GetDegrees() < 0 ? -1 : pin->Appearance().Direction.GetDegrees(), c.Direction)
        << c.Entry;
    EXPECT_EQ(pin->Appearance().X, c.X) << c.Entry;
    EXPECT_EQ(pin->Appearance().Y, c.Y) << c.Entry;
    EXPECT_TRUE(pin->Appearance().Tag.empty());
    EXPECT_EQ(pin->Appearance().Fan, U);
  }
}

TEST(Pin, SignalsFromAFileMustBeLuaNamesButDefaultsAreLuaSource) {
  struct TCase {
    const char* Signals;
    bool Accepted;
  };
  // The third slot is exempt from the name rule: 'nil' passes there although it is a keyword,
  // while 'end' in the first slot is refused. The refused names have a space, a quote, a keyword
  // and a leading digit.
  const TCase cases[] = {
      {"{ 'speed', 'inner_1', 'nil' }", true},
      {"{ [3] = 'math.huge * 2' }", true},
      {"{ 'a b' }", false},
      {"{ \"x'] os.exit() --\" }", false},
      {"{ 'end' }", false},
      {"{ [2] = '1abc' }", false},
  };
  for (const TCase& c : cases) {
    const std::string text = std::string("p = { { signals = ") + c.Signals + " } }";
    if (c.Accepted) {
      EXPECT_NO_THROW(LoadedPin(text)) << c.Signals;
    } else {
      try {
        LoadedPin(text);
        // Reached only when the load did not throw, so a name wrongly accepted fails the test
        // instead of passing unnoticed.
        ADD_FAILURE() << "accepted " << c.Signals;
      } catch (const TError& e) {
        EXPECT_NE(e.Message().find("is not a valid lua identifier or a keyword"), std::string::npos) << e.Message();
      }
    }
  }
}

TEST(PinDeathTest, SlotOutsideZeroToTwoStopsTheProgram) {
  TInputPin pin("a");
  // The statement runs in a child process, so the test program itself goes on. The four
  // backslashes are two in the pattern and match a single one in the message's path.
  EXPECT_DEATH(pin.GetSignal(3), "Assertion failed: .*file Pins\\\\Pin");
}

// Pins whose appearance is all unset read the one shared default and keep none of
// their own, whether new, loaded or cloned; one that is set is kept, and a load that
// finds none drops it again.
TEST(Pin, OnlyAPinWithAnAppearanceSetKeepsOneOfItsOwn) {
  // Compares addresses, not values. The const parameter matters: Appearance() on a pin that is not
  // const gives it one of its own, so asking that way would change the answer. The std::as_const
  // calls below are there for the same reason.
  const auto shared = [](const TPin& pin) { return &pin.Appearance() == &TPin::DefaultAppearance(); };
  TInputPin fresh("f");
  EXPECT_TRUE(shared(fresh));
  EXPECT_EQ(std::as_const(fresh).Appearance(), TPin::TAppearance());

  struct TCase {
    const char* Entry;
    bool Shared;
  };
  // What counts is whether a value ends up set, not whether the table is there: an x equal to the
  // unset mark still shares the default, while fan = 0 does not.
  const TCase cases[] = {
      {"{}", true},
      {"{ appearance = {} }", true},
      {"{ appearance = { position = { x = -2147483647 } } }", true},
      {"{ appearance = { tag = 't' } }", false},
      {"{ appearance = { position = { x = 4 } } }", false},
      {"{ appearance = { fan = 0 } }", false},
  };
  for (const TCase& c : cases) {
    auto pin = LoadedPin(std::string("p = { ") + c.Entry + " }");
    EXPECT_EQ(shared(*pin), c.Shared) << c.Entry;
    std::unique_ptr<TPin> copy(TPin::Clone(*pin));
    EXPECT_EQ(shared(*copy), c.Shared) << c.Entry;
    EXPECT_EQ(std::as_const(*copy).Appearance(), std::as_const(*pin).Appearance()) << c.Entry;
  }

  auto pin = LoadedPin("p = { { appearance = { class = 'bus' } } }");
  // The pin must own an appearance first, or the second load would have nothing to drop.
  ASSERT_FALSE(shared(*pin));
  TLoader loader("p = { { appearance = {} } }", TLoader::TFromText{});
  auto table = loader.GetTable("p");
  ASSERT_TRUE(table && table->Find(1));
  // Loads into the same pin again, which LoadedPin cannot do since it makes a new one each time.
  // The class 'bus' from the first load must not survive.
  pin->Load(*table->SubTable());
  EXPECT_TRUE(shared(*pin));
  EXPECT_TRUE(std::as_const(*pin).Appearance().Class.empty());

  // Asking to change it makes the pin's own; the shared default stays unset.
  pin->Appearance().Tag = "mine";
  EXPECT_FALSE(shared(*pin));
  EXPECT_EQ(std::as_const(*pin).Appearance().Tag, "mine");
  // Compared by value with a fresh appearance: had "mine" been written into the shared object,
  // every pin without its own would now show that tag.
  EXPECT_EQ(TPin::DefaultAppearance(), TPin::TAppearance());
}
