// The GUI frame with many controls: names, order and duplicate refusals stay as with a
// few, and the cached layout (free rectangle, used area, top-aligned boxes) is the one a
// walk over the whole component list gives after every step.
#include "Frames/GUI/GUIFrm.h"

#include "Core/Error.h"
#include "Frames/GUI/GUIControlsMore.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <random>
#include <type_traits>
#include <string>
#include <vector>

namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TError& e) {
    return e.Message();
  }
  return {};
}

std::string Rect(const TGUIRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

// The free rectangle and used area walked over the list, as the layout rules state them.
TGUIRect WalkedFree(const std::vector<QObject*>& list) {
  TGUIRect r{6, 6, 32767, 32767};
  for (QObject* item : list) {
    auto* control = qobject_cast<QWidget*>(item);
    if (!control) continue;
    if (auto* container = qobject_cast<TContainer*>(control)) {
      r = container->Rect();
      continue;
    }
    const int align = GUIAlignOf(control);
    if (align == alNone || align == alTop) r.Top = std::max(r.Top, control->y() + control->height());
  }
  return r;
}

TGUIRect WalkedUsed(const TFrameGUI& frame, const std::vector<QObject*>& list) {
  TGUIRect r{0, 0, 12, 12};
  for (QObject* item : list) {
    auto* control = qobject_cast<QWidget*>(item);
    if (!control) continue;
    if (auto* container = qobject_cast<TContainer*>(control)) {
      const TGUIRect c = container->Rect();
      r = {std::min(r.Left, c.Left), std::min(r.Top, c.Top), std::max(r.Right, c.Right), std::max(r.Bottom, c.Bottom)};
      continue;
    }
    const int align = GUIAlignOf(control);
    if (align == alNone) r.Right = std::max(r.Right, control->x() + control->width());
    if (align == alTop) r.Right = std::max(r.Right, std::max(frame.InfoTextWidth(control), 250));
    if (align == alNone || align == alTop) r.Bottom = std::max(r.Bottom, control->y() + control->height());
  }
  return r;
}

// Adding many controls must not change what a script sees: names, order, refusals.
TEST(FrameGUILayout, ManyControlsKeepTheirNamesOrderAndRefusals) {
  TFrameGUI frame;
  constexpr int Count = 600;
  for (int i = 0; i < Count; ++i) {
    const std::string name = "e" + std::to_string(i);
    if (i % 3 == 0)
      frame.AddListBox(name, QStringLiteral("List"), QStringLiteral("a"));  // with a caption label before it
    else
      frame.AddEdit(name, QStringLiteral("Edit"));
  }
  std::vector<std::string> expected;
  for (int i = 0; i < Count; ++i) {
    if (i % 3 == 0) expected.push_back("e" + std::to_string(i) + "_Label");
    expected.push_back("e" + std::to_string(i));
  }
  std::vector<std::string> names;
  for (QObject* component : frame.Components()) names.push_back(component->objectName().toStdString());
  EXPECT_EQ(names, expected);

  EXPECT_EQ(ErrorOf([&] { frame.AddEdit("E451", QString()); }), "Component name 'E451' already exists!");
  EXPECT_EQ(ErrorOf([&] { frame.AddLabel("e3_LABEL", QString()); }), "Component name 'e3_LABEL' already exists!");
  EXPECT_EQ(ErrorOf([&] { frame.AddLabel("9e", QString()); }), "Component name '9e' is not valid!");
  EXPECT_EQ(frame.Components().size(), expected.size()) << "a refused add builds nothing";
  EXPECT_EQ(frame.FindControl("E599"), frame.Components().back());

  // Removed names are free again at once; the others stay taken.
  EXPECT_EQ(frame.Remove("e59?"), 10);
  EXPECT_EQ(frame.FindComponent("e595"), nullptr);
  EXPECT_EQ(ErrorOf([&] { frame.AddLabel("e595", QString()); }), "");
  EXPECT_EQ(ErrorOf([&] { frame.AddLabel("e594_Label", QString()); }), "Component name 'e594_Label' already exists!")
      << "the mask e59? leaves the list box's caption label";
  EXPECT_EQ(ErrorOf([&] { frame.AddLabel("e58", QString()); }), "Component name 'e58' already exists!");

  // The label inside an Info box is a name of its own.
  frame.AddInfo("info", QStringLiteral("Info"), QStringLiteral("text"));
  EXPECT_EQ(ErrorOf([&] { frame.AddLabel("Info_Label", QString()); }), "Component name 'Info_Label' already exists!");
  frame.Clear();
  EXPECT_EQ(ErrorOf([&] { frame.AddLabel("e1", QString()); }), "");
  EXPECT_EQ(ErrorOf([&] { frame.AddLabel("info_Label", QString()); }), "");
}

// The cached layout must equal a walk over the list after every add, move, resize,
// container and removal, in any order.
TEST(FrameGUILayout, TheCachedLayoutIsTheWalkedOneAfterEveryStep) {
  TFrameGUI frame;
  frame.resize(700, 500);
  std::mt19937 random(7);
  std::vector<std::string> names;
  // The component list as the test sees it being built (Components() would drop the
  // caches, and they are what is checked here).
  std::vector<QPointer<QObject>> list;
  // The one control of the class that the list does not hold yet (containers and lines
  // have no name; raising and lowering changes the order of children).
  const auto newest = [&](auto* sample) -> QObject* {
    using T = std::remove_pointer_t<decltype(sample)>;
    for (T* child : frame.Content()->findChildren<T*>(Qt::FindDirectChildrenOnly))
      if (std::find(list.begin(), list.end(), child) == list.end()) return child;
    return nullptr;
  };
  int added = 0;
  for (int step = 0; step < 500; ++step) {
    const int what = int(random() % 10);
    const std::string name = "c" + std::to_string(added);
    std::string trace = "step " + std::to_string(step) + " kind " + std::to_string(what);
    if (what <= 3) {
      list.emplace_back(frame.AddLabel(name, QStringLiteral("label")));
      names.push_back(name);
      ++added;
    } else if (what == 4) {
      QWidget* combo = frame.AddComboBox(name, QStringLiteral("Combo"), QStringLiteral("a\nb"));
      list.emplace_back(frame.FindComponent(name + "_Label"));
      list.emplace_back(combo);
      names.push_back(name);
      ++added;
    } else if (what == 5) {
      // A top-aligned box: it is placed where a full realignment places it.
      QWidget* info = frame.AddInfo(name, QStringLiteral("Info"), QStringLiteral("line"));
      list.emplace_back(info);
      names.push_back(name);
      ++added;
      int top = 0;
      for (const QPointer<QObject>& item : list) {
        auto* control = qobject_cast<QWidget*>(item);
        if (!control || GUIAlignOf(control) != alTop) continue;
        EXPECT_EQ(control->y(), top) << trace;
        EXPECT_EQ(control->width(), frame.Content()->width()) << trace;
        top += control->height();
      }
      EXPECT_GE(info->y(), 0);
    } else if (what == 6 && random() % 4 == 0) {
      frame.AddContainer(int(random() % 200), int(random() % 300), 300, 200);
      list.emplace_back(newest(static_cast<TContainer*>(nullptr)));
    } else if ((what == 6 || what == 7) && !names.empty()) {
      // What gui.set does: find the control by name, then change its place or size.
      const std::string& target = names[random() % names.size()];
      auto* control = qobject_cast<QWidget*>(frame.FindControl(target));
      if (control) {
        trace += " changes " + target;
        if (what == 6)
          control->move(control->x(), control->y() + int(random() % 200) - 100);
        else
          control->resize(control->width() + int(random() % 40) - 20, std::max(1, control->height() + int(random() % 40) - 20));
      }
    } else if (what == 8 && !names.empty() && random() % 3 == 0) {
      const std::size_t index = random() % names.size();
      QObject* gone = frame.FindComponent(names[index]);
      EXPECT_EQ(frame.Remove(names[index]), 1);
      list.erase(std::find(list.begin(), list.end(), gone));
      names.erase(names.begin() + std::ptrdiff_t(index));
    } else {
      frame.AddLine();
      list.emplace_back(newest(static_cast<TBevel*>(nullptr)));
    }
    std::vector<QObject*> walked;
    for (const QPointer<QObject>& item : list)
      if (item) walked.push_back(item.data());
    EXPECT_EQ(Rect(frame.GetFreeRect()), Rect(WalkedFree(walked))) << trace;
    EXPECT_EQ(Rect(frame.GetUsedRect()), Rect(WalkedUsed(frame, walked))) << trace;
    if (step % 50 == 49) QApplication::processEvents();  // the event loop drops the caches
  }
  std::vector<QObject*> walked;
  for (const QPointer<QObject>& item : list)
    if (item) walked.push_back(item.data());
  EXPECT_EQ(frame.Components(), walked) << "the test's list is the frame's";
}

}  // namespace
