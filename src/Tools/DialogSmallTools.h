#pragma once
// Small modal tool windows: the default avatar wizard (the call that picks a block's
// built-in avatar and its drag-handle answer), the mini HTML wizard (mini-HTML with a
// live preview and a tag reference) and the global find (text in every block of the
// open model, its hits in a tree that shows their mini-HTML: block names blue and
// underlined, each hit highlighted).
//
// GUI thread only.

#include <QDialog>

#include <string>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class TFrameAdvMemo;
class QTreeWidget;
class QWidget;
class TModel;

namespace DefaultAvatar {
// "block.getDefaultAvatar(0x%X)" with shape | 16 << i over the ticked flags i.
std::string Code(int shape, unsigned flags);
// The drag-handle answer with the mask of ticked handles.
std::string DragCode(unsigned mask);
}  // namespace DefaultAvatar

class TDialogDefaultAvatarWizard : public QDialog {
  Q_OBJECT

public:
  explicit TDialogDefaultAvatarWizard(QWidget* owner);
  std::string GetCode() const;
  QString DragCodeText() const;
  void SetShape(int shape);
  void SetFlag(int flag, bool on);
  void SetAirt(int flag, bool on);
  unsigned AirtMask() const;
  QWidget* PaintBox() const { return FPaintBox; }

private:
  void Update();
  QButtonGroup* FShape;
  QListWidget* FFlags;
  QListWidget* FAirt;
  TFrameAdvMemo* FPreview;
  TFrameAdvMemo* FDragPreview;
  QWidget* FPaintBox;
};

class TDialogMiniHTMLWizard : public QDialog {
  Q_OBJECT

public:
  TDialogMiniHTMLWizard(QWidget* owner, const QString& text);
  QString GetText() const;
  void SetText(const QString& text);
  // The preview label's rich text.
  QString PreviewText() const;

  TFrameAdvMemo* Editor() const { return FEditor; }

private:
  TFrameAdvMemo* FEditor;
  QLabel* FOutput;
};

class TDialogFindGlobal : public QDialog {
  Q_OBJECT

public:
  // model may be null (no project open): a find then finds nothing.
  TDialogFindGlobal(QWidget* owner, TModel* model);
  void SetFindText(const QString& text);
  void ButtonFindClick();
  QTreeWidget* Tree() const { return FTree; }

private:
  TModel* FModel;
  QLineEdit* FText;
  QTreeWidget* FTree;
};
