// The library browser's dialogs (see LibraryFrm.h): the installer of a dropped archive
// and the library search.

#include "Libraries/LibraryFrm.h"

#include "Avatar/Avatar.h"
#include "Base/ModalAnswerer.h"
#include "Blocks/Block.h"
#include "Blocks/BlockPool.h"
#include "Blocks/Generic.h"
#include "Blocks/LibraryPath.h"
#include "Core/LuaText.h"
#include "Libraries/LibraryInstallDlg.h"
#include "Libraries/LibrarySearchDlg.h"
#include "Libraries/SourceSinkWizard.h"
#include "Model/Model.h"
#include "Pins/Pin.h"
#include "Pins/PinPool.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {
// A URL that is not a local file becomes an empty string instead of being skipped, so the list has
// one entry per dropped URL and AcceptsDrop judges the whole drop: an archive dropped with a web
// link gives two entries, not one.
QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (!data || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) files << (url.isLocalFile() ? url.toLocalFile() : QString());
  return files;
}
}  // namespace

void TFrameLibrary::dragEnterEvent(QDragEnterEvent* event) {
  if (TDialogLibraryInstall::AcceptsDrop(DroppedFiles(event->mimeData())))
    event->acceptProposedAction();
  else
    event->ignore();
}

void TFrameLibrary::dropEvent(QDropEvent* event) {
  const QStringList files = DroppedFiles(event->mimeData());
  // Checked again at the drop, before front() is used: front() needs a non-empty list, which rests
  // on AcceptsDrop refusing an empty one.
  if (!TDialogLibraryInstall::AcceptsDrop(files)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  InstallArchive(files.front());
}

void TFrameLibrary::MenuItemTreeViewSearchClick() {
  TDialogFindLibrary dialog(this, this);
  ExecModal(dialog);
}

void TFrameLibrary::InstallArchive(const QString& fileName) {
  {
    TDialogLibraryInstall dialog(this, fileName, FFolder);
    ExecModal(dialog);
  }
  // Runs however the dialog ended, and after the inner scope has destroyed it.
  RefreshTree();
}

// ---------------------------------------------------------------------------------------
// Test-case projects: sources and sinks

void TFrameLibrary::AskSourcesAndSinks(TBlock& block, QStringList& sources, QStringList& sinks) {
  // Here and on cancel the caller's lists stay as they came in; MenuItemCreateProjectClick passes
  // empty ones, so its project then holds the block alone.
  if (block.Inputs().Count() == 0 && block.Outputs().Count() == 0) return;
  TDialogSourceSinkWizard wizard(this, block);
  if (ExecModal(wizard) != QDialog::Accepted) return;
  sources = wizard.SourceChoices();
  sinks = wizard.SinkChoices();
}

namespace {

// The block of a library key "<folder path>:<class>" named by the pin, or none for an
// empty key. A missing file gives a generic block with an empty source.
std::unique_ptr<TBlock> ChosenBlock(const QString& key, const std::string& pinName, const QString& libraryFolder) {
  // The first colon splits the key: "Sources/Math:Sine" gives folder "Sources/Math" and class
  // "Sine". A key without a colon makes no block.
  const qsizetype colon = key.indexOf(QLatin1Char(':'));
  if (key.isEmpty() || colon < 0) return nullptr;
  const QString folder = key.left(colon), className = key.mid(colon + 1);
  const std::string name = ToAsciiIdentifier(pinName);
  // A class the model can create by name wins, and the folder part is then ignored; the library
  // file is read only when this returns null.
  if (std::unique_ptr<TBlock> block = TModel::CreateBlock(className.toStdString(), name)) return block;
  // The key comes from an editable box: it names a file below the Library folder only.
  const QString relative = QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/')) + QLatin1Char('/') + className;
  std::string source;
  const bool inside = !relative.split(QLatin1Char('/')).contains(QStringLiteral("..")) && !relative.startsWith('/');
  const QString file = libraryFolder + QLatin1Char('/') + relative;
  // A refused path or a failed read still yields a block, only without source. An empty folder
  // part is refused too: ":Sine" becomes "/Sine", which starts with a slash.
  if (!inside || !ReadLibraryFile(file, MaxBlockFileBytes, source)) source.clear();
  return std::make_unique<TBlockGeneric>(className.toStdString(), name, LibraryPath::Relative(file), source);
}

// Places one chosen block at the rectangle's top-left corner with its avatar.
TBlock* Place(TBlockPool& pool, TAvatarPool& avatars, std::unique_ptr<TBlock> block, int left, int top) {
  // The size is read before the pool takes the block, because the pointer is empty after the move.
  const TRect size = block->GetDefaultRect();
  TBlock* placed = pool.Get(pool.Add(std::move(block)));
  if (!placed) return nullptr;
  avatars.Add(new TAvatar(TRect{left, top, left + size.Width(), top + size.Height()}, placed->GetUUID()));
  return placed;
}

}  // namespace

// Wires by equal signal names: line i of the choices gives the same number to the block's pin and
// to the chosen block's pin. Blank lines keep their number, so a choice for the second input alone
// uses wire_a2. The caller stores the given block after this returns.
void TFrameLibrary::PlaceSourcesAndSinks(TBlockPool& pool, TAvatarPool& avatars, TBlock& block, const TRect& rect,
                                         const QStringList& sources, const QStringList& sinks,
                                         const QString& libraryFolder) {
  auto key = [](const QString& line) { return line.section(QLatin1Char('='), 0, 0); };
  // The pin count bounds the loop as well, so GetPin stays in range when there are more lines than
  // pins.
  for (int i = 0; i < sources.size() && i < block.Inputs().Count(); ++i)
    if (!key(sources[i]).isEmpty()) block.Inputs().GetPin(i)->SetSignal("wire_a" + std::to_string(i + 1), TPin::SlotSignal);
  for (int j = 0; j < sinks.size() && j < block.Outputs().Count(); ++j)
    if (!key(sinks[j]).isEmpty()) block.Outputs().GetPin(j)->SetSignal("wire_q" + std::to_string(j + 1), TPin::SlotSignal);
  for (int k = 0; k < sources.size(); ++k) {
    // Everything after the first "=" is the pin name, later "=" signs included.
    const QString pin = sources[k].section(QLatin1Char('='), 1);
    std::unique_ptr<TBlock> made = ChosenBlock(key(sources[k]), pin.toStdString(), libraryFolder);
    if (!made) continue;
    // Sources stand in a column left of the block, 50 apart: k = 0 at top 50, k = 2 at 150. A
    // skipped line leaves its row free.
    TBlock* placed = Place(pool, avatars, std::move(made), 100, 50 * k + 50);
    // Only the first output is wired; a block without outputs is still placed.
    if (placed && placed->Outputs().Count() > 0)
      placed->Outputs().GetPin(0)->SetSignal("wire_a" + std::to_string(k + 1), TPin::SlotSignal);
    if (placed) placed->Store();
  }
  for (int l = 0; l < sinks.size(); ++l) {
    const QString pin = sinks[l].section(QLatin1Char('='), 1);
    std::unique_ptr<TBlock> made = ChosenBlock(key(sinks[l]), pin.toStdString(), libraryFolder);
    if (!made) continue;
    // Sinks start 200 beyond the block's right edge: a block 90 wide at 300 ends at 390, so they
    // stand at 590.
    TBlock* placed = Place(pool, avatars, std::move(made), rect.Right + 200, 50 * l + 50);
    if (placed && placed->Inputs().Count() > 0)
      placed->Inputs().GetPin(0)->SetSignal("wire_q" + std::to_string(l + 1), TPin::SlotSignal);
    if (placed) placed->Store();
  }
}
