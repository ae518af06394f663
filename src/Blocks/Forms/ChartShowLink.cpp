// The chart window's target link: rows a remote target sends back. Datagrams of the
// block-link server are decoded (message-pack values, never run) into one row each; a
// link script chosen from the Resources folder's "TargetLink" folder is polled instead
// when there is one. Rows are taken only between Start and Stop, only from the sender
// fixed at Start and only of a bounded width, up to a bounded number of values; the
// chart's storage grows as they come. GUI thread only.
#include "Blocks/Forms/ChartShowFrm.h"

#include "Blocks/ChartShow.h"
#include "Blocks/ShowData.h"
#include "Core/Error.h"
#include "Core/Loader.h"
#include "Core/Usul.h"
#include "Core/Utils.h"
#include "Frames/GUI/LuaLibGUI.h"
#include "Lua/Lua.h"
#include "Lua/LuaError.h"
#include "Lua/LuaLibs/LuaLibBASE64.h"
#include "Lua/LuaLibs/LuaLibChartShow.h"
#include "Lua/LuaLibs/LuaLibJSON.h"
#include "Lua/LuaLibs/LuaLibMessagePack.h"
#include "Lua/LuaLibs/LuaLibPack.h"
#include "Lua/LuaLibs/LuaLibSocket.h"
#include "Lua/LuaLibs/LuaLibStruct.h"
#include "Lua/LuaLibs/LuaLibSys.h"
#include "Lua/LuaLibs/LuaLibToken.h"
#include "Lua/LuaLibs/LuaLibZip.h"
#include "Lua/MessagePack.h"
#include "Model/Project.h"
#include "Model/RunLibraries.h"
#include "Pins/PinPool.h"
#include "Targets/IPPool.h"
#include "Targets/Injector.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>

extern "C" {
#include <lua.h>
}

namespace {

QString LinkFolder() { return QDir(GetResourcesPath()).filePath(QStringLiteral("TargetLink")); }

// The IP list fills from the IP pool each time it drops down.
class TPoolComboBox : public QComboBox {
public:
  using QComboBox::QComboBox;
  void showPopup() override {
    const QString text = currentText();
    blockSignals(true);
    clear();
    for (const TIPPool::TEntry& entry : TIPPool::Instance().Entries(QString())) addItem(entry.Address);
    setEditText(text);
    blockSignals(false);
    QComboBox::showPopup();
  }
};

// The address text of an IPv4 address, mapped or not, as the block-link server gives it.
QString AddressText(const QHostAddress& address) {
  bool ok = false;
  const quint32 ip4 = address.toIPv4Address(&ok);
  return ok ? QHostAddress(ip4).toString() : address.toString();
}

}  // namespace

QString TFormChartShow::LinkTargetAddress(const TProject* project) {
  if (!project) return {};
  const ProjectSettings::TRemote* remote = project->GetSettings().Remote.get();
  if (!remote) return {};
  const std::string parameters = remote->GetParameter(remote->FTarget.toStdString());
  if (parameters.empty()) return {};
  try {
    TLoader loader("parameter = {\n" + parameters + "\n}", TLoader::TFromText{});
    auto table = loader.GetTable("parameter");
    if (!table) return {};
    for (const char* key : {"ip", "host", "address"})
      if (table->Find(key) && table->IsString()) {
        const QString text = QString::fromStdString(table->AsString()).trimmed();
        if (!text.isEmpty()) return text;
      }
  } catch (const TError&) {
    // Parameters that cannot be read name no address.
  }
  return {};
}

bool TFormChartShow::LinkAccepts(const QString& sender) const {
  const QHostAddress address(sender);
  if (address.isNull()) return false;
  const QString text = AddressText(address);
  return (FLinkLocal && address.isLoopback()) || FLinkSenders.contains(text);
}

QStringList TFormChartShow::LinkNames(const QString& folder) {
  QStringList names{QString()};
  for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*.lua")}, QDir::Files, QDir::Name))
    if (!info.fileName().startsWith(QLatin1Char('.')) && info.suffix() == QLatin1String("lua"))
      names << info.completeBaseName();
  return names;
}

QWidget* TFormChartShow::BuildTargetLink(QWidget* parent) {
  auto* panel = new QGroupBox(parent);
  panel->setObjectName(QStringLiteral("AdvPanelTargetLink"));
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->addWidget(new QLabel(QStringLiteral("Link"), panel));
  FComboBoxLink = new QComboBox(panel);
  FComboBoxLink->setObjectName(QStringLiteral("ComboBoxTargetLinkLink"));
  FComboBoxLink->setMinimumWidth(120);
  layout->addWidget(FComboBoxLink);
  layout->addWidget(new QLabel(QStringLiteral("IP"), panel));
  FComboBoxLinkIP = new TPoolComboBox(panel);
  FComboBoxLinkIP->setObjectName(QStringLiteral("AdvTreeComboBoxTargetLinkIP"));
  FComboBoxLinkIP->setEditable(true);
  FComboBoxLinkIP->setMinimumWidth(140);
  FComboBoxLinkIP->setEditText(QStringLiteral("127.0.0.1"));
  FComboBoxLinkIP->setToolTip(
      QStringLiteral("The remote block send the chart data to this address. Sould be this computers address."));
  layout->addWidget(FComboBoxLinkIP);
  FButtonLinkStart = new QPushButton(QStringLiteral("Start"), panel);
  FButtonLinkStart->setObjectName(QStringLiteral("ButtonTargetLinkStart"));
  FButtonLinkStart->setToolTip(QStringLiteral("[F9] Start simulation. Hold [SHIFT] to open list browser at simulation ends"));
  FButtonLinkStop = new QPushButton(QStringLiteral("Stop"), panel);
  FButtonLinkStop->setObjectName(QStringLiteral("ButtonTargetLinkStop"));
  FButtonLinkStop->setToolTip(QStringLiteral("[Alt+F9] Stop simulation. Hold [SHIFT] to open list browser"));
  layout->addWidget(FButtonLinkStart);
  layout->addWidget(FButtonLinkStop);
  FPanelTargetLink = panel;
  panel->hide();
  connect(FButtonLinkStart, &QPushButton::clicked, this, &TFormChartShow::LinkStartClick);
  connect(FButtonLinkStop, &QPushButton::clicked, this, &TFormChartShow::LinkStopClick);
  connect(FComboBoxLink, qOverload<int>(&QComboBox::activated), this, [this] { SetLink(FComboBoxLink->currentText()); });
  connect(FComboBoxLinkIP, &QComboBox::currentTextChanged, this, [this](const QString& text) {
    if (!FUpdating) SetLinkIp(text);
  });
  return panel;
}

void TFormChartShow::InitTargetLink() {
  FComboBoxLink->addItems(LinkNames(LinkFolder()));
  if (!FBlock) return;
  const int index = FComboBoxLink->findText(QString::fromStdString(FBlock->TargetLink().Link));
  FComboBoxLink->setCurrentIndex(index < 0 ? 0 : index);
  if (!FBlock->TargetLink().Ip.empty()) FComboBoxLinkIP->setEditText(QString::fromStdString(FBlock->TargetLink().Ip));
  StartLink();
}

void TFormChartShow::SetLink(const QString& link) {
  if (!FBlock) return;
  FBlock->TargetLink().Link = link.toStdString();
  SetModified(true);
  StartLink();
  UpdateLinkControls();
}

void TFormChartShow::SetLinkIp(const QString& ip) {
  if (!FBlock) return;
  FBlock->TargetLink().Ip = ip.toStdString();
  // A new address: rows are taken again only after the next Start.
  FLinkActive = false;
  SetModified(true);
  UpdateLinkControls();
}

void TFormChartShow::StopLink() { FLinkLua.reset(); }

bool TFormChartShow::StartLink() {
  StopLink();
  if (!FBlock || FBlock->TargetLink().Link.empty()) return false;
  const QString file = QDir(LinkFolder()).filePath(QString::fromStdString(FBlock->TargetLink().Link) + ".lua");
  const std::string script = ReadTextFile(file);
  if (script.empty()) return false;
  try {
    auto lua = std::make_unique<TLua>(QStringLiteral("TragetLink"), script, TLua::MaskAll);
    lua->AddLibrary(new TLuaLibSys, true);
    lua->AddLibrary(new TLuaLibPack, true);
    lua->AddLibrary(new TLuaLibStruct, true);
    lua->AddLibrary(new TLuaLibSocket, true);
    lua->AddLibrary(new TLuaLibToken, true);
    lua->AddLibrary(new TLuaLibGUI, true);
    lua->AddLibrary(new TLuaLibJSON, true);
    lua->AddLibrary(new TLuaLibBASE64, true);
    lua->AddLibrary(new TLuaLibZip, true);
    lua->AddLibrary(new TLuaLibMessagePack, true);
    // The hardware libraries live above the block windows: the run's library service
    // gives them (or stand-ins that fail on use).
    for (const char* name : {"M1COM", "TinkerForge", "Serial"})
      if (TLuaLibrary* library = RunLibraries::Create(name)) lua->AddLibrary(library, true);
    lua->AddLibrary(new TLuaLibChartShow, true);
    lua->SetPackagePath(InjectorPackagePath());
    lua->Run(0);
    // The id is 64 bits wide: it goes as a whole integer.
    lua->CallFormat("link:init", "IAA", static_cast<long long>(FBlock->Id()), FBlock->GetName(false),
                    FBlock->TargetLink().Ip);
    FLinkLua = std::move(lua);
    return true;
  } catch (const TLuaError& e) {
    ShowLuaError(e);
  } catch (const TError& e) {
    TError::Show(e);
  }
  return false;
}

void TFormChartShow::LinkStartClick() {
  if (!FBlock) return;
  // The sender rows are taken from: the project's target, else this computer.
  if (FLinkLookup >= 0) QHostInfo::abortHostLookup(FLinkLookup);
  FLinkLookup = -1;
  FLinkSenders.clear();
  FLinkRefused = 0;
  const QString target = LinkTargetAddress(FBlock->GetProject());
  FLinkLocal = target.isEmpty();
  if (FLinkLocal) {
    // This computer's addresses, read once here rather than for each datagram.
    for (const QHostAddress& own : QNetworkInterface::allAddresses()) FLinkSenders << AddressText(own);
  } else {
    const QHostAddress address(target);
    if (!address.isNull()) {
      FLinkSenders << AddressText(address);
    } else {
      // A host name: its addresses count once the lookup answers (none until then).
      FLinkLookup = QHostInfo::lookupHost(target, this, [this](const QHostInfo& info) {
        FLinkLookup = -1;
        for (const QHostAddress& address : info.addresses()) FLinkSenders << AddressText(address);
      });
    }
  }
  FBlock->Clear();
  FBlock->Data().SetInputCount(FBlock->Inputs().Count());
  FBlock->Data().Start();
  FLinkBusy = false;
  FCheckBoxAutoRefresh->setChecked(true);
  FCheckBoxAnimation->setChecked(false);
  if (!FLinkLua) {
    FLinkActive = true;
  } else {
    try {
      FLinkLua->Call("link:start");
      FLinkActive = true;
    } catch (const TLuaError& e) {
      ShowLuaError(e);
      FLinkLua.reset();
    } catch (const TError& e) {
      TError::Show(e);
      FLinkLua.reset();
    }
  }
  UpdateLinkControls();
}

void TFormChartShow::LinkStopClick() {
  if (FBlock) FBlock->Data().Stop();
  FLinkActive = false;
  UpdateLinkControls();
}

void TFormChartShow::PollLink() {
  if (!FLinkActive || FLinkBusy || !FLinkLua) return;
  FLinkBusy = true;
  try {
    FLinkLua->Call("link:poll");
    FLinkBusy = false;
  } catch (const TLuaError& e) {
    // Polling stops at the first error, shown once; busy stays until the next Start.
    FLinkActive = false;
    FLinkLua.reset();
    ShowLuaError(e);
  } catch (const TError& e) {
    FLinkActive = false;
    FLinkLua.reset();
    TError::Show(e);
  }
}

void TFormChartShow::BlockLinkReceived(const QByteArray& datagram, const QString& sender) {
  if (!FLinkActive || FClosing || !FBlock) return;
  if (!LinkAccepts(sender)) {
    ++FLinkRefused;
    return;
  }
  try {
    switch (FBlock->Data().AddLinkRow(datagram.constData(), std::size_t(datagram.size()), FBlock->Inputs().Count())) {
    case TShowData::TLinkRow::Unreadable: FLinkActive = false; break;
    case TShowData::TLinkRow::Refused: ++FLinkRefused; break;
    default: break;
    }
  } catch (const TLuaError&) {
    FLinkActive = false;
  } catch (const TError&) {
    FLinkActive = false;
  }
}

void TFormChartShow::UpdateLinkControls() {
  if (!FPanelTargetLink) return;
  const TProject* project = FBlock ? FBlock->GetProject() : nullptr;
  FPanelTargetLink->setVisible(project && project->GetSettings().Remote->FEnabled);
  FComboBoxLinkIP->setEnabled(!FComboBoxLink->currentText().isEmpty());
  FButtonLinkStart->setEnabled(!FLinkActive);
  FButtonLinkStop->setEnabled(FLinkActive);
}
