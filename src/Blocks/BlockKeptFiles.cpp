#include "Blocks/BlockKeptFiles.h"

#include "Core/Services.h"
#include "Core/Utils.h"

#include <QDir>

namespace {

thread_local TBlockKeptFiles* Outermost = nullptr;

// The message box's OK button with the warning icon.
constexpr unsigned WarningOk = 48;

}  // namespace

TBlockKeptFiles::TBlockKeptFiles(const QString& base) : FBase(base.isEmpty() ? base : QDir::cleanPath(base)) {
  if (Outermost)
    FOuter = Outermost;
  else
    Outermost = this;
}

TBlockKeptFiles::~TBlockKeptFiles() {
  if (Outermost == this) Outermost = nullptr;
}

bool TBlockKeptFiles::Note(const QString& path) {
  if (!Outermost) return false;
  const QString clean = QDir::cleanPath(path);
  const QString& base = Outermost->FBase;
  QString name = clean;
  if (!base.isEmpty() && clean.startsWith(base + QLatin1Char('/'))) name = clean.mid(base.size() + 1);
  if (!Outermost->FFiles.contains(name)) Outermost->FFiles.append(name);
  return true;
}

QString TBlockKeptFiles::Text() const {
  if (FFiles.isEmpty()) return QString();
  return QStringLiteral("The edits of %1 block(s) were not saved: their block files were changed outside this vela "
                        "(by another program, or by another vela saving the same project) since this vela read "
                        "them. The files were kept as they are, and the blocks were reloaded from them:")
             .arg(FFiles.size()) +
         NamesText(FFiles);
}

void TBlockKeptFiles::Report() {
  if (FOuter || FReported || FFiles.isEmpty()) return;
  FReported = true;
  Services::MessageBox().ShowMessageBox(Text(), QStringLiteral("vela"), WarningOk);
}
