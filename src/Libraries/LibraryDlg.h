#pragma once
// TDialogLibrary: the modal block picker. It embeds the library browser and adds "Add to
// model" and "&Cancel"; after OK the opener asks NewBlock for the block, named by the
// user, and places it into its model level itself.
//
// GUI thread only.

#include <QDialog>

#include <memory>
#include <string>

class QPushButton;
class TBlock;
class TFrameLibrary;

class TDialogLibrary : public QDialog {
  Q_OBJECT

public:
  explicit TDialogLibrary(QWidget* owner, const QString& libraryFolder = QString());
  ~TDialogLibrary() override;

  // The new block under a name the user chose, or none (cancelled, refused name, nothing
  // selected). A refused name is shown as an error.
  std::unique_ptr<TBlock> NewBlock();
  // The refusal of a name (TError), or nothing for a name that may be used.
  static void CheckName(const std::string& name);

  TFrameLibrary* FrameLibrary() const { return FFrame; }
  QPushButton* AddButton() const { return FAdd; }

private:
  void UpdateControls();

  TFrameLibrary* FFrame = nullptr;
  QPushButton* FAdd = nullptr;
};
