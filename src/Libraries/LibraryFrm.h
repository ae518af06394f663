#pragma once
// TFrameLibrary: the library browser. A tree of library nodes (folders, zip archives,
// synchronised folders) beside the blocks of the selected node, each block with a
// 90 x 90 symbol drawn from its avatar, a quick search below and a preview panel.
// Embedded in the block picker (TDialogLibrary).
//
// Symbols are drawn by the block's avatar script in the diagram frame's restricted
// state (instruction, time and memory limits) and cached as PNG files in ".BMPCache"
// of the Library folder, named by the 64-bit key of the block's name and tree position;
// a symbol that cannot be drawn shows its error text and is cached like any other.
//
// GUI thread only.

#include "Libraries/LibraryProxy.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class TBlock;

class TFrameLibrary : public QWidget, public TProxyOwner {
  Q_OBJECT

public:
  // libraryFolder empty: the program's Library folder.
  explicit TFrameLibrary(QWidget* parent, const QString& libraryFolder = QString());
  ~TFrameLibrary() override;

  void Init();
  void FillTree(QTreeWidget* tree);
  void RefreshTree();
  void RefreshList();

  bool HasSelection() const;
  void ClearSelection();
  TProxyLibrary* GetSelectedProxy() const;
  QString GetSelectedName() const;
  // Selects the tree node whose path below the root is the texts given (empty: the root).
  bool SelectNode(const QStringList& path);
  bool SelectBlock(const QString& caption);

  // A new block from the selected entry under the name (none when nothing is selected or
  // a built-in class is unknown); the caller takes it.
  std::unique_ptr<TBlock> CreateBlock(const std::string& name) const;
  static bool IsSubSystemSource(const std::string& source);
  // The preview stays empty until the generic block window exists.
  void UpdatePreview();

  // TProxyOwner
  void MakeSymbol(QListWidgetItem* item, std::uint64_t key) override;
  // Draws the symbol of a block entry into a 90 x 90 picture (no cache).
  static QImage DrawSymbol(TProxyLibrary* entry, const QString& caption);
  // The restricted state that draws symbols, kept while the frame lives (one per symbol
  // would cost more than the drawing).
  struct TSymbolState;

  QString CacheFolder() const;
  // package.path of the symbol state (where avatarBase lies); empty: the Resources
  // folder's Lua folder.
  static void SetPackagePath(const std::string& path);
  QTreeWidget* Tree() const { return FTree; }
  QListWidget* List() const { return FList; }
  QLineEdit* Search() const { return FSearch; }

signals:
  void BlockActivated();

private:
  void SearchChanged(const QString& text);
  void UpdateDescription();

  QString FFolder;
  QTreeWidget* FTree = nullptr;
  QListWidget* FList = nullptr;
  QLineEdit* FSearch = nullptr;
  QLabel* FDescription = nullptr;
  QWidget* FPreview = nullptr;
  std::unique_ptr<TSymbolState> FSymbolState;

  static QImage DrawSymbol(TProxyLibrary* entry, const QString& caption, TSymbolState* state);
};
