/*
 * Holds the service through which the editing tools are opened. The slot gives callers the
 * registered implementation or, without one, a headless default in which each tool throws instead
 * of opening a window. A caller thus always gets an object, and a tool that cannot open shows up
 * as a TError.
 */
#include "Frames/EditToolsService.h"

#include "Core/Error.h"
#include "Core/ServiceSlot.h"

#include <QByteArray>
#include <QString>

namespace {

// Being noreturn, it lets the bool overrides below end without a return value.
[[noreturn]] void Missing(const char* what) {
  throw TError("Frames\\EditToolsService", __LINE__, std::string("The ") + what + " is not available here");
}

class THeadlessEditTools final : public TEditToolsService {
public:
  bool DefaultAvatarWizard(QWidget*, std::string&) override { Missing("default avatar wizard"); }
  bool PatternWizard(QWidget*, std::string&) override { Missing("pattern wizard"); }
  bool MiniHTMLWizard(QWidget*, QString&) override { Missing("mini HTML wizard"); }
  bool UniCode(QWidget*, std::string&) override { Missing("Unicode picker"); }
  void MiniDraw(QWidget*) override { Missing("mini draw window"); }
  void HexView(QWidget*, const QByteArray&) override { Missing("hex view"); }
  void ShowWiki(QWidget*, const QString&) override { Missing("wiki"); }
};

TServiceSlot<TEditToolsService, THeadlessEditTools> EditToolsSlot;

}  // namespace

namespace FramesServices {

TEditToolsService& EditTools() { return EditToolsSlot.Get(); }
void SetEditTools(TEditToolsService* service) { EditToolsSlot.Set(service); }

}  // namespace FramesServices
