#include "Base/DirectoryHistory.h"

#include "Core/IniFile.h"
#include "Core/Usul.h"
#include "Core/Utils.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>

#include <memory>
#include <utility>

namespace {

const QString Section = QStringLiteral("DirectoryHistory");

}  // namespace

bool IsProjectFolder(const QString& folder) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  // The hidden folder of a copy that was killed on its way holds a part of a project.
  if (!FolderCopyOnPath(folder).isEmpty()) return false;
  return QFileInfo::exists(folder + QStringLiteral("/Project.vela"));
}

TDirectoryHistory::TDirectoryHistory(TIniFile& settings) : FSettings(settings) {
  for (int n = 0; n < MaximumCount; ++n) {
    const QString folder = FSettings.ReadString(Section, QString::number(n), QString());
    if (folder.isEmpty() || FEntries.contains(folder, Qt::CaseInsensitive)) continue;
    if (!IsProjectFolder(folder)) {
      if (const QString words = FolderCopyWords(folder); !words.isEmpty() && QFileInfo(folder).isDir())
        FRefused.append(QStringLiteral("'%1' is dropped from the recent projects: %2").arg(folder, words));
      continue;
    }
    FEntries.append(folder);
  }
}

QStringList TDirectoryHistory::TakeRefused() { return std::exchange(FRefused, {}); }

void TDirectoryHistory::Add(const QString& folder) {
  if (IsProjectFolder(folder)) {
    FEntries.removeIf([&folder](const QString& e) { return e.compare(folder, Qt::CaseInsensitive) == 0; });
    FEntries.prepend(folder);
    while (FEntries.size() > MaximumCount) FEntries.removeLast();
  }
  Write();
}

void TDirectoryHistory::Write() {
  // Keys beyond the list would otherwise bring back entries dropped since (a folder
  // deleted and made again, a duplicate of a moved entry).
  for (const QString& key : FSettings.ReadSection(Section)) {
    bool isNumber = false;
    const int n = key.toInt(&isNumber);
    if (!isNumber || n < 0 || n >= FEntries.size() || key != QString::number(n)) FSettings.DeleteKey(Section, key);
  }
  for (int n = 0; n < FEntries.size(); ++n) FSettings.WriteString(Section, QString::number(n), FEntries[n]);
}

QString TDirectoryHistory::Latest() const { return FEntries.isEmpty() ? QString() : FEntries.first(); }

void TDirectoryHistory::FillComboBox(QComboBox* box) const {
  box->clear();
  box->addItems(FEntries);
  if (box->isEditable()) box->setEditText(Latest());
  else box->setCurrentIndex(FEntries.isEmpty() ? -1 : 0);
}

TDirectoryHistory& GetDirectoryHistory() {
  // Made again when the environment's settings file changed (tests and tools that set
  // an environment of their own), so that the history never writes into a settings
  // file that is gone.
  static std::unique_ptr<TDirectoryHistory> history;
  static TIniFile* settings = nullptr;
  TIniFile& current = GetUsul().SettingsFile();
  if (!history || settings != &current) {
    history = std::make_unique<TDirectoryHistory>(current);
    settings = &current;
  }
  return *history;
}
