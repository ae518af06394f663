#pragma once
// The type restraints of a pin: the set of Lua value types that may travel over it, one
// bit per Lua type number (0 nil .. 8 thread; 511 all, 8 number only). The names and
// colours of the nine types, and TFrameTypeRestrains, the checked list that edits such a
// word with the buttons "All", "None" and "Inverse".
//
// GUI thread only.

#include <QWidget>

#include <cstdint>

class QTreeWidget;
class TFlags;

inline constexpr int TypeRestrainsCount = 9;
// "nil", "boolean", ... "thread", by bit.
extern const char* const TypeRestrainsName[TypeRestrainsCount];
// The colours by bit, 0x00BBGGRR.
extern const std::uint32_t TypeRestrainsColor[TypeRestrainsCount];
// Each of red, green and blue times 100 / 80, at most 255.
std::uint32_t LightenColor(std::uint32_t color);

class TFrameTypeRestrains : public QWidget {
  Q_OBJECT

public:
  explicit TFrameTypeRestrains(QWidget* parent);
  // Shows the word's nine bits (call once).
  void SetTypes(const TFlags& flags);
  // Writes the checked bits into the flags' first word.
  void GetTypes(TFlags& flags) const;
  std::uint32_t Types() const;
  // Number only.
  void Reset();
  void CheckAll();
  void CheckNone();
  void Inverse();
  QTreeWidget* Tree() const { return FTree; }

private:
  void SetWord(std::uint32_t word);
  QTreeWidget* FTree;
};
