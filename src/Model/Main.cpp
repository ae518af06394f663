// The application's core object.

#include "Model/Main.h"

#include "Core/Tokens.h"
#include "Model/AFrame.h"
#include "Model/Licence.h"
#include "Model/Project.h"

#include <QFileInfo>

// The store is registered as the program's store before the project is built, and the page is
// handed to AFrameServices only once it exists.
TMain::TMain() : FTokens(std::make_unique<TTokens>()) {
  SetProgramTokens(FTokens.get());
  FProject = std::make_unique<TProject>();
  FAFrame = std::make_unique<TAFrame>();
  // The aFrame library of every Lua state writes into this page.
  AFrameServices::SetPage(FAFrame.get());
}

TMain::~TMain() {
  // The page is unregistered before it is freed, so no registration is left pointing at it. The
  // comparison leaves a page alone that someone else registered meanwhile; the token store below
  // is treated alike.
  if (AFrameServices::Page() == FAFrame.get()) AFrameServices::SetPage(nullptr);
  FAFrame.reset();
  FIconCache.clear();
  FProject.reset();
  if (ProgramTokens() == FTokens.get()) SetProgramTokens(nullptr);
  FTokens.reset();
}

bool TMain::IsProjectDirectory(const QString& folder) { return TProject::IsProjectDirectory(folder); }

void TMain::PublishLicence(const TLicence& licence) {
  licence.PublishLevelToken([this](const std::string& name, const std::string& value) { FTokens->Set(name, value); });
}

int TMain::GetExtensionIconIndex(const TIconLookup& lookup, const QString& extension) {
  if (extension.isEmpty()) return -1;
  const QString key = extension.toLower();
  const auto found = FIconCache.constFind(key);
  if (found != FIconCache.constEnd()) return *found;
  // The look-up gets the extension as written, while the cache key is lower-cased, so ".TXT" and
  // ".txt" share one entry. A negative result is not stored, so the next call asks again.
  const int index = lookup ? lookup(extension) : -1;
  if (index < 0) return -1;
  FIconCache.insert(key, index);
  return index;
}

int TMain::GetFileIconIndex(const TIconLookup& lookup, const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // The last dot counts: "a.tar.gz" gives ".gz", and a name without a dot gives an empty
  // extension.
  const int dot = name.lastIndexOf(u'.');
  const QString extension = dot < 0 ? QString() : name.mid(dot);
  if (extension == QStringLiteral(".vela")) return ProjectFileImage;
  if (extension.isEmpty() && name.size() >= 5 && name.contains(QStringLiteral("--"))) return BlockFileImage;
  return GetExtensionIconIndex(lookup, extension);
}
