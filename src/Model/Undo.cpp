/*
 * Keeps the undoable steps in a vector used as a stack: Add puts a step at the back, Undo takes it
 * from there, and UpdateMenuItem shows the caption of the step Undo would take next.
 */
#include "Model/Undo.h"

#include <QAction>

TUndo::TUndo() = default;

TUndo::~TUndo() { Clear(); }

void TUndo::Clear() {
  // Newest first, so that a step never outlives one it may refer to.
  while (!FItems.empty()) FItems.pop_back();
}

int TUndo::Count() const { return static_cast<int>(FItems.size()); }

void TUndo::Add(std::unique_ptr<TItem> item) {
  if (item) FItems.push_back(std::move(item));
}

void TUndo::Undo() {
  if (FItems.empty()) return;
  std::unique_ptr<TItem> item = std::move(FItems.back());
  // Popped before the step runs, so the step may itself change the list.
  FItems.pop_back();
  item->Undo();
}

void TUndo::UpdateMenuItem(QAction& menuItem) const {
  const bool any = !FItems.empty();
  menuItem.setEnabled(any);
  menuItem.setText(any ? FItems.back()->Caption() : QStringLiteral("Undo"));
}
