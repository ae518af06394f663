#pragma once
// THistory: the lines a user entered in an input field (the console, the table-reader
// block), recalled with the arrow keys or picked from a popup menu. Entries are kept
// oldest first, no two equal without regard to letter case; with a maximum the oldest
// entries go first. The popup menu itself belongs to the shell: it asks for the menu's
// items (PopupMenuItems) and reports a click with Choose.

#include <QString>
#include <QStringList>

#include <vector>

class TLoader;
class TSaver;

class THistory {
public:
  // One item of the popup menu: caption (the entry, cut to 80 characters and "..."),
  // tag (the entry's index), and whether it is the default item (shown in bold).
  struct TMenuItem {
    QString Caption;
    int Tag;
    bool IsDefault;
  };

  // 0: no limit.
  explicit THistory(int maximum = 0) : FMaximum(maximum) {}

  // Trims trailing blanks and control characters; adds the text when it is not empty
  // and not there yet; drops the oldest entries beyond the maximum; then the cursor
  // points at the newest entry.
  void Add(const QString& text);
  void ResetCursor() { FCursor = 0; }
  // The entry at the cursor, which then moves back; empty before the first entry.
  QString Previous();
  // Moves the cursor forward and returns that entry; empty at the newest entry.
  QString Next();

  // The items the shell shows in the popup menu, in entry order; a click on an item
  // is reported with Choose(tag).
  std::vector<TMenuItem> PopupMenuItems() const;
  void Choose(int tag) { FChosen = tag; }
  // The chosen entry (empty when none), then no entry is chosen.
  QString TakeSelected();

  void AssignTo(QStringList& list) const { list = FEntries; }
  const QStringList& Entries() const { return FEntries; }
  int Cursor() const { return FCursor; }
  int Maximum() const { return FMaximum; }

  // Appends the texts of the global table "history", when there is one.
  void Load(TLoader& loader);
  // Cursor to 0, then the table "history" with the entries, oldest first.
  void Save(TSaver& saver);

private:
  int FMaximum;
  QStringList FEntries;
  int FCursor = 0;
  int FChosen = -1;
};
