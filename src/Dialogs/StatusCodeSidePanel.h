#pragma once
// TStatusCodeSidePanel: a collapsible panel at the right of the status-code window's
// list, its caption bar down its left edge. A click on the caption bar collapses or
// expands it; dragging the bar of an expanded panel sideways resizes it (leftward
// travel widens it).

#include <QtWidgets/QWidget>

class QLabel;

class TStatusCodeSidePanel : public QWidget {
  Q_OBJECT
public:
  TStatusCodeSidePanel(const QString& caption, QWidget* parent = nullptr);

  QWidget* Content() const { return FContent; }
  bool Expanded() const { return FExpanded; }
  void SetExpanded(bool expanded);
  int ContentWidth() const { return FWidth; }

signals:
  // After the panel finished collapsing or expanding.
  void Toggled(bool expanded);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  class TCaptionBar;
  TCaptionBar* FBar;
  QWidget* FContent;
  bool FExpanded = false;
  int FWidth = 280;
  bool FDragging = false;
  bool FMoved = false;
  int FDragStartX = 0;
  int FDragStartWidth = 0;
};
