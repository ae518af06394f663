#pragma once
// The editing tools as the frames and dialogs reach them: the tools live above them
// (Tools), so the program registers the service that opens them at start-up. Headless
// (nothing registered) every tool raises TError "The <tool> is not available in this
// build".
//
// GUI thread only.

#include <string>

class QByteArray;
class QString;
class QWidget;

class TEditToolsService {
public:
  virtual ~TEditToolsService() = default;
  // The modal wizards and pickers; each returns true when the user closed it with OK
  // and then gives its result.
  // "block.getDefaultAvatar(0x..)".
  virtual bool DefaultAvatarWizard(QWidget* owner, std::string& code) = 0;
  // The pattern typed in the pattern wizard.
  virtual bool PatternWizard(QWidget* owner, std::string& pattern) = 0;
  // Starts with text (the editor's selection) and gives the edited mini-HTML.
  virtual bool MiniHTMLWizard(QWidget* owner, QString& text) = 0;
  // The composed characters as UTF-8 byte escapes in source form ("\\xC3\\xA4").
  virtual bool UniCode(QWidget* owner, std::string& text) = 0;
  // Shown modally; nothing comes back.
  virtual void MiniDraw(QWidget* owner) = 0;
  // The hex view of the bytes, modal.
  virtual void HexView(QWidget* owner, const QByteArray& bytes) = 0;
  // A new non-modal wiki window on the wiki of that name (a folder of the Wiki
  // resources).
  virtual void ShowWiki(QWidget* owner, const QString& name) = 0;
};

namespace FramesServices {

TEditToolsService& EditTools();
// Registers an implementation (null: the headless default); the caller keeps ownership.
void SetEditTools(TEditToolsService* service);

}  // namespace FramesServices
