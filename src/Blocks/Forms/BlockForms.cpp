/*
 * Ties block kinds to their windows and holds two helpers for the diagram windows. Registration
 * gives BlockServices one creator function per block class name, and each local creator builds its
 * window with the host's main window as owner. Unregistering goes through the same eight class
 * names and sets null creators, so a kind added to one list belongs in the other as well. The
 * helpers keep a process-wide package path and put a diagram on the clipboard, which takes one
 * painting pass to learn the size and two more to make the pictures.
 */
#include "Blocks/Forms/BlockForms.h"

#include "Blocks/BlockServices.h"
#include "Blocks/ChartShow.h"
#include "Blocks/LuaEditor.h"
#include "Blocks/LuaEditorRemote.h"
#include "Blocks/Forms/LuaEditorRemoteFrm.h"
#include "Blocks/Forms/ChartShowFrm.h"
#include "Blocks/Forms/FormHost.h"
#include "Blocks/Forms/LuaEditorFrm.h"
#include "Blocks/Forms/SystemReadFrm.h"
#include "Blocks/Forms/TableReadFrm.h"
#include "Blocks/Forms/TableShowFrm.h"
#include "Blocks/Forms/ShowDiagramFrm.h"
#include "Blocks/Forms/ShowSubSystemFrm.h"
#include "Blocks/ShowDiagram.h"
#include "Blocks/ShowSubSystem.h"
#include "Blocks/SystemRead.h"
#include "Blocks/TableRead.h"
#include "Blocks/TableShow.h"
#include "Frames/Diagram/FrameDiagram.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>

namespace {

// A block of another kind casts to null, and TFormChartShow then opens as a plain matrix view
// without settings or refresh. Registering each creator under the class name of its own block is
// what makes the cast match.
TFormBase* CreateChartShowForm(TBlock& block, bool) {
  return new TFormChartShow(FormServices::Host().MainWindow(), dynamic_cast<TBlockChartShow*>(&block));
}

TFormBase* CreateTableShowForm(TBlock& block, bool) {
  return new TFormTableShow(FormServices::Host().MainWindow(), dynamic_cast<TBlockTableShow*>(&block));
}

TFormBase* CreateTableReadForm(TBlock& block, bool) {
  return new TFormTableRead(FormServices::Host().MainWindow(), dynamic_cast<TBlockTableRead*>(&block));
}

TFormBase* CreateSystemReadForm(TBlock& block, bool) {
  return new TFormSystemRead(FormServices::Host().MainWindow(), dynamic_cast<TBlockSystemRead*>(&block));
}

TFormBase* CreateLuaEditorForm(TBlock& block, bool) {
  return new TFormLuaEditor(FormServices::Host().MainWindow(), dynamic_cast<TBlockLuaEditor*>(&block));
}

TFormBase* CreateLuaEditorRemoteForm(TBlock& block, bool) {
  return new TFormLuaEditorRemote(FormServices::Host().MainWindow(), dynamic_cast<TBlockLuaEditorRemote*>(&block));
}

}  // namespace

void RegisterBlockForms() {
  // The sub-system and diagram windows bring a static Create of their own; the other six go
  // through the adapters above, which leave the bool argument unused.
  BlockServices::RegisterFormCreator(TBlockShowSubSystem::ClassName, &TFormShowSubSystem::Create);
  BlockServices::RegisterFormCreator(TBlockShowDiagram::ClassName, &TFormShowDiagram::Create);
  BlockServices::RegisterFormCreator(TBlockChartShow::ClassName, &CreateChartShowForm);
  BlockServices::RegisterFormCreator(TBlockTableShow::ClassName, &CreateTableShowForm);
  BlockServices::RegisterFormCreator(TBlockTableRead::ClassName, &CreateTableReadForm);
  BlockServices::RegisterFormCreator(TBlockSystemRead::ClassName, &CreateSystemReadForm);
  BlockServices::RegisterFormCreator(TBlockLuaEditor::ClassName, &CreateLuaEditorForm);
  BlockServices::RegisterFormCreator(TBlockLuaEditorRemote::ClassName, &CreateLuaEditorRemoteForm);
}

void UnregisterBlockForms() {
  for (const char* className : {TBlockShowSubSystem::ClassName, TBlockShowDiagram::ClassName,
                                TBlockChartShow::ClassName, TBlockTableShow::ClassName, TBlockTableRead::ClassName,
                                TBlockSystemRead::ClassName, TBlockLuaEditor::ClassName,
                                TBlockLuaEditorRemote::ClassName})
    BlockServices::RegisterFormCreator(className, nullptr);
}

namespace {

// A function-local static is built on the first call, so the path can be set during static
// initialisation elsewhere without depending on the order of the files.
std::string& PackagePath() {
  static std::string path;
  return path;
}

}  // namespace

void SetDiagramPackagePath(const std::string& path) { PackagePath() = path; }

const std::string& DiagramPackagePath() { return PackagePath(); }

void CopyDiagramPicture(TFrameDiagram& frame) {
  // The picture goes on the clipboard as SVG and PNG, drawn by the same painting.
  TRect bounds{0, 0, 0, 0};
  {
    // One pixel is enough here: this pass is run for the bounds it fills in, and what it paints is
    // thrown away with the probe.
    QImage probe(1, 1, QImage::Format_ARGB32);
    QPainter painter(&probe);
    frame.PaintToCanvas(painter, bounds);
  }
  // Right and Bottom serve as width and height, so the picture starts at 0,0 and keeps the margin
  // left of and above the blocks: bounds of 20,10,300,200 give 300 by 200. The minimum of 1 keeps
  // the image valid for an empty diagram.
  const int width = std::max(1, bounds.Right);
  const int height = std::max(1, bounds.Bottom);
  QByteArray svg;
  {
    // The braces matter: the painter is destroyed first, which finishes the SVG document, then the
    // generator and the buffer. The byte array is complete after the block, not before.
    QBuffer buffer(&svg);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    QPainter painter(&generator);
    TRect again{0, 0, 0, 0};
    frame.PaintToCanvas(painter, again);
  }
  QImage image(width, height, QImage::Format_ARGB32);
  // A new QImage has undefined pixels, so it needs filling before the diagram is painted over it.
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    TRect again{0, 0, 0, 0};
    frame.PaintToCanvas(painter, again);
  }
  auto* data = new QMimeData;
  data->setData(QStringLiteral("image/svg+xml"), svg);
  data->setImageData(image);
  // The clipboard takes ownership of the data; without a clipboard it has to be deleted here.
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setMimeData(data);
  else delete data;
}

