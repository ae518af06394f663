// The refresh step and the scroll of the diagram frame keep what did not change: a step
// with nothing changed asks no avatar for its pins or its drawing and leaves the back
// image as it was, a scroll runs no avatar script and shows the pixels of a fresh
// render, and whatever an avatar draws or places its pins from is picked up by the next
// step.
#include "Frames/Diagram/FrameDiagram.h"

#include "Avatar/Avatar.h"
#include "Frames/Diagram/DiagramScript.h"
#include "Lua/Lua.h"
#include "SampleLevel.h"
#include "Wires/WirePool.h"
#include "common/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The generated avatar of the block with two counters in globals of the diagram's state:
// draws[uuid] for its drawings, pins[uuid] for its pin reads.
std::string Counted(const std::string& source, const TUUID& uuid) {
  const std::string key = UUIDToString(uuid);
  // An expression, as the diagram assigns it: a function that wraps the generated table.
  return "(function()\nlocal a = " + source +
         "\n"
         "local draw0, pins0 = a.onDraw, a.onGetPinInfos\n"
         "draws = draws or {} pins = pins or {}\n"
         "a.onDraw = function(self) draws['" + key + "'] = (draws['" + key + "'] or 0) + 1 return draw0(self) end\n"
         "a.onGetPinInfos = function(self) pins['" + key + "'] = (pins['" + key +
         "'] or 0) + 1 return pins0(self) end\n"
         "return a\nend)()";
}

class FrameDiagramRefresh : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Level.Ok());
    Frame = std::make_unique<TFrameDiagram>();
    Frame->resize(600, 300);
    Frame->SetPackagePath(RepositoryPackagePath());
    Frame->SetModel(true, Level.Avatars(), new TPoolSarvo(Level.Blocks()), Level.WireAttributes());
    Frame->show();
    // Every avatar counts its calls.
    for (int i = 0; i < Level.Avatars()->Count(); ++i) {
      const TUUID uuid = Level.Avatars()->Get(i)->GetUUID();
      if (TBlock* block = Level.Blocks()->FindByUUID(uuid))
        Frame->AttachAvatar(uuid, Counted(block->GetAvatarSource(), uuid));
    }
    ASSERT_TRUE(Frame->HasScript());
    Frame->TimerTimer();
    Frame->TimerTimer();
  }
  // The calls of every avatar so far: drawings, then pin reads.
  std::pair<int, int> Calls() {
    lua_State* L = Frame->Script()->State();
    LuaDoString(L,
                "local d, p = 0, 0\n"
                "for _, n in pairs(draws or {}) do d = d + n end\n"
                "for _, n in pairs(pins or {}) do p = p + n end\n"
                "return d, p",
                2);
    const std::pair<int, int> calls{int(lua_tointeger(L, -2)), int(lua_tointeger(L, -1))};
    lua_pop(L, 2);
    return calls;
  }
  // The back image of a render in which every avatar ran.
  QImage Fresh() {
    Frame->Refresh();
    return Frame->BackImage().copy();
  }
  // The wire ends of every block's pins, as the wires are built from them.
  std::vector<int> PinPlaces() const {
    std::vector<int> places;
    const TBlockInfos& infos = Frame->BlockInfos();
    for (int i = 0; i < infos.Count(); ++i)
      for (const auto* side : {&infos.Get(i).Inputs, &infos.Get(i).Outputs})
        for (const TPinInfo& pin : *side) {
          places.push_back(pin.X);
          places.push_back(pin.Y);
        }
    return places;
  }

  TScopedServices Services;
  TSampleLevel Level;
  std::unique_ptr<TFrameDiagram> Frame;
};

TEST_F(FrameDiagramRefresh, AStepWithNothingChangedRunsNoAvatarAndKeepsTheImage) {
  const std::pair<int, int> before = Calls();
  ASSERT_GT(before.first, 0);
  ASSERT_GT(before.second, 0);
  const QImage image = Frame->BackImage().copy();
  const std::vector<int> places = PinPlaces();
  const int wires = Frame->Wires().Count();
  const QString count = Frame->PanelText(TFrameDiagram::PanelCount);
  for (int i = 0; i < 3; ++i) Frame->TimerTimer();
  EXPECT_EQ(Calls(), before) << "neither drawn nor asked for pins";
  EXPECT_EQ(Frame->BackImage(), image);
  EXPECT_EQ(PinPlaces(), places);
  EXPECT_EQ(Frame->Wires().Count(), wires);
  EXPECT_EQ(Frame->PanelText(TFrameDiagram::PanelCount), count);
  EXPECT_EQ(Fresh(), image) << "what every avatar draws anew";
}

TEST_F(FrameDiagramRefresh, AScrollRunsNoAvatarAndShowsThePixelsOfAFreshRender) {
  for (bool banded : {true, false}) {
    Frame->SetBandedRendering(banded);
    Frame->ScrollTo(0, 0);
    Frame->Refresh();  // drawn anew the way this test renders
    Frame->TimerTimer();
    // One step down and back, several steps, and sideways (the view's offset is ten
    // pixels a step).
    for (const QPoint to : {QPoint(0, 1), QPoint(0, 0), QPoint(0, 3), QPoint(0, 2), QPoint(2, 2), QPoint(0, 40),
                            QPoint(0, 0)}) {
      const std::pair<int, int> before = Calls();
      Frame->ScrollTo(to.x(), to.y());
      EXPECT_EQ(Calls(), before) << "to " << to.x() << ", " << to.y() << (banded ? ", banded" : "");
      const QImage scrolled = Frame->BackImage().copy();
      const QImage fresh = Fresh();
      EXPECT_EQ(scrolled, fresh) << "to " << to.x() << ", " << to.y() << (banded ? ", banded" : "");
      Frame->TimerTimer();  // the fresh render's pictures are kept again
    }
  }
}

// Each change an avatar draws or places its pins from reaches the screen and the block
// infos on the next step, with the pixels of a fresh render: no picture or pin list of
// before stays.
TEST_F(FrameDiagramRefresh, WhatAnAvatarReadsChangedIsDrawnAndItsPinsReadOnTheNextStep) {
  TAvatar* moved = Level.Avatars()->Get(2);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"selected", [&] { Level.Avatars()->Get(0)->SetSelected(true); }},
      {"cut", [&] { Level.Avatars()->Get(1)->SetScheduledToCut(true); }},
      {"moved",
       [&] {
         const TRect r = moved->GetRect();
         moved->SetRect({r.Left + 13, r.Top + 7, r.Right + 13, r.Bottom + 7});
       }},
      {"attached with another name",
       [&] {
         const TUUID uuid = Level.Avatars()->Get(3)->GetUUID();
         TBlock* block = Level.Blocks()->FindByUUID(uuid);
         ASSERT_NE(block, nullptr);
         std::string source = block->GetAvatarSource();
         const std::string name = "name = '" + block->GetName() + "'";
         ASSERT_NE(source.find(name), std::string::npos);
         source.replace(source.find(name), name.size(), "name = 'renamed'");
         Frame->AttachAvatar(uuid, Counted(source, uuid));
       }},
      {"deselected while scrolled",
       [&] {
         Frame->ScrollTo(0, 1);
         Level.Avatars()->Get(0)->SetSelected(false);
       }},
  };
  for (const auto& [change, apply] : changes) {
    const QImage image = Frame->BackImage().copy();
    const std::vector<int> places = PinPlaces();
    const std::pair<int, int> before = Calls();
    apply();
    Frame->TimerTimer();
    const std::pair<int, int> after = Calls();
    EXPECT_GT(after.first, before.first) << change << ": drawn again";
    EXPECT_NE(Frame->BackImage(), image) << change;
    const QImage shown = Frame->BackImage().copy();
    const std::vector<int> read = PinPlaces();
    EXPECT_EQ(shown, Fresh()) << change;
    Frame->TimerTimer();
    EXPECT_EQ(read, PinPlaces()) << change << ": the pins a fresh read gives";
    if (std::string(change) == "moved") {
      EXPECT_GT(after.second, before.second) << "its pins are read again";
      EXPECT_NE(read, places) << "the moved block's pins moved with it";
      bool found = false;
      const TBlockInfo* info = Frame->BlockInfos().Find(moved->GetUUID());
      ASSERT_NE(info, nullptr);
      for (const TPinInfo& pin : info->Inputs) found = found || pin.X == moved->GetRect().Left;
      EXPECT_TRUE(found) << "an input on the moved block's left edge";
    }
  }
}

}  // namespace
