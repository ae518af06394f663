/*
 * Keeps the lines entered in an input field and walks through them with a cursor. Previous reads
 * and then steps back, while Next steps forward and then reads, so the cursor can rest at -1,
 * before the oldest entry. A menu pick runs separately: Choose stores an index, which TakeSelected
 * reads once and clears.
 */
#include "Core/History.h"

#include "Core/Loader.h"
#include "Core/Saver.h"

namespace {

constexpr int CaptionLength = 80;

}  // namespace

void THistory::Add(const QString& text) {
  qsizetype length = text.size();
  while (length > 0 && text.at(length - 1).unicode() <= ' ') --length;
  const QString entry = text.left(length);
  // A text that is already there keeps its old place in the list; the cursor still goes to the
  // newest entry.
  if (!entry.isEmpty() && !FEntries.contains(entry, Qt::CaseInsensitive)) {
    FEntries.append(entry);
    if (FMaximum > 0)
      while (FEntries.size() > FMaximum) FEntries.removeFirst();
  }
  FCursor = int(FEntries.size()) - 1;
}

QString THistory::Previous() {
  if (FCursor < 0 || FCursor >= FEntries.size()) return {};
  // With entries a, b and the cursor at 1, two calls give b, then a, and leave -1; Next then gives
  // a.
  return FEntries.at(FCursor--);
}

QString THistory::Next() {
  if (FCursor >= int(FEntries.size()) - 1) return {};
  if (FCursor < -1) FCursor = -1;
  return FEntries.at(++FCursor);
}

std::vector<THistory::TMenuItem> THistory::PopupMenuItems() const {
  std::vector<TMenuItem> items;
  items.reserve(std::size_t(FEntries.size()));
  for (int index = 0; index < FEntries.size(); ++index) {
    const QString& entry = FEntries.at(index);
    QString caption = entry;
    if (entry.size() > CaptionLength) {
      qsizetype cut = CaptionLength;
      // Never split a character that takes two UTF-16 units.
      if (entry.at(cut - 1).isHighSurrogate()) --cut;
      caption = entry.left(cut) + "...";
    }
    items.push_back({caption, index, index == FCursor});
  }
  return items;
}

QString THistory::TakeSelected() {
  QString entry;
  // The index may be out of date, as Add can drop entries after the menu was built.
  if (FChosen >= 0 && FChosen < FEntries.size()) entry = FEntries.at(FChosen);
  FChosen = -1;
  return entry;
}

void THistory::Load(TLoader& loader) {
  const auto table = loader.GetTable("history");
  if (!table) return;
  while (table->Next())
    if (table->IsString()) {
      const std::string text = table->AsString();
      FEntries.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
    }
}

void THistory::Save(TSaver& saver) {
  FCursor = 0;
  saver.Open("history");
  saver.WriteStrings(FEntries);
  saver.Close();
}
