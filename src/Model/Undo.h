#pragma once
// TUndo: the undo history of a diagram, a stack of undoable steps. Each step carries
// the caption that the diagram's "Undo" menu entry shows while the step is the most
// recent one. The diagram frame owns one list and offers its last step to the user.
//
// No kind of step exists yet, so the list stays empty in the program and the menu
// entry stays disabled with the caption "Undo"; the list is ready for steps that
// derive from TUndo::TItem.

#include <memory>
#include <vector>

#include <QString>

class QAction;

class TUndo {
public:
  // One undoable step.
  class TItem {
  public:
    explicit TItem(QString caption) : FCaption(std::move(caption)) {}
    virtual ~TItem() = default;
    // Reverts the step. The step is off the list while this runs.
    virtual void Undo() = 0;
    const QString& Caption() const { return FCaption; }

  private:
    QString FCaption;
  };

  TUndo();
  ~TUndo();
  TUndo(const TUndo&) = delete;
  TUndo& operator=(const TUndo&) = delete;

  // Destroys every step.
  void Clear();
  int Count() const;
  // Appends a step as the most recent one; the list owns it.
  void Add(std::unique_ptr<TItem> item);
  // Takes the most recent step off the list, reverts it and destroys it; nothing on an
  // empty list.
  void Undo();
  // Enables the entry exactly when there is a step; its caption is the last step's
  // caption, or "Undo" when there is none.
  void UpdateMenuItem(QAction& menuItem) const;

private:
  std::vector<std::unique_ptr<TItem>> FItems;
};
