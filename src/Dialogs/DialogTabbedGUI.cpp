/*
 * Hosts a TFrameTabbedGUI that fills the whole window and is built within the constructor.
 */
#include "Dialogs/DialogTabbedGUI.h"

#include "Core/IniFile.h"
#include "Dialogs/FrameTabbedGUI.h"

#include <QFileInfo>
#include <QVBoxLayout>

TDialogTabbedGUI::TDialogTabbedGUI(QWidget* owner, TFrameTabbedGUI::THost host, TIniFile* settings)
    : QDialog(owner) {
  setObjectName(QStringLiteral("DialogTabbedGUI"));
  setWindowTitle(QStringLiteral("Tabbed GUI"));
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  resize(1133, 611);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  FFrame = new TFrameTabbedGUI(this);
  FFrame->SetHost(std::move(host));
  layout->addWidget(FFrame);
  FBuilt = FFrame->Build();
  // After a failed build the quick-start list and the maximised state are skipped.
  if (!FBuilt) return;
  const QString folder =
      settings ? settings->ReadString(QStringLiteral("QuickStart"), QStringLiteral("Directory"), QString()) : QString();
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) FFrame->ShowQuickStart(folder);
  setWindowState(windowState() | Qt::WindowMaximized);
}

// The frame is a child widget, deleted only later by the base destructor, so it is still alive
// here.
TDialogTabbedGUI::~TDialogTabbedGUI() { FFrame->ClearAll(); }
