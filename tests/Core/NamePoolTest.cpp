/*
 * Checks a pool that holds a fixed set of reserved names plus whatever is added, and compares
 * names without regard to case. Add, Contains and MakeUnique share that comparison, while Names
 * gives back the spelling that came first. Each test builds its own pool and so starts from the 39
 * reserved names; the last one also swaps the pool that GetNamePool hands out.
 */
#include "Core/NamePool.h"

#include "Core/LuaText.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(NamePool, FreshPoolHoldsTheReservedNames) {
  TNamePool pool;
  EXPECT_EQ(pool.Count(), 39);
  for (const char* name : {"Block", "STEP", "goto", "ilteration", "pythton", "mangle", "stepFirst", "while"})
    EXPECT_TRUE(pool.Contains(name)) << name;
  for (const char* word : LuaKeywords) EXPECT_TRUE(pool.Contains(word)) << word;
  EXPECT_FALSE(pool.Contains("Gain"));
  EXPECT_FALSE(pool.Contains(""));
}

TEST(NamePool, NamesAreCaseBlindAndTheFirstFormStays) {
  TNamePool pool;
  pool.Add("Gain");
  pool.Add("gain");
  pool.Add("GAIN");
  pool.Add("");
  // 39 reserved names plus one: the two respellings of "Gain" and the empty name add nothing.
  EXPECT_EQ(pool.Count(), 40);
  const auto names = pool.Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Gain"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "gain"), 0);
  EXPECT_TRUE(pool.Contains("gAiN"));
  // Letters beyond ASCII are case-blind too.
  pool.Add("\xc3\x84rger");  // Ärger
  EXPECT_TRUE(pool.Contains("\xc3\xa4RGER"));
}

TEST(NamePool, NamesAreSortedWithoutRegardToCase) {
  TNamePool pool;
  pool.Reset();
  for (const char* name : {"zeta", "Alpha", "beta", "Gamma"}) pool.Add(name);
  const auto names = pool.Names();
  auto position = [&names](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_LT(position("Alpha"), position("and"));
  EXPECT_LT(position("and"), position("beta"));
  EXPECT_LT(position("beta"), position("block"));
  EXPECT_LT(position("Gamma"), position("goto"));
  EXPECT_EQ(names.back(), "zeta");
}

TEST(NamePool, MakeUnique) {
  TNamePool pool;
  pool.Add("Gain3");
  pool.Add("42");
  pool.Add("x12");
  pool.Add("Sum");
  pool.Add("Sum1");
  struct {
    const char* Wish;
    const char* Result;
  } const cases[] = {
      {"", "Name"},     {"Free", "Free"},   {"step", "step1"}, {"Step", "Step1"}, {"END", "END1"},
      {"Gain3", "Gain1"}, {"gain3", "gain1"}, {"42", "Name1"}, {"x12", "x1"},     {"Sum", "Sum2"},
      {"Gain7", "Gain7"},
  };
  // A free wish comes back as it is. A taken one loses its trailing digits and gets the first free
  // number from 1, in the wish's own spelling: "gain3" meets "Gain3", shrinks to "gain" and
  // becomes "gain1". "42" shrinks to nothing, so "Name" takes its place, still with a number.
  for (const auto& c : cases) EXPECT_EQ(pool.MakeUnique(c.Wish), c.Result) << c.Wish;
  EXPECT_EQ(pool.Count(), 44);  // MakeUnique adds nothing

  EXPECT_EQ(pool.AddUnique(""), "Name");
  EXPECT_EQ(pool.AddUnique(""), "Name1");
  EXPECT_EQ(pool.AddUnique(""), "Name2");
  // "42" is still taken and falls back to "Name", whose plain form, 1 and 2 are used up by now.
  EXPECT_EQ(pool.MakeUnique("42"), "Name3");
}

TEST(NamePool, ResetForgetsAllButTheReservedNames) {
  TNamePool pool;
  pool.Add("Gain1");
  EXPECT_TRUE(pool.Contains("Gain1"));
  pool.Reset();
  EXPECT_FALSE(pool.Contains("Gain1"));
  EXPECT_EQ(pool.Count(), 39);
}

TEST(NamePool, TheRegisteredPoolIsTheApplicationsPool) {
  TNamePool& own = GetNamePool();
  TNamePool shell;
  SetNamePool(&shell);
  EXPECT_EQ(&GetNamePool(), &shell);
  GetNamePool().Add("Registered");
  EXPECT_TRUE(shell.Contains("Registered"));
  // The pool is registered by address and shell ends with this test, so it must be taken out
  // before that.
  SetNamePool(nullptr);
  EXPECT_EQ(&GetNamePool(), &own);
  EXPECT_FALSE(own.Contains("Registered"));
}
