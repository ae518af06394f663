// Pin pools: the spare pin and its upkeep, automatic pins, look-ups, signal renaming,
// and the pools' tables in a block file.
#include "Pins/PinPool.h"
#include "Pins/Pin.h"

#include "Core/Error.h"
#include "Core/Saver.h"
#include "Core/Utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The connected signals of the pool's pins, "-" for an unconnected one.
std::string Signals(const TPinPool& pool) {
  // The separator goes only between entries, so an empty pool gives an empty text and three pins
  // might give "x - y".
  std::string text;
  for (int i = 0; i < pool.Count(); ++i) {
    const std::string& s = pool.GetPin(i)->GetSignal(TPin::SlotSignal);
    AppendWithSeparator(text, s.empty() ? "-" : s, " ");
  }
  return text;
}

// A pin keeps its name when its neighbours are deleted, so the names tell which pins survived,
// where the signals alone could not.
std::string Names(const TPinPool& pool) {
  std::string text;
  for (int i = 0; i < pool.Count(); ++i) AppendWithSeparator(text, pool.GetPin(i)->GetName(), " ");
  return text;
}

// Appends pins with default names (a, b, ... or q, r, ...) for the given connected
// signals ("" = free).
void Fill(TInputPinPool& pool, const std::vector<std::string>& connected) {
  // The name is worked out from the count before the pin is added, so the pins of an empty pool
  // become a, b, c in order. The pool becomes the owner of each new pin.
  for (const std::string& s : connected) pool.Add(new TInputPin(DefaultInputPinName(pool.Count()), s));
}
void Fill(TOutputPinPool& pool, const std::vector<std::string>& connected) {
  for (const std::string& s : connected) pool.Add(new TOutputPin(DefaultOutputPinName(pool.Count()), s));
}

// A spare pin that accepts strings and has a tag and a length.

void InstallSpare(TInputPinPool& pool) {
  // Restraint word 16, tag and length are all set to recognisable values, so a test can tell a pin
  // made from the spare from a plain one.
  auto* spare = new TInputPin("");
  spare->TypeRestraints().SetWord(1u << 4);
  spare->Appearance().Tag = "spareTag";
  spare->Appearance().Length = 9;
  // SpareIndex is a place apart from the ordinary indexes: the pin there can be fetched with
  // GetPin but does not add to Count.
  pool.SetSparePin(spare, TPinPool::SpareIndex);
}

// The pool is written inside a block table, because the loading side is handed such a table and
// looks for the pins in it.
std::string SavedText(const TPinPool& pool) {
  TSaver saver;
  saver.Open("blockTest");
  pool.Save(saver, nullptr);
  saver.Close();
  return saver.Text();
}

}  // namespace

TEST(PinPool, SpareUpkeepAddsAFreePinWithTheSparesRestraintsAndAppearance) {
  TInputPinPool pool;
  Fill(pool, {"s1", "s2", "s3"});
  InstallSpare(pool);
  EXPECT_EQ(pool.Count(), 3);  // the spare pin is not counted
  // All three pins are connected, so the upkeep has to append a free one, at index 3.
  pool.UpdateSpare(nullptr);
  ASSERT_EQ(pool.Count(), 4);
  const TPin* added = pool.GetPin(3);
  EXPECT_EQ(added->GetName(), DefaultInputPinName(3));
  EXPECT_EQ(added->GetSignal(TPin::SlotDefault), "nil");
  EXPECT_FALSE(added->HasSignal(TPin::SlotSignal));
  EXPECT_EQ(added->TypeRestraints().GetWord(), 1u << 4);
  EXPECT_EQ(added->Appearance().Tag, "spareTag");
  EXPECT_EQ(added->Appearance().Length, 9);
  EXPECT_EQ(added->GetOwner(), &pool);

  // Connecting the free pin through the pin itself brings the next one.
  pool.GetPin(3)->SetSignal("s4", TPin::SlotSignal);
  // SetSignal alone set off the upkeep through the pin's owner; no UpdateSpare call was needed.
  EXPECT_EQ(Signals(pool), "s1 s2 s3 s4 -");
  EXPECT_EQ(Names(pool), "a b c d e");
}

TEST(PinPool, DisconnectingAPinDeletesTheLowerOfTwoFreePins) {
  TInputPinPool pool;
  Fill(pool, {"s0", "s1", "s2", "s3", ""});
  InstallSpare(pool);
  // Remembered so that the last check can tell the surviving free pin is this very object and not
  // a fresh one made in its place.
  TPin* last = pool.GetPin(4);
  // Pins 1 and 4 are now both free. The lower goes, so b is missing from the names and the old pin
  // 4 moves to index 3. A pointer to pin 1 must not be used after this.
  pool.GetPin(1)->SetSignal("", TPin::SlotSignal);  // pin 1 is gone after this call
  EXPECT_EQ(Signals(pool), "s0 s2 s3 -");
  EXPECT_EQ(Names(pool), "a c d e");
  EXPECT_EQ(pool.GetPin(3), last);
}

TEST(PinPool, SettingTheSparePinAgainKeepsItAndANewOneReplacesIt) {
  TInputPinPool pool;
  InstallSpare(pool);
  TPin* spare = pool.GetPin(TPinPool::SpareIndex);
  // Setting the pin already in place must not delete it first, or the pool would be left holding a
  // dangling pointer.
  pool.SetSparePin(spare, TPinPool::SpareIndex);
  EXPECT_EQ(pool.GetPin(TPinPool::SpareIndex), spare);
  EXPECT_EQ(spare->Appearance().Tag, "spareTag");
  pool.SetSparePin(new TInputPin(""), TPinPool::SpareIndex);
  EXPECT_EQ(pool.GetPin(TPinPool::SpareIndex)->Appearance().Tag, "");
  EXPECT_EQ(pool.GetPin(TPinPool::SpareIndex)->GetOwner(), &pool);
  EXPECT_EQ(pool.Count(), 0);
}

TEST(PinPool, WithoutASparePinTheUpkeepChangesNothing) {
  TInputPinPool pool;
  // Three free pins at once: with a spare installed the upkeep would cut them down to one, without
  // it they stay.
  Fill(pool, {"", "", "x", ""});
  const auto stamp = pool.Stamp().Value();
  pool.UpdateSpare(nullptr);
  pool.GetPin(2)->SetSignal("", TPin::SlotSignal);
  EXPECT_EQ(Signals(pool), "- - - -");
  TOutputPinPool outputs;
  Fill(outputs, {"a", "b"});
  outputs.UpdateSpare(nullptr);
  EXPECT_EQ(outputs.Count(), 2);
  EXPECT_NE(pool.Stamp().Value(), stamp);  // the pin change itself steps the stamp
}

TEST(PinPool, AutoAddPinAppendsOnlyWhenEveryPinIsConnected) {
  TInputPinPool inputs;
  // The result is the index of the new pin, or -1 when a free pin is already there and nothing is
  // added.
  EXPECT_EQ(inputs.AutoAddPin(), 0);
  EXPECT_EQ(inputs.GetPin(0)->TypeRestraints().GetWord(), 8u);
  EXPECT_EQ(inputs.GetPin(0)->GetSignal(TPin::SlotDefault), "nil");
  EXPECT_EQ(inputs.AutoAddPin(), -1);
  EXPECT_EQ(inputs.Count(), 1);

  inputs.GetPin(0)->SetSignal("x", TPin::SlotSignal);
  inputs.GetPin(0)->TypeRestraints().SetWord(2);
  // The new pin takes its restraint word, 2, from the pin already there; the empty pool above had
  // none to copy and gave 8. The appearance stays at its default.
  EXPECT_EQ(inputs.AutoAddPin(), 1);
  EXPECT_EQ(inputs.GetPin(1)->GetName(), "b");
  EXPECT_EQ(inputs.GetPin(1)->TypeRestraints().GetWord(), 2u);
  EXPECT_EQ(inputs.GetPin(1)->Appearance(), TPin::TAppearance());

  TOutputPinPool outputs;
  outputs.Add(new TOutputPin("q", "o1"));
  outputs.Add(new TOutputPin("r", "o2"));
  outputs.Add(new TOutputPin("s", "o3"));
  EXPECT_EQ(outputs.AutoAddPin(), 3);
  EXPECT_EQ(outputs.GetPin(3)->GetName(), DefaultOutputPinName(3));
  EXPECT_EQ(outputs.GetPin(3)->GetKind(), TPin::KindOutput);
}

TEST(PinPool, LookUpsFindTheFirstMatch) {
  TInputPinPool pool;
  Fill(pool, {"x", "", "x"});
  // Each slot is searched on its own: "in" is found in the inner slot only, and pin 2 still
  // carries "x" in the connected one.
  pool.GetPin(2)->SetSignal("in", TPin::SlotInner);
  EXPECT_EQ(pool.FindByName("b"), pool.GetPin(1));
  // Names and signals are matched with regard to case.
  EXPECT_EQ(pool.FindByName("B"), nullptr);
  EXPECT_EQ(pool.FindBySignal("x", TPin::SlotSignal), pool.GetPin(0));
  EXPECT_EQ(pool.FindBySignal("X", TPin::SlotSignal), nullptr);
  EXPECT_EQ(pool.FindBySignal("in", TPin::SlotInner), pool.GetPin(2));
  EXPECT_EQ(pool.FindBySignal("", TPin::SlotSignal), nullptr);  // even with a free pin
  EXPECT_EQ(pool.FindByUUID(pool.GetPin(2)->GetUUID()), pool.GetPin(2));
  // A default-constructed TUUID is a new identity, so no pin can have it.
  EXPECT_EQ(pool.FindByUUID(TUUID()), nullptr);
  EXPECT_EQ(pool.CountWithoutSignal(TPin::SlotSignal), 1);
  // Only pin 2 has an inner signal, which leaves two of the three without one.
  EXPECT_EQ(pool.CountWithoutSignal(TPin::SlotInner), 2);
  // SpareIndex gives null here as well, because no spare was installed.
  for (int index : {-1, 3, -1000, TPinPool::SpareIndex}) EXPECT_EQ(pool.GetPin(index), nullptr) << index;
  EXPECT_EQ(pool.PinBySignal("x", 0), pool.Pin(0));
}

TEST(PinPool, ClearSignalCountsAndLeavesTheStampAloneWhenNothingMatches) {
  TInputPinPool pool;
  Fill(pool, {"x", "y"});
  const auto stamp = pool.Stamp().Value();
  // The result is the number of pins cleared. With none cleared the stamp must stay, so that
  // nobody watching it sees a change that never happened.
  EXPECT_EQ(pool.ClearSignal("z", TPin::SlotSignal), 0);
  EXPECT_EQ(pool.Stamp().Value(), stamp);
  EXPECT_EQ(pool.ClearSignal("x", TPin::SlotSignal), 1);
  EXPECT_NE(pool.Stamp().Value(), stamp);
  EXPECT_EQ(Signals(pool), "- y");
}

// Guards that clearing a signal on several pins misses none while the upkeep deletes pins.
TEST(PinPool, ClearSignalReachesEveryPinWhileTheSpareUpkeepDeletesPins) {
  TInputPinPool pool;
  Fill(pool, {"x", "x", "y", "x", ""});
  InstallSpare(pool);
  // Each cleared pin makes a second free one, so the upkeep deletes the lower and the pins behind
  // it slide down by one. A plain loop over rising indexes would skip the neighbour. Three clears
  // take the five pins down to "y" and the last free pin.
  EXPECT_EQ(pool.ClearSignal("x", TPin::SlotSignal), 3);
  EXPECT_EQ(pool.FindBySignal("x", TPin::SlotSignal), nullptr);
  EXPECT_EQ(Signals(pool), "y -");
}

// Guards that a mapping changes every pin once, by the signal it had before the mapping.
TEST(PinPool, MapSignalsChangesEveryPinByItsOldSignal) {
  TInputPinPool pool;
  Fill(pool, {"x", "y", "x", "gone", ""});
  InstallSpare(pool);
  // Applied one after the other, "x=y" and "Y=x" would turn the first pin back into x. "Y=x" also
  // matches the signal y, so unlike the look-ups a mapping ignores case. An entry without an
  // equals sign has no effect, and with false as second argument the unmapped "gone" stays.
  pool.MapSignals({"x=y", "Y=x", "noEquals", "z=w"}, false);
  EXPECT_EQ(Signals(pool), "y x y gone -");

  // "gone" is emptied; of the two free pins the upkeep keeps the last.
  pool.MapSignals({"x=x2", "y=y2"}, true);
  // With true, a connected signal that no entry names is cleared. That frees pin 3 beside pin 4,
  // and five pins become four.
  EXPECT_EQ(Signals(pool), "y2 x2 y2 -");

  TOutputPinPool outputs;
  Fill(outputs, {"a", "b", ""});
  outputs.MapSignals({"b=c", "=d"}, false);  // a free pin is not looked up
  EXPECT_EQ(Signals(outputs), "a c -");
}

TEST(PinPool, ReplaceSignalRenamesTheFirstConnectedPinOnly) {
  TInputPinPool pool;
  Fill(pool, {"x", "x", ""});
  InstallSpare(pool);
  // Only the first x changes; the second pin with the same signal keeps it.
  pool.ReplaceSignal("x", "z");
  EXPECT_EQ(Signals(pool), "z x -");
  pool.ReplaceSignal("none", "w");
  EXPECT_EQ(Signals(pool), "z x -");
  pool.ReplaceSignal("", "w");  // an empty old signal matches no free pin
  EXPECT_EQ(Signals(pool), "z x -");
}

TEST(PinPool, MoveDeleteAndClearStepTheStamp) {
  TInputPinPool pool;
  Fill(pool, {"x", "y", "z"});
  auto stamp = pool.Stamp().Value();
  // The target index counts after the pin is taken out: x leaves index 0 and ends up at index 2,
  // behind y and z.
  pool.Move(0, 2);
  EXPECT_EQ(Signals(pool), "y z x");
  EXPECT_NE(pool.Stamp().Value(), stamp);
  stamp = pool.Stamp().Value();
  pool.Delete(1);
  EXPECT_EQ(Signals(pool), "y x");
  EXPECT_NE(pool.Stamp().Value(), stamp);
  // Set so that the test can show what Clear spares: the flags survive it, while the pins and the
  // spare pin go.
  pool.Flags().Set(0);
  InstallSpare(pool);
  stamp = pool.Stamp().Value();
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_EQ(pool.GetPin(TPinPool::SpareIndex), nullptr);
  EXPECT_TRUE(pool.Flags().Test(0));
  EXPECT_NE(pool.Stamp().Value(), stamp);
}

TEST(PinPool, AssignCopiesThePinsWithNewIdentitiesButNoSpare) {
  TInputPinPool source;
  Fill(source, {"x", ""});
  source.GetPin(0)->TypeRestraints().SetWord(32);
  InstallSpare(source);
  TInputPinPool copy;
  Fill(copy, {"old"});
  // The copy's own pin "old" is replaced. The free pin in the result is a copy of the source's
  // second pin, not the work of a spare, as the spare is not taken over.
  copy.Assign(source);
  EXPECT_EQ(Signals(copy), "x -");
  EXPECT_EQ(copy.GetPin(0)->TypeRestraints().GetWord(), 32u);
  EXPECT_EQ(copy.GetPin(0)->GetOwner(), &copy);
  // Restraints are copied but UUIDs are not, so a look-up by UUID cannot mix up the pins of the
  // two pools.
  EXPECT_FALSE(copy.GetPin(0)->GetUUID() == source.GetPin(0)->GetUUID());
  EXPECT_EQ(copy.GetPin(TPinPool::SpareIndex), nullptr);
}

TEST(PinPool, SavedPoolsWriteFlagsThenOnePinTablePerPin) {
  TInputPinPool empty;
  EXPECT_EQ(SavedText(empty), "\nblockTest = {\n  inputPins = {\n    flags = 0,\n  },\n}\n");

  TOutputPinPool outputs;
  // Bits 0 and 2 make 1 + 4 = 5, the number expected in the text and again after loading.
  outputs.Flags().Set(0);
  outputs.Flags().Set(2);
  Fill(outputs, {"x", "y"});
  const std::string text = SavedText(outputs);
  // The opening "\nblockTest = {" is 14 characters long, so offset 14 means the pins' table
  // follows directly, with flags before the first pin.
  EXPECT_EQ(text.find("\n  outputPins = {\n    flags = 5,\n    [1] = {\n      uuid = '"), 14u) << text;
  EXPECT_NE(
      text.find("    [2] = {\n      uuid = '" + UUIDToString(outputs.GetPin(1)->GetUUID()) + "',\n      name = 'r',"),
      std::string::npos);

  // The saved text is read back into a new pool: unlike Assign, loading keeps the UUIDs.
  TLoader loader(text, TLoader::TFromText{});
  auto table = loader.GetTable("blockTest");
  TOutputPinPool loaded;
  loaded.Load(*table);
  EXPECT_EQ(Signals(loaded), "x y");
  EXPECT_EQ(Names(loaded), "q r");
  EXPECT_EQ(loaded.Flags().GetWord(), 5u);
  EXPECT_EQ(loaded.GetPin(1)->GetUUID(), outputs.GetPin(1)->GetUUID());
  EXPECT_EQ(loaded.GetPin(1)->GetOwner(), &loaded);
  EXPECT_EQ(loaded.GetPin(1)->GetKind(), TPin::KindOutput);
}

TEST(PinPool, LoadingStopsAtTheFirstGapAndKeepsFlagsWithoutATable) {
  const std::string u1 = UUIDToString(TUUID()), u2 = UUIDToString(TUUID()), u4 = UUIDToString(TUUID());
  // Index 3 is left out on purpose. Loading counts up from 1 and ends at the first missing number,
  // so pin 4 is never reached although it is well formed.
  const std::string text = "blockTest = { inputPins = { flags = 1, [1] = { uuid = '" + u1 +
                           "', name = 'a' }, [2] = { uuid = '" + u2 + "', name = 'b' }, [4] = { uuid = '" + u4 +
                           "', name = 'd' } } }";
  TLoader loader(text, TLoader::TFromText{});
  auto table = loader.GetTable("blockTest");
  TInputPinPool inputs;
  Fill(inputs, {"old"});
  inputs.Load(*table);
  EXPECT_EQ(Names(inputs), "a b");
  // The pin that was there before had the signal "old"; an empty one shows it was replaced and
  // that a pin saved without a signal loads as free.
  EXPECT_EQ(inputs.GetPin(1)->GetSignal(TPin::SlotSignal), "");

  // No outputPins: an empty pool whose flags keep their value.
  TOutputPinPool outputs;
  Fill(outputs, {"o"});
  outputs.Flags().SetWord(4);
  outputs.Load(*table);
  EXPECT_EQ(outputs.Count(), 0);
  EXPECT_EQ(outputs.Flags().GetWord(), 4u);
}

TEST(PinPool, AnInvalidUUIDEndsTheLoadAndKeepsThePinsBeforeIt) {
  struct TCase {
    const char* Second;
    const char* Message;
  };
  // A malformed, a missing and a numeric UUID. The message quotes what was found: nothing for the
  // missing one, and the number as the text "12".
  const TCase cases[] = {
      {"{ uuid = 'not-a-uuid', name = 'b' }", "Invalid UUID: not-a-uuid"},
      {"{ name = 'b' }", "Invalid UUID: "},
      {"{ uuid = 12, name = 'b' }", "Invalid UUID: 12"},
  };
  for (const TCase& c : cases) {
    const std::string text = "blockTest = { inputPins = { [1] = { uuid = '" + UUIDToString(TUUID()) +
                             "', name = 'a' }, [2] = " + c.Second + ", [3] = { uuid = '" + UUIDToString(TUUID()) +
                             "', name = 'c' } } }";
    TLoader loader(text, TLoader::TFromText{});
    auto table = loader.GetTable("blockTest");
    TInputPinPool pool;
    try {
      pool.Load(*table);
      ADD_FAILURE() << "loaded " << c.Second;
    } catch (const TError& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    // Pin 1 was already in the pool when the error was thrown and stays there. Pin 3 is valid but
    // is not loaded, because the error ends the load at pin 2.
    EXPECT_EQ(Names(pool), "a") << c.Second;
  }
}

TEST(PinPool, ListViewGetsOneCheckedItemPerPinInOneUpdate) {
  // Records the calls in order, with + or - for the checked state, so one string comparison covers
  // the whole sequence.
  struct TView : TPinListView {
    void BeginUpdate() override { Log += "begin;"; }
    void Clear() override { Log += "clear;"; }
    void AddItem(const std::string& caption, const std::string& sub, bool checked) override {
      Log += caption + "=" + sub + (checked ? "+;" : "-;");
    }
    void EndUpdate() override { Log += "end;"; }
    std::string Log;
  } view;
  TInputPinPool pool;
  Fill(pool, {"x", ""});
  InstallSpare(pool);
  pool.FillListView(view);
  // Caption is the pin's name and the sub-item its signal. The free pin b is checked too, and the
  // spare gets no item.
  EXPECT_EQ(view.Log, "begin;clear;a=x+;b=+;end;");
}
