#pragma once
// The editing tools behind FramesServices::EditTools: the wizards, pickers, hex view and
// wiki windows that the code editor and the token page open. The shell registers one
// object at start-up.
//
// GUI thread only.

#include "Frames/EditToolsService.h"

class TToolsEditService final : public TEditToolsService {
public:
  bool DefaultAvatarWizard(QWidget* owner, std::string& code) override;
  bool PatternWizard(QWidget* owner, std::string& pattern) override;
  bool MiniHTMLWizard(QWidget* owner, QString& text) override;
  bool UniCode(QWidget* owner, std::string& text) override;
  void MiniDraw(QWidget* owner) override;
  void HexView(QWidget* owner, const QByteArray& bytes) override;
  void ShowWiki(QWidget* owner, const QString& name) override;
};
