// The base check of a block.

#include "Blocks/BlockCheck.h"

#include "Blocks/Block.h"
#include "Blocks/Issues.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QFileInfo>

#include <utility>

namespace {
// One pointer for the whole program, shared by all blocks. It stays null until a source is
// registered, and ReadSettings then returns false.
BlockCheck::TSettingsSource SettingsSource = nullptr;
}

void BlockCheck::SetSettingsSource(TSettingsSource source) { SettingsSource = source; }

// The tests run left to right, so the source is never called with a null project, and settings
// stay untouched if either pointer is null. Otherwise the source's own result is passed on.
bool BlockCheck::ReadSettings(TProject* project, TBlockCheckSettings& settings) {
  return project && SettingsSource && SettingsSource(project, settings);
}

namespace {

// The standard libraries of the mask bits 1 to 10 (bit 0, the base library, is not a
// module a block names).
const char* const StandardLibraries[] = {"package", "coroutine", "table", "io",    "os",
                                         "string",  "math",      "utf8",  "debug", "bit32"};

// True for a folder as well as a file. No extension is added, so the name must be complete.
bool Exists(const QString& folder, const QString& name) {
  return QFileInfo::exists(folder + u'/' + name);
}

}  // namespace

// Reports every finding instead of stopping at the first. With modulesOnly the pin and realtime
// checks are skipped, while the modules are checked in both cases.
void BlockCheck::Check(TBlock& block, const TBlockCheckSettings& settings, TIssues& issues, bool modulesOnly) {
  if (!modulesOnly) {
    const TInputPinPool& inputs = block.Inputs();
    for (int i = 0; i < inputs.Count(); ++i) {
      const TPin* pin = inputs.GetPin(i);
      if (!pin || !pin->GetSignal(TPin::SlotSignal).empty() || !pin->GetSignal(TPin::SlotDefault).empty()) continue;
      issues.AddText(&block, "Pin '" + pin->GetName() + "' has no connected wire nor a default value", TIssues::Red,
                     TIssues::NoColor);
    }
    if (!settings.RunInRealtime && block.IsRealtime()) {
      issues.AddRealtimeRequired(&block);
      // Given only together with the realtime issue, and only for a run with a finite end: an end
      // time of 0 or more and not endless.
      if (settings.EndTimeS >= 0.0 && !settings.Endless) issues.AddEndlessRunAdvice(&block);
    }
  }

  for (const QString& module : std::as_const(block).Modules()) {
    bool settled = false;
    // Bit n belongs to entry n - 1: "math" is entry 6, so bit 7 and mask value 128. A match
    // settles the module even when its bit is off, so a disabled library gets the security issue
    // and not the missing module text as well.
    for (int bit = 1; bit <= 10 && !settled; ++bit) {
      if (module.compare(QLatin1String(StandardLibraries[bit - 1]), Qt::CaseInsensitive) != 0) continue;
      settled = true;
      if (!(settings.LocalSimulationMask & (1 << bit))) issues.AddSecurityDisabledLibrary(&block, module.toStdString());
    }
    for (const QString& entry : settings.Modules) {
      if (settled) break;
      // Only the part after the first backslash is compared, ignoring case. An entry without a
      // backslash matches nothing.
      const int separator = entry.indexOf(u'\\');
      if (separator >= 0 && entry.mid(separator + 1).compare(module, Qt::CaseInsensitive) == 0) settled = true;
    }
    if (settled) continue;

    const std::string m = module.toStdString();
    std::string text = "This block requires the module <b>" + m +
                       "</b> but this modul is not included in the simulation settings.\n\nOpen the <a "
                       "href=\"DialogSimulationSettings.TabSheetModules." +
                       m + "\">simulation settings dialog</a> to adjust the include list\n";
    // Each folder is tested on its own, so a module found in several gets several hints.
    const QString& root = settings.ModulesFolder;
    if (Exists(root + QStringLiteral("/Common"), module)) text += "Fix this by including <a>Common/" + m;
    if (Exists(root + QStringLiteral("/Local"), module)) text += "Fix this by including  <a>Local/" + m;
    if (Exists(root + QStringLiteral("/User"), module)) text += "Fix this by including  <a>User/" + m;
    if (settings.UserLevel > 1 && !settings.Target.empty()) {
      QString target = QString::fromStdString(settings.Target);
      // The dots become folders: target "a.b" is looked up in Remote/a/b.
      target.replace(u'.', u'/');
      if (Exists(root + QStringLiteral("/Remote/") + target, module))
        text += "Fix this by including  <a>Remote/" + target.toStdString() + "/" + m;
    }
    issues.AddIssue(&block, text, 3);
  }
}
