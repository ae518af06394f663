/*
 * Checks wire attributes, each a type, colour and width kept under a signal name, and the pool
 * that owns them. The storage tests push a pool through saver text and back with RoundTrip, or
 * load hand-written text, then compare what Contents extracts. Contents keys by signal, so these
 * comparisons ignore the pool's order. The remaining tests cover defaults, type names, lookup and
 * the assertions on empty signals.
 */
#include "Wires/WireAttribute.h"
#include "Wires/WireAttributePool.h"

#include "Core/Loader.h"
#include "Core/Saver.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace {

// Saves the pool as the block table "blockT" and loads it back into a new pool.
std::unique_ptr<TWireAttributePool> RoundTrip(const TWireAttributePool& pool, std::string* text = nullptr) {
  TSaver saver;
  // The name opened here has to match the one given to GetTable below, or the loader looks for a
  // different block.
  saver.Open("blockT");
  pool.Save(saver);
  saver.Close();
  if (text) *text = saver.Text();
  TLoader loader(saver.Text(), TLoader::TFromText{});
  auto table = loader.GetTable("blockT");
  auto result = std::make_unique<TWireAttributePool>();
  result->Load(*table);
  return result;
}

std::map<std::string, std::tuple<int, int, int>> Contents(const TWireAttributePool& pool) {
  std::map<std::string, std::tuple<int, int, int>> contents;
  for (int i = 0; i < pool.Count(); ++i) {
    const TWireAttribute* a = pool.Get(i);
    // Assignment through the key lets a later duplicate signal overwrite an earlier one, so a test
    // that cares about duplicates must also check Count().
    contents[a->GetSignal()] = {a->GetType(), a->GetColor(), a->GetWidth()};
  }
  return contents;
}

}  // namespace

TEST(WireAttribute, TypeNamesCoverTheKnownRouteTypesOnly) {
  // 256 and -1 guard against narrowing: cut to a byte they would become 0 and 255 and wrongly
  // yield "Bezier" and "Invisible".
  const std::pair<int, const char*> cases[] = {{0, "Bezier"}, {1, "Rubberband"}, {2, "Zee"},   {3, "Taged"},
                                               {4, "Below"},  {5, "Above"},      {6, ""},      {7, ""},
                                               {254, ""},     {255, "Invisible"}, {256, ""},   {-1, ""}};
  for (const auto& [type, name] : cases) EXPECT_EQ(TWireAttribute::TypeName(type), name) << type;
}

TEST(WireAttribute, NewAndResetAttributesCarryTheDefaults) {
  TWireAttribute a("x");
  EXPECT_EQ(a.GetSignal(), "x");
  EXPECT_EQ(a.GetType(), TWireAttribute::Bezier);
  EXPECT_EQ(a.GetColor(), 0);
  EXPECT_EQ(a.GetWidth(), 1);
  a.SetType(TWireAttribute::Zee);
  a.SetColor(0xFF);
  a.SetWidth(3);
  TWireAttribute copy(a);
  EXPECT_EQ(copy, a);
  // Reset restores type, colour and width but keeps the signal, hence the comparison with a new
  // "x".
  a.Reset();
  EXPECT_EQ(a, TWireAttribute("x"));
  EXPECT_EQ(TWireAttribute().GetSignal(), "");
}

TEST(WireAttributePool, SavesAndLoadsEverySignalWithItsValues) {
  TWireAttributePool pool;
  // Awkward keys and values: "end" is a Lua keyword, "a b" holds a space, "7" must come back as a
  // string, and width 0 must not turn into the default 1.
  const std::tuple<const char*, int, int, int> rows[] = {
      {"speed", 2, 0x0000FF, 3}, {"end", 255, -1, 1}, {"a b", 4, 0x123456, 0}, {"7", 5, 0, 12}};
  for (const auto& [signal, type, color, width] : rows) {
    auto a = std::make_unique<TWireAttribute>(signal);
    a->SetType(std::uint8_t(type));
    a->SetColor(color);
    a->SetWidth(width);
    pool.Add(std::move(a));
  }
  std::string text;
  auto loaded = RoundTrip(pool, &text);
  EXPECT_EQ(Contents(*loaded), Contents(pool));
  // The round trip alone would accept any layout that saver and loader agree on; this pins field
  // order, indentation and decimal colours (0x0000FF as 255).
  EXPECT_NE(text.find("speed = {\n      type = 2,\n      color = 255,\n      width = 3,"), std::string::npos) << text;
}

TEST(WireAttributePool, AttributesWithoutSignalAreNotWritten) {
  TWireAttributePool pool;
  pool.Add(std::make_unique<TWireAttribute>());
  std::string text;
  auto loaded = RoundTrip(pool, &text);
  EXPECT_EQ(loaded->Count(), 0);
  // The table is written even when it has no entries.
  EXPECT_NE(text.find("wireAttributes = {\n  },"), std::string::npos) << text;
}

TEST(WireAttributePool, MissingValuesReadAsTheDefaults) {
  // The entry u is a number instead of a table, yet still yields an attribute with the defaults 0,
  // 0, 1.
  TLoader loader("blockT = { wireAttributes = { s = { color = 255 }, t = {}, u = 5 } }", TLoader::TFromText{});
  auto table = loader.GetTable("blockT");
  TWireAttributePool pool;
  pool.Load(*table);
  const std::map<std::string, std::tuple<int, int, int>> expected = {
      {"s", {0, 255, 1}}, {"t", {0, 0, 1}}, {"u", {0, 0, 1}}};
  EXPECT_EQ(Contents(pool), expected);
}

TEST(WireAttributePool, LoadingAppendsAndKeepsOneAttributePerSignal) {
  TWireAttributePool pool;
  pool.Add(std::make_unique<TWireAttribute>("kept"));
  pool.Add(std::make_unique<TWireAttribute>("s"));
  TLoader loader("blockT = { wireAttributes = { s = { type = 2 }, n = { width = 4 } } }", TLoader::TFromText{});
  auto table = loader.GetTable("blockT");
  pool.Load(*table);
  const std::map<std::string, std::tuple<int, int, int>> expected = {
      {"kept", {0, 0, 1}}, {"s", {2, 0, 1}}, {"n", {0, 0, 4}}};
  EXPECT_EQ(Contents(pool), expected);
  // Two attributes plus two loaded, with "s" shared, make three; the map above would hide a second
  // "s".
  EXPECT_EQ(pool.Count(), 3);
}

TEST(WireAttributePool, FindIsCaseSensitiveAndFindOrCreateAddsNothing) {
  TWireAttributePool pool;
  pool.Add(std::make_unique<TWireAttribute>("Speed"));
  EXPECT_EQ(pool.Find("speed"), nullptr);
  EXPECT_EQ(pool.Find("Speed"), pool.Get(0));
  EXPECT_EQ(pool.Get(1), nullptr);
  EXPECT_EQ(pool.Get(-1), nullptr);

  std::unique_ptr<TWireAttribute> owned;
  EXPECT_EQ(pool.FindOrCreate("Speed", owned), pool.Get(0));
  EXPECT_FALSE(owned);
  // On a miss the new attribute belongs to owned and the returned pointer merely aliases it, so it
  // lives only as long as owned or whoever takes it over.
  TWireAttribute* fresh = pool.FindOrCreate("speed", owned);
  ASSERT_TRUE(owned);
  EXPECT_EQ(fresh, owned.get());
  EXPECT_EQ(*fresh, TWireAttribute("speed"));
  EXPECT_EQ(pool.Count(), 1);
  // Moving the pointer hands over ownership without moving the object, so fresh stays valid and is
  // what Find returns.
  pool.Add(std::move(owned));
  EXPECT_EQ(pool.Find("speed"), fresh);
}

TEST(WireAttributePoolDeathTest, AnEmptySignalIsAProgrammingError) {
  TWireAttributePool pool;
  std::unique_ptr<TWireAttribute> owned;
  // The pattern is a regular expression: the parentheses are escaped, and the dot in the file name
  // matches either path separator.
  EXPECT_DEATH(pool.FindOrCreate("", owned), "Assertion failed: !signal.empty\\(\\), file Wires.WireAttributePool");
  EXPECT_DEATH(TWireAttribute{std::string()}, "Wires.WireAttribute");
}
