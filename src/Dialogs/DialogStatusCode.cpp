/*
 * Shows the status codes that one client of the status-code server reports, and sends changed
 * values and commands back to it. FastTick takes the newest snapshot from the server and passes it
 * to forwarding, the list, the chart and the history; SlowTick fills in missing descriptions,
 * formats and hints from the program's tokens. A code has one row in FList and one tag in FTags,
 * and the row carries a bare pointer to the tag, so the two must be cleared together, rows first.
 * FReleased makes sure the server is told of the window's end at most once. The texts and formats
 * are kept in an INI file for the peer.
 */
#include "Dialogs/DialogStatusCode.h"
#include "Dialogs/StatusCodeCategories.h"

#include "Dialogs/DialogStatusCodeHistory.h"
#include "Dialogs/DialogStatusCodeSettings.h"
#include "Dialogs/DialogStatusCodeSliders.h"
#include "Dialogs/DialogStatusCodeValue.h"
#include "Dialogs/FrameImageAndCheckbox.h"
#include "Dialogs/FrameParameterFiles.h"
#include "Dialogs/StatusCodeSidePanel.h"
#include "Targets/StatusCodeFormula.h"

#include "Base/ModalAnswerer.h"
#include "Base/WindowPlacement.h"
#include "Core/Error.h"
#include "Core/IniFile.h"
#include "Core/Services.h"
#include "Core/Tokens.h"
#include "Core/Utils.h"
#include "Lua/Lua.h"
#include "Lua/MessagePack.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QCloseEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>

#include <lua.hpp>

namespace {

const char* const Source = "Dialogs\\StatusCodeDlg";

// Activity light: one countdown shared by every status-code window, as is the phase.
int GLightCountdown = 0;
bool GLightPhase = false;

// Tool tips of the five filter boxes. The position is the code number divided by 100, so code 342
// belongs to position 3, "Errors".
const char* const CategoryNames[5] = {"Parameters", "Information", "Warnings", "Errors", "Fatal errors"};

// The value as one MessagePack value, for the ".status<i>.value" token.
std::string EncodeValue(const TStatusValue& value) {
  // A fresh Lua state for one value: it is pushed, encoded from the stack and the state closed
  // again on the way out. No state, a push that does not yield exactly one value, or an encoding
  // error gives empty bytes.
  lua_State* L = LuaNewBareState();
  if (!L) return {};
  std::string bytes;
  if (value.PushLua(L) == 1) {
    try {
      bytes = MessagePackEncode(L, 1, -1);
    } catch (const TError&) {
    }
  }
  lua_close(L);
  return bytes;
}

// Toggle, zero and one by the text the row shows: mode 0 toggle, 1 zero, 2 one. Empty
// when a toggle does not know the text.
std::string ChangedText(const std::string& shown, int mode) {
  struct TRule {
    const char* Shown;
    const char* Toggle;
    const char* Zero;
    const char* One;
  };
  // Matched against the exact text, so the answer keeps the notation of the row: "1.0" toggles to
  // "0.0", not to "0".
  static const TRule rules[] = {{"true", "false", "false", "true"}, {"false", "true", "false", "true"},
                                {"0", "1", "0", "1"},               {"1", "0", "0", "1"},
                                {"1.0", "0.0", "0.0", "1.0"},       {"0.0", "1.0", "0.0", "1.0"}};
  for (const TRule& rule : rules)
    if (shown == rule.Shown) return mode == 0 ? rule.Toggle : mode == 1 ? rule.Zero : rule.One;
  // Zero and one also work for other texts, and a dot decides the notation: "3.7" becomes "0.0" or
  // "1.0", "5" becomes "0" or "1". A toggle has no opposite for these and returns empty, which
  // ChangedText's caller takes as nothing to send.
  if (mode == 0) return {};
  const bool dot = shown.find('.') != std::string::npos;
  return mode == 1 ? (dot ? "0.0" : "0") : (dot ? "1.0" : "1");
}

// The pictures from 3 on: an off and an on light per second result of a format.
QIcon ValuePicture(int picture) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Pictures come in pairs, off before on: 5 gives pair 1 and off, 6 gives pair 1 and on. Numbers
  // below 3 are held at pair 0 and come out as off.
  const int pair = std::max(0, picture - 3) / 2;
  const bool on = (picture - 3) % 2 == 1;
  const uint32_t c = ColorOfIndex(pair);
  // The packed colour has red in its lowest byte, so 0x0000FF is pure red. The same order is
  // unpacked in UpdateColours.
  const QColor colour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
  painter.setBrush(on ? colour : QColor(0x60, 0x60, 0x60));
  painter.setPen(QColor(0x20, 0x20, 0x20));
  painter.drawEllipse(3, 3, 10, 10);
  return QIcon(pixmap);
}

// Marks the "Value(s)" cell of an index that has history: a small green triangle in its
// top left corner.
constexpr int HistoryMarkRole = Qt::UserRole + 1;

class THistoryMarkDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The normal cell is painted first, otherwise its background would cover the triangle.
    QStyledItemDelegate::paint(painter, option, index);
    if (!index.data(HistoryMarkRole).toBool()) return;
    const QPoint at = option.rect.topLeft();
    const QPoint corners[3] = {at + QPoint(1, 1), at + QPoint(4, 1), at + QPoint(1, 4)};
    // The view uses the same painter for other cells, so the changed pen, brush and render hint
    // must be put back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(QColor(0x00, 0x80, 0x00));
    painter->setBrush(QColor(0x00, 0x80, 0x00));
    painter->drawPolygon(corners, 3);
    painter->restore();
  }
};

// The whole days are dropped and the fraction becomes milliseconds: 2.75 gives 0.75 * 86400000 =
// 64800000, shown as 18:00:00. The remainder turns a product rounded up to a full day into
// 00:00:00 instead of an invalid time.
QString TimeOfDay(double days) {
  const double fraction = days - std::floor(days);
  return QTime::fromMSecsSinceStartOfDay(int(fraction * 86400000.0) % 86400000).toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

// ----------------------------------------------------------------------------

TDialogStatusCode::TDialogStatusCode(QWidget* owner, int clientIndex, const std::string& peer,
                                     TStatusCodeServer& server, const QString& resourcesFolder)
    : QDialog(owner), FServer(server), FClientIndex(clientIndex), FPeer(peer), FFolder(resourcesFolder) {
  setObjectName(QStringLiteral("DialogStatusCode"));
  setWindowTitle(QStringLiteral("Status Codes"));
  setModal(false);
  // The folder has to exist before the info file in it can be written. The file name depends on
  // the peer, so a window for the same peer finds the same settings again.
  QDir().mkpath(FFolder + QStringLiteral("/StatusCodes"));
  FInfoFileName = TStatusCodeSettings::InfoFileName(FFolder, FPeer);
  // Must be open before the first row is made, because Refresh hands it to new tags.
  FInfoFile = std::make_unique<TIniFile>(FInfoFileName);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 0);
  FPages = new QTabWidget(this);
  layout->addWidget(FPages);
  auto* overview = new QWidget;
  BuildOverview(overview);
  FPages->addTab(overview, QStringLiteral("Overview"));
  auto* command = new QWidget;
  BuildCommandPage(command);
  FPages->addTab(command, QStringLiteral("Command"));
  auto* settings = new QWidget;
  BuildSettingsPage(settings);
  FPages->addTab(settings, QStringLiteral("Settings"));
  FParameterFiles = new TFrameParameterFiles(FFolder);
  FPages->addTab(FParameterFiles, QStringLiteral("Parameter Files"));
  FParameterFiles->Init();
  FPages->setCurrentIndex(0);

  auto* status = new QStatusBar(this);
  FLight = new QLabel;
  FLight->setFixedSize(24, 14);
  FTime = new QLabel;
  FInfo = new QLabel;
  FRateText = new QLabel;
  status->addWidget(FLight);
  status->addWidget(FTime);
  status->addWidget(FInfo, 1);
  status->addPermanentWidget(FRateText);
  layout->addWidget(status);
  UpdateLight();

  // Comes after the pages: BuildPopupMenu ends with UpdateMenus, which reads the list, the chart
  // panel and the parameter file frame.
  BuildPopupMenu();
  // Four polls a second. The countdowns of rows and of the activity light are counted in these
  // ticks, so another interval also changes how long the highlights last.
  FFast = new QTimer(this);
  FFast->setInterval(250);
  connect(FFast, &QTimer::timeout, this, &TDialogStatusCode::FastTick);
  FFast->start();
  FSlow = new QTimer(this);
  FSlow->setInterval(1000);
  connect(FSlow, &QTimer::timeout, this, &TDialogStatusCode::SlowTick);
  FSlow->start();
  resize(720, 480);
}

TDialogStatusCode::~TDialogStatusCode() {
  // The settings are written at every end of the window, whether or not Save was enabled. An error
  // is traced and goes no further, since an exception leaving a destructor ends the program.
  try {
    Save();
  } catch (const TError& error) {
    DebugTraceText(QString::fromStdString(error.what()));
  }
  // Skipped when closeEvent or DestroyWindow has already settled the matter with the server.
  if (!FReleased) FServer.ReleaseWindow(FClientIndex);
  // The chart owns the series that the tags name.
  for (auto& [index, tag] : FTags) tag->Series = tag->SecondSeries = nullptr;
  // The rows go while the tags still exist. The members, FTags among them, are destroyed before
  // the base class deletes the child widgets, so rows left here would outlive the tags they point
  // to.
  FList->clear();
}

void TDialogStatusCode::BuildOverview(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  layout->addLayout(top);
  auto group = [&](const char* title) {
    auto* box = new QGroupBox(QString::fromUtf8(title));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 2, 4, 2);
    top->addWidget(box);
    return row;
  };
  auto button = [](QHBoxLayout* row, const char* caption, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(caption));
    b->setObjectName(QString::fromLatin1(name));
    // In a dialog the Return key would otherwise press one of these buttons.
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
  };

  QHBoxLayout* run = group("Run");
  FStart = button(run, "Start", "ButtonStart");
  FStop = button(run, "Stop", "ButtonStop");
  FStart->setCheckable(true);
  FStop->setCheckable(true);
  FStart->setChecked(true);
  // A click on a checkable button flips it, even one that is already down. SetStarted sets both
  // buttons afterwards, so exactly one of the pair stays pressed.
  connect(FStart, &QPushButton::clicked, this, [this] { SetStarted(true); });
  connect(FStop, &QPushButton::clicked, this, [this] { SetStarted(false); });
  connect(button(run, "Reset", "ButtonReset"), &QPushButton::clicked, this, &TDialogStatusCode::Reset);
  connect(button(run, "Copy", "ButtonCopy"), &QPushButton::clicked, this, [this] {
    // Shift is read at the moment of the click and selects the C table instead of the
    // tab-separated text.
    Copy(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
  });

  QHBoxLayout* filter = group("Filter");
  for (int c = 0; c < 5; ++c) {
    auto* frame = new TFrameImageAndCheckbox;
    frame->Image()->setPixmap(StatusCodeCategoryIcon(c).pixmap(16, 16));
    frame->setToolTip(QString::fromLatin1(CategoryNames[c]));
    FFilters[c] = frame->CheckBox();
    // Refresh skips codes whose box is off but does not remove rows they already have. Starting
    // from an empty list makes a changed filter take effect on old rows too.
    connect(FFilters[c], &QCheckBox::clicked, this, &TDialogStatusCode::Reset);
    filter->addWidget(frame);
  }

  QHBoxLayout* project = group("Project");
  FSave = button(project, "Save", "ButtonSave");
  FSave->setEnabled(false);
  connect(FSave, &QPushButton::clicked, this, &TDialogStatusCode::Save);
  connect(button(project, "Open", "ButtonOpen"), &QPushButton::clicked, this, [this] {
    const QString name = QFileDialog::getOpenFileName(this, QString(), FFolder + QStringLiteral("/StatusCodes"),
                                                      QStringLiteral("*.ini (*.ini);;*.* (*)"));
    if (!name.isEmpty()) OpenConfiguration(name);
  });
  button(project, "New", "ButtonNew");  // no action
  connect(button(project, "Save as", "ButtonSaveAs"), &QPushButton::clicked, this, [this] {
    QString name = QFileDialog::getSaveFileName(this, QString(), FFolder + QStringLiteral("/StatusCodes"),
                                                QStringLiteral("*.ini (*.ini);;*.* (*)"));
    if (name.isEmpty()) return;
    // A name without a suffix gets one: "motor" becomes "motor.ini", while "motor.txt" stays as
    // typed.
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".ini");
    SaveAs(name);
  });

  QHBoxLayout* access = group("Access");
  access->addWidget(new QLabel(QStringLiteral("User level")));
  FLevel = new QComboBox;
  FLevel->setObjectName(QStringLiteral("ComboUserLevel"));
  for (int level = 1; level <= 5; ++level) FLevel->addItem(QString::number(level));
  FLevel->setCurrentIndex(4);
  // activated reports choices of the user alone, so the setCurrentIndex inside SetUserLevel does
  // not come back here. Level 1 is at index 0.
  connect(FLevel, &QComboBox::activated, this, [this](int i) { SetUserLevel(i + 1); });
  access->addWidget(FLevel);

  QHBoxLayout* enable = group("Enable");
  connect(button(enable, "All", "ButtonEnableAll"), &QPushButton::clicked, this, &TDialogStatusCode::EnableAll);
  QPushButton* more = button(enable, "\u25BE", "ButtonEnableMenu");
  FEnableMenu = new QMenu(this);
  for (const TStatusCodeRange& entry : StatusCodeRanges) {
    QAction* action = FEnableMenu->addAction(QString::fromUtf8(entry.Caption));
    if (entry.Picture >= 0) action->setIcon(StatusCodeCategoryIcon(entry.Picture));
    // Both ends of the range in one number, the last code in the upper 16 bits: 100 to 199 gives
    // 100 + 199 * 65536 = 13041764. The handler below uses its own copies of the two ends.
    action->setData(entry.First + entry.Last * 65536);
    connect(action, &QAction::triggered, this, [this, first = entry.First, last = entry.Last] { EnableRange(first, last); });
  }
  connect(more, &QPushButton::clicked, this, [this, more] { FEnableMenu->popup(more->mapToGlobal(QPoint(0, more->height()))); });
  top->addStretch();

  FList = new QTreeWidget;
  FList->setObjectName(QStringLiteral("ListStatusCodes"));
  FList->setColumnCount(3);
  FList->setHeaderLabels({QStringLiteral("Id"), QStringLiteral("Value(s)"), QStringLiteral("Description")});
  FList->setRootIsDecorated(false);
  FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setSortingEnabled(true);
  FList->sortByColumn(0, Qt::AscendingOrder);
  FList->setUniformRowHeights(true);
  FList->setContextMenuPolicy(Qt::CustomContextMenu);
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  FList->setFont(font);
  FList->header()->resizeSection(0, 110);
  FList->header()->resizeSection(1, 160);
  // A view does not take ownership of a delegate; the list is passed as its parent so that it is
  // deleted with the list.
  FList->setItemDelegateForColumn(ColumnValue, new THistoryMarkDelegate(FList));
  FList->viewport()->installEventFilter(this);
  connect(FList, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FPopup->popup(FList->viewport()->mapToGlobal(at)); });
  // The column comes from the mouse press that eventFilter noted, not from the signal's own
  // argument.
  connect(FList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row, int) { EditRow(row, FClickedColumn); });
  connect(FList, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row, int) {
    // A row without a hint leaves the hint of the row clicked before on show.
    if (row && !GetTag(row)->Info.Hint.empty()) FHintIndex = GetTag(row)->Index;
  });
  connect(FList, &QTreeWidget::itemSelectionChanged, this, &TDialogStatusCode::UpdateMenus);
  auto* body = new QHBoxLayout;
  body->setSpacing(2);
  body->addWidget(FList, 1);
  auto* panels = new QWidget;
  BuildSidePanels(panels);
  body->addWidget(panels);
  layout->addLayout(body, 1);
}

void TDialogStatusCode::BuildPopupMenu() {
  FPopup = new QMenu(this);
  auto add = [this](QMenu* menu, const char* caption, QKeySequence key, auto handler) {
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    // The keys are shown beside the captions; keyPressEvent handles the same letters while the
    // menu is closed, so a changed key must be changed in both places.
    action->setShortcut(key);
    action->setShortcutVisibleInContextMenu(true);
    connect(action, &QAction::triggered, this, handler);
    return action;
  };
  add(FPopup, "Toggle (false-true, 0-1, 0.0-1.0)", QKeySequence(Qt::Key_T), [this] { Toggle(); });
  add(FPopup, "Set to false, 0 or 0.0", {}, [this] { SetToZero(); });
  add(FPopup, "Set to true, 1 or 1.0", {}, [this] { SetToOne(); });
  FSlidersAction = add(FPopup, "Sliders(s)...", QKeySequence(Qt::Key_S), [this] { ShowSliders(); });
  FHistoryAction = add(FPopup, "History...", QKeySequence(Qt::Key_H), [this] { ShowHistoryDialog(); });
  FParameterAction = add(FPopup, "Add to parameter file", QKeySequence(Qt::Key_P), [this] { AddSelectedToParameterFile(); });
  FSnippets = FPopup->addMenu(QStringLiteral("Format snippets"));
  add(FSnippets, "Clear", {}, [this] { SetFormatOfSelected(QString()); });
  FTemplateAction = add(FPopup, "Load template...", {}, [] {});
  QMenu* view = FPopup->addMenu(QStringLiteral("View"));
  add(view, "Zoom in", QKeySequence(Qt::Key_I), [this] { Zoom(1.5); });
  // The inverse of zooming in: 10 points become 15 and then 10 again.
  add(view, "Zoom out", QKeySequence(Qt::Key_O), [this] { Zoom(2.0 / 3.0); });
  FCheckMenu = FPopup->addMenu(QStringLiteral("Check"));
  add(FCheckMenu, "None", QKeySequence(Qt::Key_N), [this] { CheckAll(false); });
  add(FCheckMenu, "All", QKeySequence(Qt::Key_A), [this] { CheckAll(true); });
  // The current parameter file and the chart panel can change without a change of selection, so
  // the state is worked out again just before the menu appears.
  connect(FPopup, &QMenu::aboutToShow, this, [this] {
    UpdateMenus();
    RefreshSnippetsMenu();
  });
  UpdateMenus();
}

void TDialogStatusCode::UpdateMenus() {
  // One item stands for a whole row, so this counts rows, not cells. Some actions work on any
  // selection, others need exactly one row.
  const int selected = int(FList->selectedItems().size());
  FSlidersAction->setEnabled(selected > 0);
  FParameterAction->setEnabled(selected == 1 && FParameterFiles && FParameterFiles->HasCurrentFile());
  FHistoryAction->setEnabled(selected == 1);
  FTemplateAction->setEnabled(selected == 1);
  FSnippets->setEnabled(selected > 0);
  FCheckMenu->setEnabled(FChartPanel && FChartPanel->Expanded());
  if (FSave) FSave->setEnabled(FModified);
}

void TDialogStatusCode::BringToFront() {
  // raise and activateWindow do not restore a minimized window, so that has to come first.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TDialogStatusCode::DestroyWindow() {
  // Set before the delete so that the destructor does not call ReleaseWindow. The object must have
  // been made with new, as the window factory does, and the caller must not touch it afterwards.
  FReleased = true;
  delete this;
}

void TDialogStatusCode::closeEvent(QCloseEvent* event) {
  // A second close event may arrive before the deferred deletion; the flag keeps it from releasing
  // the window twice.
  if (!FReleased) {
    FReleased = true;
    FServer.ReleaseWindow(FClientIndex);
  }
  event->accept();
  // The event is still being handled here, so the deletion waits for the event loop. The
  // destructor then saves the settings.
  deleteLater();
}

// ----------------------------------------------------------------------------
// Rows

TStatusCodeTag* TDialogStatusCode::GetTag(QTreeWidgetItem* row) const {
  // The pointer sits in the user data of the first column. A null row or a row without a tag
  // raises TError, so callers need no null test on the result.
  auto* tag = row ? static_cast<TStatusCodeTag*>(row->data(0, Qt::UserRole).value<void*>()) : nullptr;
  if (!tag) throw TError(Source, __LINE__, "StatusCodeTag");
  return tag;
}

QTreeWidgetItem* TDialogStatusCode::FindRow(int index, int level) const {
  const auto found = FTags.find(index);
  if (found == FTags.end()) return nullptr;
  // A code above the given level is treated like an unknown one: with read level 3 and level 2 the
  // result is null, although the row exists.
  if (found->second->Info.ReadLevel > level) return nullptr;
  return static_cast<QTreeWidgetItem*>(found->second->Item);
}

void TDialogStatusCode::UpdateRowValue(QTreeWidgetItem* row) {
  TStatusCodeTag* tag = GetTag(row);
  const TStatusFormatResult result = EvaluateStatusFormat(tag->Info.Format, tag->Value);
  // A negative picture means that the format chose none; the icon set before then stays.
  if (result.Picture >= 0) row->setIcon(ColumnValue, ValuePicture(result.Picture));
  tag->Colour = result.Colour;
  const QString text = QString::fromStdString(result.Text);
  // The shown text is compared, not the value, so a change that the format rounds away does not
  // light up the row. FastTick takes one from the countdown in the same tick, which leaves nine
  // more, or 2.25 seconds of highlight.
  if (row->text(ColumnValue) != text) {
    row->setText(ColumnValue, text);
    tag->ChangedCountdown = 10;
  }
  UpdateColours(row);
}

void TDialogStatusCode::UpdateColours(QTreeWidgetItem* row) {
  const TStatusCodeTag* tag = GetTag(row);
  const QColor window = palette().color(QPalette::Base);
  // Half way from the list's background to yellow: white (255, 255, 255) turns into (255, 255,
  // 127). Mixing with the palette keeps the highlight fitting on a dark theme.
  const QColor background = tag->ChangedCountdown > 0
                                ? QColor((window.red() + 0xFF) / 2, (window.green() + 0xFF) / 2, window.blue() / 2)
                                : window;
  // Grey text marks a code that has not been reported lately. Refresh sets the countdown to 5 and
  // the same tick takes one off, so the row turns grey four ticks, or one second, after the last
  // report.
  const QColor text = tag->ReceivedCountdown > 0
                          ? QColor(tag->Colour & 0xFF, (tag->Colour >> 8) & 0xFF, (tag->Colour >> 16) & 0xFF)
                          : QColor(0x80, 0x80, 0x80);
  for (int column : {ColumnValue, ColumnDescription}) {
    row->setBackground(column, background);
    row->setForeground(column, text);
  }
  const bool history = tag->HistoryCountdown > 0;
  // A role that was not set reads as false, so a row that has had no history stores no mark.
  if (row->data(ColumnValue, HistoryMarkRole).toBool() != history) row->setData(ColumnValue, HistoryMarkRole, history);
}

void TDialogStatusCode::ClearRows() {
  // The order matters: forgetting the series needs the tags, and the rows must be gone before the
  // tags they point to are freed.
  for (auto& [index, tag] : FTags) ForgetSeries(*tag);
  FList->clear();
  FTags.clear();
}

void TDialogStatusCode::Refresh(const TStatusCodeServer::TClientData& snapshot) {
  // One clock for the windows of this class, while FPrevious belongs to the single window and so
  // measures the gap between its own snapshots.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  const qint64 elapsed = clock.nsecsElapsed();
  // The first call has no earlier time and gives a rate of 0. Later a gap of 0.25 seconds gives
  // 4.0 Hz.
  const double seconds = FPrevious ? double(elapsed - FPrevious) / 1e9 : 0.0;
  FPrevious = elapsed;
  FRate = seconds > 0 ? 1.0 / seconds : 0.0;
  FTime->setText(TimeOfDay(snapshot.Time));
  FInfo->setText(QString::fromStdString(snapshot.Info));
  FRateText->setText(QString::asprintf("%6.1f Hz", FRate));
  GLightCountdown = 5;

  TTokens* tokens = ProgramTokens();
  int highestAdded = -1;
  FList->setUpdatesEnabled(false);
  // With sorting on, the list would put rows in order again during the loop. It is switched on
  // after the last row, and updates are held back so that the list is drawn once.
  FList->setSortingEnabled(false);
  for (const TStatusCode& code : snapshot.Codes) {
    const int index = code.GetIndex();
    // The value of code 1 also goes to the result field of the command page, even when its filter
    // is off.
    if (index == 1) FCommandResult->setText(QString::fromStdString(code.Value.ToText()));
    // Set before the filter is looked at, so scripts and others reading the tokens get the values
    // of filtered codes too.
    if (tokens) tokens->Set(".status" + std::to_string(index) + ".value", EncodeValue(code.Value));
    const int category = index / 100;
    // Codes from 500 up have no filter box and pass. The test on the category must come first, as
    // FFilters has five entries.
    if (category < 5 && !FFilters[category]->isChecked()) continue;
    QTreeWidgetItem* row = nullptr;
    auto found = FTags.find(index);
    if (found != FTags.end()) {
      TStatusCodeTag& tag = *found->second;
      row = static_cast<QTreeWidgetItem*>(tag.Item);
      tag.Set(nullptr, code);
      tag.ReceivedCountdown = 5;
      UpdateRowValue(row);
    } else {
      row = new QTreeWidgetItem;
      auto tag = std::make_unique<TStatusCodeTag>(row, FInfoFile.get(), code);
      tag->ReceivedCountdown = 5;
      // The address stays valid when the unique_ptr moves into FTags below, since the tag itself
      // does not move. It must be stored before UpdateColours, which finds the tag through the
      // row.
      row->setData(0, Qt::UserRole, QVariant::fromValue<void*>(tag.get()));
      row->setIcon(0, StatusCodeCategoryIcon(category));
      // A new row starts with the plain text of the value and without the change highlight; the
      // format is applied when the code is reported again.
      row->setText(ColumnValue, QString::fromStdString(code.Value.ToText()));
      row->setText(ColumnDescription, tag->Info.Description);
      // Giving a row a check state is what makes its box appear, so this is done just while the
      // chart panel is open.
      if (FChartPanel->Expanded()) row->setCheckState(ColumnId, Qt::Unchecked);
      FTags[index] = std::move(tag);
      FList->addTopLevelItem(row);
      UpdateColours(row);
      highestAdded = std::max(highestAdded, index);
    }
    // Padded to eight places because the list sorts this column as text. Without the blanks "1000"
    // would come before "200".
    row->setText(ColumnId, QString::asprintf("%8u", unsigned(index)));
    // A code above the window's user level keeps its one row, hidden.
    row->setHidden(FTags[index]->Info.ReadLevel > FUserLevel);
    // 100 ticks, less the one taken in this same tick, keep the green mark for 24.75 seconds after
    // the last snapshot with history.
    if (snapshot.FindHistory(index)) FTags[index]->HistoryCountdown = 100;
  }
  FList->setSortingEnabled(true);
  FList->setUpdatesEnabled(true);
  // Follows the list down when a new row with code 300 or above, an error or worse, has appeared.
  // Known codes that are reported again do not move the view.
  if (highestAdded >= 300) FList->scrollToBottom();
}

// ----------------------------------------------------------------------------
// Timers

int TDialogStatusCode::SharedLightCountdown() { return GLightCountdown; }

void TDialogStatusCode::UpdateLight() {
  QColor colour(0x80, 0x80, 0x80);
  // The two greens alternate with the phase as long as the countdown runs; at zero the light is
  // grey.
  if (GLightCountdown > 0) colour = GLightPhase ? QColor(0x00, 0xFF, 0x00) : QColor(0x00, 0x80, 0x00);
  FLight->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #404040;").arg(colour.name()));
}

void TDialogStatusCode::FastTick() {
  // While stopped nothing is taken from the server, and the countdowns stand still, so highlights
  // and colours freeze as they are.
  if (!FStarted) return;
  ++FTicks;
  if (GLightCountdown > 0) --GLightCountdown;
  GLightPhase = !GLightPhase;
  // Taken once and shared by the four users below, because a second call would ask for the next
  // data. Without a snapshot the tick still moves the hint, the light and the countdowns on.
  if (auto snapshot = FServer.TakeClientDataByIndex(FClientIndex, TStatusCodeServer::ConsumerWindow, true)) {
    GLightCountdown = 5;
    if (FForwardActive->isChecked()) Forward(*snapshot);
    Refresh(*snapshot);
    if (FChartPanel->Expanded() && FChartActive->isChecked()) SampleChart(*snapshot);
    if (FHistoryPanel->Expanded() && FHistoryActive->isChecked()) UpdateHistory(*snapshot);
  }
  if (FHintIndex >= 0) FHintText->setText(HintText(FHintIndex));
  UpdateLight();
  for (auto& [index, tag] : FTags) {
    if (tag->ChangedCountdown > 0) --tag->ChangedCountdown;
    if (tag->ReceivedCountdown > 0) --tag->ReceivedCountdown;
    if (tag->HistoryCountdown > 0) --tag->HistoryCountdown;
    UpdateColours(static_cast<QTreeWidgetItem*>(tag->Item));
  }
}

void TDialogStatusCode::SlowTick() {
  FBlink = !FBlink;
  TTokens* tokens = ProgramTokens();
  if (!tokens) return;
  for (auto& [index, tag] : FTags) {
    const std::string prefix = ".status" + std::to_string(index);
    // Just empty fields are filled, so a text from the INI file or from the user wins over the
    // token. For code 305 the name read is ".status305.description". This goes on while the window
    // is stopped.
    if (tag->Info.Description.isEmpty()) {
      tag->Info.Description = QString::fromStdString(tokens->Get(prefix + ".description"));
      static_cast<QTreeWidgetItem*>(tag->Item)->setText(ColumnDescription, tag->Info.Description);
    }
    // A format found here shows its effect the next time UpdateRowValue runs for the row, not at
    // once.
    if (tag->Info.Format.empty()) tag->Info.Format = tokens->Get(prefix + ".format");
    if (tag->Info.Hint.empty()) tag->Info.Hint = tokens->Get(prefix + ".hint");
  }
}

// ----------------------------------------------------------------------------
// Commands

void TDialogStatusCode::SendText(QTreeWidgetItem* row, const std::string& text) {
  TStatusValue value;
  value.Parse(text);
  FServer.SendValue(TStatusCode(GetTag(row)->Index, value), FClientIndex);
}

// Works out one new text and sends it to the whole selection. With "true" in the current row and
// "0" in another selected one, a toggle sends "false" to both, so mixed rows end up alike.
void TDialogStatusCode::ChangeSelected(int mode) {
  QTreeWidgetItem* current = FList->currentItem();
  // The current row need not be selected, for instance after a Ctrl click; then the first selected
  // row sets the text.
  if (!current || !current->isSelected()) {
    const auto selected = FList->selectedItems();
    current = selected.isEmpty() ? nullptr : selected.first();
  }
  if (!current) return;
  const std::string text = ChangedText(current->text(ColumnValue).toStdString(), mode);
  if (text.empty()) return;
  // Rows in list order, so that what reaches the target is predictable.
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = FList->topLevelItem(i);
    if (row->isSelected()) SendText(row, text);
  }
}

void TDialogStatusCode::Toggle() { ChangeSelected(0); }
void TDialogStatusCode::SetToZero() { ChangeSelected(1); }
void TDialogStatusCode::SetToOne() { ChangeSelected(2); }

void TDialogStatusCode::Reset() {
  // The result is thrown away on purpose: data already waiting would otherwise bring the old rows
  // back at the next tick.
  FServer.TakeClientDataByIndex(FClientIndex, TStatusCodeServer::ConsumerWindow, false);
  ClearRows();
}

void TDialogStatusCode::Copy(bool cTable) {
  QString text;
  for (int i = 0; i < FList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = FList->topLevelItem(i);
    if (cTable) {
      const TStatusCodeTag* tag = GetTag(row);
      // One line of a C initializer, in list order, such as {305, "%d", "Motor hot", {1, 3}}, with
      // the read level before the write level.
      text += QStringLiteral("  {%1, \"%2\", \"%3\", {%4, %5}},\n")
                  .arg(tag->Index)
                  .arg(QString::fromStdString(tag->Info.ShortFormat), tag->Info.Description)
                  .arg(tag->Info.ReadLevel)
                  .arg(tag->Info.WriteLevel);
    } else {
      // The number is trimmed because the column holds it padded to eight places for sorting.
      text += row->text(ColumnId).trimmed() + QLatin1Char('\t') + row->text(ColumnValue) + QLatin1Char('\t') +
              row->text(ColumnDescription) + QLatin1Char('\n');
    }
  }
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void TDialogStatusCode::Save() {
  // Writes the settings of the codes that have a row now, changed or not.
  for (auto& [index, tag] : FTags) TStatusCodeSettings::Write(tag->Info, *FInfoFile, index);
  FModified = false;
  if (FSave) FSave->setEnabled(false);
}

void TDialogStatusCode::SaveAs(const QString& fileName) {
  // Writes a copy. The window goes on working with its own info file, and FModified stays as it
  // is.
  TIniFile file(fileName);
  for (auto& [index, tag] : FTags) TStatusCodeSettings::Write(tag->Info, file, index);
}

bool TDialogStatusCode::OpenConfiguration(const QString& fileName) {
  // The chosen file is copied over the window's own info file, so a later Save does not touch the
  // chosen one. At most 16 MiB (16777216 bytes) are asked for.
  const std::string bytes = ReadRegularFile(fileName, 16 * 1024 * 1024);
  const bool readable = QFileInfo(fileName).isFile() && QFileInfo(fileName).isReadable();
  // On failure the error is shown and the rows, the open info file and the modified state stay as
  // they were.
  if (!readable || !WriteTextFile(FInfoFileName, bytes)) {
    Services::ErrorDisplay().ShowError(TError(Source, __LINE__,
                                    QStringLiteral("Can't copy '") + fileName + QStringLiteral("' to '") +
                                        FInfoFileName + QStringLiteral("'")));
    return false;
  }
  FInfoFile = std::make_unique<TIniFile>(FInfoFileName);
  // Dropping the rows makes Refresh build new tags from the file just opened. Changes not yet
  // saved go with the old tags.
  ClearRows();
  FModified = false;
  FSave->setEnabled(false);
  return true;
}

// The same form of command as in EnableRange: from code 1 to 499, the last code of the five
// categories, with 1 for on.
void TDialogStatusCode::EnableAll() { FServer.SendCommand(65410, 1, FClientIndex, uint8_t(1), uint16_t(499)); }

void TDialogStatusCode::EnableRange(int first, int last) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // First switches off 0 to 499, so that the chosen range is what remains. The next command
  // follows 10 ms later from the event loop, without blocking the window.
  FServer.SendCommand(65410, 0, FClientIndex, uint8_t(0), uint16_t(499));
  QPointer<TDialogStatusCode> self(this);
  QTimer::singleShot(10, this, [this, self, first, last] {
    if (!self) return;
    FServer.SendCommand(65410, uint16_t(first), FClientIndex, uint8_t(1), uint16_t(last));
    // Reports sent before the switch may still arrive for a moment. The rows are cleared 200 ms
    // later, after which the list fills again with what is still reported.
    QTimer::singleShot(200, this, [this] {
      Reset();
      QApplication::restoreOverrideCursor();
    });
  });
}

void TDialogStatusCode::SetUserLevel(int level) {
  // Values outside 1 to 5 are drawn to the nearest end, so 7 selects level 5 at index 4.
  FUserLevel = std::clamp(level, 1, 5);
  FLevel->setCurrentIndex(FUserLevel - 1);
  // Rows are hidden, not removed: Refresh goes on updating them, and a higher level brings them
  // back with current values.
  for (auto& [index, tag] : FTags) static_cast<QTreeWidgetItem*>(tag->Item)->setHidden(tag->Info.ReadLevel > FUserLevel);
}

void TDialogStatusCode::SetStarted(bool started) {
  FStarted = started;
  FStart->setChecked(started);
  FStop->setChecked(!started);
}

void TDialogStatusCode::Zoom(double factor) {
  QFont font = FList->font();
  // Limited to 4 to 72 points. At a limit zooming out does not undo zooming in: 60 goes to 72
  // instead of 90, and then to 48.
  font.setPointSizeF(std::clamp(font.pointSizeF() * factor, 4.0, 72.0));
  FList->setFont(font);
}

void TDialogStatusCode::CheckAll(bool checked) {
  // Setting a state would give the rows check boxes, which belong to the open chart panel.
  if (!FChartPanel->Expanded()) return;
  for (int i = 0; i < FList->topLevelItemCount(); ++i)
    FList->topLevelItem(i)->setCheckState(ColumnId, checked ? Qt::Checked : Qt::Unchecked);
}

void TDialogStatusCode::EditRow(QTreeWidgetItem* row, int column) {
  // The column is -1 when the press fell beside the columns; nothing is edited then.
  if (!row || column < 0) return;
  TStatusCodeTag* tag = GetTag(row);
  if (column == ColumnId || column == ColumnValue) {
    // The value goes to the target; the row changes when the target reports it.
    TDialogStatusCodeValue dialog(this, &tag->Info, tag->Value);
    if (ExecModal(dialog) == QDialog::Accepted) FServer.SendValue(TStatusCode(tag->Index, dialog.GetValue()), FClientIndex);
  } else if (column == ColumnDescription) {
    TDialogStatusCodeSettings dialog(window(), FUserLevel, tag->Info, *tag, this);
    if (ExecModal(dialog) == QDialog::Accepted) SetRowDescription(row, tag->Info.Description);
  }
}

void TDialogStatusCode::SetRowValue(QTreeWidgetItem* row, const std::string& text) { SendText(row, text); }

void TDialogStatusCode::SetRowDescription(QTreeWidgetItem* row, const QString& description) {
  TStatusCodeTag* tag = GetTag(row);
  // EditRow passes this very field as the argument; assigning it to itself is harmless, and the
  // call then serves to update the row and to enable Save.
  tag->Info.Description = description;
  row->setText(ColumnDescription, description);
  FModified = true;
  FSave->setEnabled(true);
}

void TDialogStatusCode::keyPressEvent(QKeyEvent* event) {
  // The typed text in lower case, so Shift or Caps Lock makes no difference.
  const QString key = event->text().toLower();
  // Combinations with Ctrl or Alt are left to the dialog, so that Ctrl+A, for example, does not
  // tick the rows.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return QDialog::keyPressEvent(event);
  if (key == QLatin1String("t")) Toggle();
  else if (key == QLatin1String("n")) CheckAll(false);
  else if (key == QLatin1String("a")) CheckAll(true);
  else if (key == QLatin1String("h")) ShowHistoryDialog();
  else if (key == QLatin1String("p")) AddSelectedToParameterFile();
  else if (key == QLatin1String("s")) ShowSliders();
  else if (key == QLatin1String("i")) Zoom(1.5);
  else if (key == QLatin1String("o")) Zoom(2.0 / 3.0);
  else return QDialog::keyPressEvent(event);
}

bool TDialogStatusCode::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FList->viewport() && event->type() == QEvent::MouseButtonPress) {
    const int x = static_cast<QMouseEvent*>(event)->position().toPoint().x();
    // Gives the logical column even if the header was moved or scrolled, and -1 to the right of
    // the last one. The event is passed on, so selecting and double-clicking work as usual.
    const int column = FList->header()->logicalIndexAt(x);
    FClickedColumn = column;
  }
  return QDialog::eventFilter(watched, event);
}

// ----------------------------------------------------------------------------

void FillStatusCodeMenu(QMenu* menu, TStatusCodeServer& server) {
  const std::vector<std::string> peers = server.Peers();
  if (menu->actions().size() == qsizetype(peers.size())) return;
  menu->clear();
  for (size_t i = 0; i < peers.size(); ++i) {
    QAction* action = menu->addAction(QString::fromStdString(peers[i]));
    action->setData(int(i));
    // The first nine entries get a key, counted from one: index 0 has Ctrl+Alt+1, index 8 has
    // Ctrl+Alt+9.
    if (i < 9) action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+%1").arg(i + 1)));
    // The server is captured by reference and must outlive the menu's actions. The client is found
    // by its position in the list of peers.
    QObject::connect(action, &QAction::triggered, menu, [&server, i] { server.ShowClientByIndex(int(i)); });
  }
}

TStatusCodeServer::TWindowFactory StatusCodeWindowFactory(QWidget* owner, const QString& resourcesFolder) {
  // The factory may be called long after this function has returned. If the owner is gone by then,
  // the guard gives null and the window is made without a parent.
  QPointer<QWidget> guard(owner);
  return [guard, resourcesFolder](TStatusCodeServer& server, int index, const std::string& peer) -> TStatusCodeWindow* {
    // Nobody here keeps ownership: the window deletes itself in closeEvent or DestroyWindow, or
    // goes with its parent.
    auto* window = new TDialogStatusCode(guard.data(), index, peer, server, resourcesFolder);
    window->setWindowTitle(QStringLiteral("Status code(s) for ") + QString::fromStdString(peer));
    // Placed before it is shown, so that it does not appear in one spot and jump to another.
    PlaceWindowOfKind(*window, QStringLiteral("DialogStatusCode"), guard.data());
    window->show();
    return window;
  };
}
