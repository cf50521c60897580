/*
 * The main window owns a TKivDecoder and a logger. It places its widgets with two anchor layouts
 * and turns buttons, the slider, keys, drops and the compare view into decoder calls; keys come
 * through an application-wide event filter and CommandForKey. A successful move ends in ShowFrame,
 * which stops a running difference search, polls the frame index, moves the slider, fills the
 * status and lets side B follow; DrawPicture then copies the picture into FBitmap and draws it on
 * the picture area and in the actual-size view. Failures go to the log pane and, through FNotice,
 * to the message line, where UpdateState picks one text by priority. Long steps run under RunBusy,
 * and two timers poll the index build and the difference search.
 */
#include "DecoderFrm.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "AnchorLayout.h"
#include "CompareComposer.h"
#include "FileReport.h"
#include "FrameLogic.h"
#include "FrameMessages.h"
#include "GoToBox.h"
#include "GoToTarget.h"
#include "KivFrameTable.h"
#include "KivStrings.h"
#include "MakerInfo.h"
#include "PictureFiles.h"
#include "ZoomView.h"

namespace framebrowser {

namespace {

// The maker's web site address; chosen when the window is created.
std::string WebSiteAddress;

// The designed client area of the buttons, the panes and the slider; the analysis strip and
// the status line lie below it.
constexpr int DesignWidth = 681;
constexpr int DesignHeight = 408;
// ApplyLayout measures the height change from this total.
constexpr int WindowHeight =
    DesignHeight + TfrmDecoder::StripHeight + TfrmDecoder::StatusLineHeight;
// The strip within its room: a little space above and below it.
constexpr int StripMargin = 2;
// Room the actual-size view leaves on the screen for its title bar and borders.
const QSize ViewFrameAllowance(32, 64);
// How often the status line looks at the frame index while it is being built (ms).
constexpr int IndexPollInterval = 200;
// How often the message line looks at the search for a differing picture (ms).
constexpr int ScanPollInterval = 100;
// The split line of the wipe on the screen.
const QColor SplitLineColor(255, 255, 255);
// UpdateState shows WorkingText while RunBusy runs, and EndOfStreamText after a decode ran into
// the end of the stream.
const char* const WorkingText = "Working...";
const char* const EndOfStreamText = "End of stream";
// ClearSurface fills the picture area with this colour wherever no picture is drawn.
const QColor SurfaceColor(166, 202, 240);

// Written as name|patterns pairs. QtDialogFilter turns them into ;;-joined Qt filters, which
// QtFilterList splits.
const char* const OpenFilter =
    "Video/Audio/Picture "
    "Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;"
    "*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*."
    "MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|Video "
    "Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;"
    "*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;|Audio "
    "Files|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*."
    "TTA;*.WAV;*.WMA;|Picture Files|*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|All Files|*.*";
// The three filters are in the order of SaveFilterFormats, which maps a selected filter's index to
// its format.
const char* const SaveFilter =
    "PNG Image (*.png)|*.png|Bitmaps (*.bmp)|*.bmp|JPEG Image File |*.jpg;*.jpeg";
// The formats of the save dialog's filters, in their order.
const TPictureFormat SaveFilterFormats[] = {TPictureFormat::PNG, TPictureFormat::BMP,
                                            TPictureFormat::JPEG};

// A QSettings object is made for each read or write.
const char* const SettingsOrganization = "Kiv";
const char* const SettingsApplication = "framebrowser";
// FormCreate reads these keys. The folder is written when a file is chosen to open; the other keys
// are written by the setter of their option.
const char* const OpenFolderKey = "OpenDialog/Folder";
const char* const SaveDisplayAspectKey = "Picture/SaveDisplayAspect";
const char* const ShowStreamTimeKey = "StatusLine/StreamTime";
const char* const ShowUprightKey = "View/Upright";
const char* const ShowFrameStripKey = "View/FrameStrip";
// Room a window manager takes around a window for its title bar and borders.
const QSize WindowFrameAllowance(16, 40);

// cboLogLevelChange casts the selected index straight to kiv::TLogLevel, and the constructor
// selects kiv::llInfo by its index, so the names follow the level order.
const char* const LogLevelItems[] = {"Quiet", "Panic",   "Fatal", "Error", "Warning",
                                     "Info",  "Verbose", "Debug", "Trace"};
static_assert(std::size(LogLevelItems) == kiv::LogLevelCount);

QStringList QtFilterList(const char* AFilter) {
  return QString::fromStdString(QtDialogFilter(AFilter)).split(";;");
}

// Runs AWork when the scope ends, also when it is left by an exception.
class TFinally {
 public:
  explicit TFinally(std::function<void()> AWork) : FWork(std::move(AWork)) {}
  ~TFinally() { FWork(); }
  // Copying is deleted so the work cannot run twice.
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  std::function<void()> FWork;
};

}  // namespace

// ---- the window

TfrmDecoder::TfrmDecoder(QWidget* AParent) : QWidget(AParent) {
  // Each line the logger reports goes through KivLoggerLog into the log pane, until FormDestroy
  // removes the handler.
  FKivDecoder = new kiv::TKivDecoder(&FComponents);
  FKivLogger = new kiv::TKivLogger(&FComponents);
  FKivLogger->SetOnLog(
      [this](kiv::TComponent* Sender, int32_t AThreadID, kiv::TLogLevel ALogLevel,
             const std::string& ALogMsg) { KivLoggerLog(Sender, AThreadID, ALogLevel, ALogMsg); });

  QFont font("Tahoma");
  font.setPointSize(8);
  setFont(font);
  // The window background takes the button colour, and autoFillBackground paints it.
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  // The designed size; FitIntoScreen shrinks it on a smaller screen when the window is shown.
  resize(DesignWidth, WindowHeight);

  // The buttons sit in one row at y 8, 25 high, anchored top-left by Place's defaults, so they
  // stay put on resize.
  auto button = [this](const char* AText, int ALeft, int AWidth) {
    auto* b = new QPushButton(AText, this);
    FLayout.Place(b, ALeft, 8, AWidth, 25);
    return b;
  };
  btnOpen = button("Open", 16, 45);
  btnSave = button("Save", 60, 45);
  btnNextFrame = button("Next Frame", 104, 75);
  btnPreviousFrame = button("Previous Frame", 178, 95);
  btnNextKF = button("Next K-F", 272, 67);
  btnNextKF->setToolTip("Next Key-frame");
  btnPreviousKF = button("Previous K-F", 338, 75);
  btnPreviousKF->setToolTip("Previous Key-frame");
  btnWebSite = button("Web Site", 412, 67);
  btnExit = button("Exit", 478, 45);

  cboLogLevel = new QComboBox(this);
  FLayout.Place(cboLogLevel, 533, 10, 57, 21);
  cboLogLevel->setEditable(false);
  for (const char* item : LogLevelItems) cboLogLevel->addItem(item);
  // This is set before currentIndexChanged is connected further down, so the logger is not told
  // about it here.
  cboLogLevel->setCurrentIndex(kiv::llInfo);
  cboLogLevel->setToolTip("LogLevel");

  // ApplyLayout only moves this label; adjustSize sets its size each time its text changes.
  lblPTS = new QLabel(this);
  // The label keeps the size of its text.
  FLayout.Place(lblPTS, 596, 13, 28, 13, akLeft | akTop, TAnchorLayout::KeepSize);

  mmoLog = new QPlainTextEdit(this);
  // Anchored top, left and bottom, the pane grows in height with the window but keeps its width.
  FLayout.Place(mmoLog, 16, 47, 305, 304, akLeft | akTop | akBottom);
  // The pane shows what happened; nothing is typed into it. Long lines wrap, so that a
  // reason at the end of one is read without scrolling.
  mmoLog->setReadOnly(true);
  mmoLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  mmoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Where the keys go shows: the focused pane has a frame in the highlight colour.
  mmoLog->setStyleSheet("QPlainTextEdit:focus { border: 2px solid palette(highlight); }");
  mmoLog->setTabChangesFocus(true);
  mmoLog->setAcceptDrops(false);  // a dropped file opens in the window instead

  // Anchored on all four sides, the picture area takes the window's growth. FormResize then makes
  // a surface of the new size.
  Image1 = new TPictureArea(this);
  FLayout.Place(Image1, 327, 47, 340, 304, akLeft | akTop | akRight | akBottom);

  // UpdateTrackBar later sets the range from the frame count.
  TrackBar1 = new TTrackBar(this);
  FLayout.Place(TrackBar1, 16, 357, 651, 45, akLeft | akRight | akBottom);
  TrackBar1->setRange(0, 10);
  TrackBar1->setValue(0);
  TrackBar1->setTickPosition(QSlider::TicksBelow);

  // The strip lies below the designed area, in a room StripHeight high, inset by StripMargin above
  // and below.
  FrameStrip1 = new TFrameStripView(this);
  FLayout.Place(FrameStrip1, 16, DesignHeight + StripMargin, 651, StripHeight - 2 * StripMargin,
                akLeft | akRight | akBottom);

  // The message line follows the picture number, where one looks, however wide the window.
  auto* statusLine = new QWidget(this);
  // The status line has a layout of its own because it moves by the true height change. FLayout
  // adds StripHeight when the strip is hidden, so the widgets above take its room.
  FStatusLayout.Place(statusLine, 16, DesignHeight + StripHeight, 651, StatusLineHeight - 3,
                      akLeft | akRight | akBottom);
  auto* statusLayout = new QHBoxLayout(statusLine);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(24);
  lblFrameStatus = new QLabel(statusLine);
  lblState = new QLabel(statusLine);
  // A long message is cut at the window's edge; its tooltip holds all of it.
  lblState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  QFont bold = lblState->font();
  bold.setBold(true);
  lblState->setFont(bold);
  statusLayout->addWidget(lblFrameStatus);
  statusLayout->addWidget(lblState, 1);
  // While the index is built, the timer brings in new strip entries and checks for the frame
  // count. PollFrameIndex stops it once the index is complete.
  FIndexTimer = new QTimer(this);
  FIndexTimer->setInterval(IndexPollInterval);
  connect(FIndexTimer, &QTimer::timeout, this, [this] {
    UpdateFrameStrip();
    PollFrameIndex();
  });

  // The toggled signals call the setters, which also store the option. FormCreate sets the checks
  // from the settings, and that too runs the setters.
  actSaveDisplayAspect = new QAction("Save and copy at display aspect", this);
  actSaveDisplayAspect->setCheckable(true);
  connect(actSaveDisplayAspect, &QAction::toggled, this, &TfrmDecoder::SetSaveDisplayAspect);
  // The key T is one of the window's keys (FrameKeys.h); the menu only names it.
  actShowStreamTime = new QAction("Show the stream's own time (pts_time)\tT", this);
  actShowStreamTime->setCheckable(true);
  connect(actShowStreamTime, &QAction::toggled, this, &TfrmDecoder::SetShowStreamTime);
  // R likewise.
  actShowUpright = new QAction("Show turned pictures upright\tR", this);
  actShowUpright->setCheckable(true);
  connect(actShowUpright, &QAction::toggled, this, &TfrmDecoder::SetShowUpright);
  // Ctrl+T likewise.
  actShowFrameStrip = new QAction("Show the analysis strip\tCtrl+T", this);
  actShowFrameStrip->setCheckable(true);
  connect(actShowFrameStrip, &QAction::toggled, this, &TfrmDecoder::SetShowFrameStrip);
  // Ctrl+K likewise.
  actCompare = new QAction(this);
  connect(actCompare, &QAction::triggered, this, &TfrmDecoder::ToggleCompare);
  UpdateCompareAction();
  // A right click on the picture area shows these actions as its menu.
  Image1->setContextMenuPolicy(Qt::ActionsContextMenu);
  Image1->addAction(actCompare);
  Image1->addAction(actSaveDisplayAspect);
  Image1->addAction(actShowStreamTime);
  Image1->addAction(actShowUpright);
  Image1->addAction(actShowFrameStrip);

  mmoLog->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(mmoLog, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
    // The standard menu is deleted by the unique_ptr when exec returns.
    std::unique_ptr<QMenu> menu(mmoLog->createStandardContextMenu());
    menu->addSeparator();
    menu->addAction("Clear", this, &TfrmDecoder::ClearLog);
    menu->exec(mmoLog->mapToGlobal(APos));
  });

  QWidget* tabOrder[] = {btnOpen,     btnSave,       btnNextFrame, btnPreviousFrame,
                         btnNextKF,   btnPreviousKF, btnWebSite,   btnExit,
                         cboLogLevel, mmoLog,        TrackBar1};
  // Chains neighbouring pairs, so Tab walks the list in this order; the picture area and the strip
  // are not in it.
  for (size_t i = 1; i < std::size(tabOrder); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

  // The dialogs are made once and kept, so they remember their folder and filter from one use to
  // the next.
  OpenDialog1 = new QFileDialog(this);
  SavePictureDialog1 = new QFileDialog(this);
  CompareDialog1 = new QFileDialog(this);
  FScanTimer = new QTimer(this);
  FScanTimer->setInterval(ScanPollInterval);
  connect(FScanTimer, &QTimer::timeout, this, &TfrmDecoder::PollDifferenceScan);

  connect(btnOpen, &QPushButton::clicked, this, &TfrmDecoder::btnOpenClick);
  connect(btnSave, &QPushButton::clicked, this, &TfrmDecoder::btnSaveClick);
  connect(btnNextFrame, &QPushButton::clicked, this, &TfrmDecoder::btnNextFrameClick);
  connect(btnPreviousFrame, &QPushButton::clicked, this, &TfrmDecoder::btnPreviousFrameClick);
  connect(btnNextKF, &QPushButton::clicked, this, &TfrmDecoder::btnNextKFClick);
  connect(btnPreviousKF, &QPushButton::clicked, this, &TfrmDecoder::btnPreviousKFClick);
  connect(btnWebSite, &QPushButton::clicked, this, &TfrmDecoder::btnWebSiteClick);
  connect(btnExit, &QPushButton::clicked, this, &TfrmDecoder::btnExitClick);
  // Connected after the initial selection, so that selection does not reach the logger.
  connect(cboLogLevel, &QComboBox::currentIndexChanged, this, &TfrmDecoder::cboLogLevelChange);
  // TrackBar1Change is called for the window's own setValue calls too; FChanging, the enabled
  // state and FLastPosition filter those out.
  connect(TrackBar1, &QSlider::valueChanged, this, &TfrmDecoder::TrackBar1Change);
  connect(Image1, &TPictureArea::Clicked, this, &TfrmDecoder::Image1Click);
  connect(Image1, &TPictureArea::Dragged, this, &TfrmDecoder::PictureAreaDragged);
  // A click on a picture in the strip goes to that picture's number.
  connect(FrameStrip1, &TFrameStripView::PictureClicked, this, &TfrmDecoder::GoToFrame);

  setAcceptDrops(true);
  // FormCreate runs while FCreated is still false, so setters called through the checked actions
  // skip FormResize.
  FormCreate();
  FCreated = true;
  // The keys act whichever of the window's widgets has the focus.
  qApp->installEventFilter(this);
}

TfrmDecoder::~TfrmDecoder() { FormDestroy(); }

// The window title: the decoder's version, read from the library.
std::string TfrmDecoder::Caption() const {
  return kiv::Format("Demo of KivDecoder %s - Morlenta", FKivDecoder->Version().c_str());
}

void TfrmDecoder::FormCreate() {
  // The application's title would be the task-bar text; the main window owns the task-bar
  // entry here, and Qt would append an application display name to every window title, so
  // the caption alone carries it.
  setWindowTitle(QString::fromStdString(Caption()));

  // btnWebSiteClick reads the address kept here; the log pane starts with it.
  WebSiteAddress = MakerWebSiteAddress();
  mmoLog->setPlainText(QString::fromStdString(WebSiteAddress) + "\n");
  btnWebSite->setToolTip(QString::fromStdString(WebSiteAddress));

  Image1->setToolTip("Click to view current picture in actual size");

  // The saved folder is given to both open dialogs, but only when it still names a folder.
  QSettings settings(SettingsOrganization, SettingsApplication);
  const QString folder = settings.value(OpenFolderKey).toString();
  for (QFileDialog* dialog : {OpenDialog1, CompareDialog1}) {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(QtFilterList(OpenFilter));
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) dialog->setDirectory(folder);
  }
  CompareDialog1->setWindowTitle("Compare with");

  SavePictureDialog1->setAcceptMode(QFileDialog::AcceptSave);
  SavePictureDialog1->setFileMode(QFileDialog::AnyFile);
  SavePictureDialog1->setNameFilters(QtFilterList(SaveFilter));
  // png matches the first filter, which is selected at first.
  SavePictureDialog1->setDefaultSuffix("png");
  // Another filter turns the name's extension into its own.
  connect(SavePictureDialog1, &QFileDialog::filterSelected, this, [this](const QString& AFilter) {
    // The filter's position in nameFilters picks the format. Example: choosing the second filter
    // makes bmp the default suffix and renames a typed "frame12.png" to "frame12.bmp".
    // completeBaseName keeps earlier dots, so "a.b.png" becomes "a.b.bmp".
    const int index = SavePictureDialog1->nameFilters().indexOf(AFilter);
    if (index < 0 || index >= int(std::size(SaveFilterFormats))) return;
    const QString extension = QString::fromStdString(PictureExtension(SaveFilterFormats[index]));
    SavePictureDialog1->setDefaultSuffix(extension);
    const QStringList typed = SavePictureDialog1->selectedFiles();
    // The name changes only when exactly one path that is not a folder is selected.
    if (typed.size() == 1 && !QFileInfo(typed.first()).isDir())
      SavePictureDialog1->selectFile(QFileInfo(typed.first()).completeBaseName() + "." + extension);
  });
  // A completion list left open by a typed name would stay on the screen after the dialog
  // and take the next key or click.
  for (QFileDialog* dialog : {OpenDialog1, SavePictureDialog1, CompareDialog1})
    connect(dialog, &QDialog::finished, dialog, [dialog] {
      for (QCompleter* completer : dialog->findChildren<QCompleter*>())
        if (completer->popup()) completer->popup()->hide();
    });

  // Defaults: saving at storage pixels, no stream time, upright pictures and a visible strip.
  FSaveDisplayAspect = settings.value(SaveDisplayAspectKey, false).toBool();
  FStatus.ShowStreamTime = settings.value(ShowStreamTimeKey, false).toBool();
  actSaveDisplayAspect->setChecked(FSaveDisplayAspect);
  actShowStreamTime->setChecked(FStatus.ShowStreamTime);
  FStatus.ShowUpright = settings.value(ShowUprightKey, true).toBool();
  actShowUpright->setChecked(FStatus.ShowUpright);
  FShowFrameStrip = settings.value(ShowFrameStripKey, true).toBool();
  FrameStrip1->setVisible(FShowFrameStrip);
  actShowFrameStrip->setChecked(FShowFrameStrip);

  // An empty bitmap and a fresh surface; ResetView then clears everything that belongs to a file.
  FBitmap = kiv::TBitmap();
  Image1->NewSurface();
  ResetView();
}

// Runs on resizes after construction and when the strip is toggled. The slider ticks are set again
// and the surface is made anew at the new size, which loses its drawing, so it is redrawn from
// FBitmap or reset when there is no picture.
void TfrmDecoder::FormResize() {
  UpdateTrackBar();
  Image1->NewSurface();
  if (FBitmap.Width() > 0)
    DrawSurface();
  else
    ResetView();
  Image1->update();
}

// Called from the destructor. StopDifferenceScan(false) cancels a running search without a message
// before its object is destroyed.
void TfrmDecoder::FormDestroy() {
  // B and the search go before the decoder they follow.
  StopDifferenceScan(false);
  FDifferenceScan.reset();
  FComparer.reset();
  // Lines logged while the components go must not reach a pane that is going too.
  FKivLogger->SetOnLog(nullptr);
  FBitmap = kiv::TBitmap();
}

// A trailing newline gives an empty last element.
QStringList TfrmDecoder::LogLines() const { return mmoLog->toPlainText().split('\n'); }

void TfrmDecoder::AppendLine(const std::string& ALine) {
  mmoLog->appendPlainText(QString::fromStdString(ALine));
}

// The prefix followed by the decoder's last error text.
void TfrmDecoder::AppendFailure(const char* APrefix) {
  AppendLine(APrefix + FKivDecoder->LastErrMsg());
}

// Fills with SurfaceColor and asks for a repaint.
void TfrmDecoder::ClearSurface() {
  Image1->Surface().fill(SurfaceColor);
  Image1->update();
}

// ---- window routines

void TfrmDecoder::ResetView() {
  // Returns the window to its state without a file. FormCreate runs it, and OpenMediaFile runs it
  // before loading.
  FDuration = 0;
  FFrames = 0;
  FCurrentPTS = 0;
  FBitmap.SetSize(0, 0);
  ClearSurface();
  // Disabled before the value changes, so TrackBar1Change ignores the change and no seek follows.
  TrackBar1->setEnabled(false);
  TrackBar1->setValue(0);
  UpdateTrackBar();
  lblPTS->setText(QString::fromStdString(FormatPTS(0)));
  lblPTS->adjustSize();
  FEstimatedFrames = 0;
  FExactFrames = false;
  // {0, 1} marks an unknown sample aspect; SampleAspectText gives no text for it.
  FPictureSAR = FStoredSAR = {0, 1};
  FHasStatus = false;
  FEndOfStream = false;
  FNotice.clear();
  FIndexTimer->stop();
  FrameStrip1->Clear();
  FStripEntries.clear();
  FStripComplete = false;
  // A new file: the view of the last one's pictures goes.
  if (FActualSizeView) FActualSizeView->hide();
  UpdateFrameStatus();
  UpdateState();
}

// The slider is disabled while its maximum and value change, so TrackBar1Change ignores those
// signals; afterwards its earlier enabled state comes back. FLastPosition takes the new position,
// so the next one-step move counts from there.
void TfrmDecoder::UpdateTrackBar() {
  const bool enabled = TrackBar1->isEnabled();
  TrackBar1->setEnabled(false);
  const TTrackBarSetup setup = UpdatedTrackBar(TrackBar1->value(), TrackBar1->maximum(), FFrames);
  TrackBar1->setMaximum(setup.Max);
  TrackBar1->setTickInterval(setup.Frequency);
  TrackBar1->setPageStep(setup.PageSize);
  TrackBar1->setValue(setup.Position);
  FLastPosition = setup.Position;
  TrackBar1->setEnabled(enabled);
}

// Runs after each successful decode or seek.
void TfrmDecoder::ShowFrame() {
  // A search that started from the pair before this move would go to the wrong place.
  StopDifferenceScan(false);
  // Polled first, so the count and the slider's maximum are current before the slider moves.
  PollFrameIndex();
  const kiv::TFrameInfo& frame = FKivDecoder->FrameInfo();
  const int64_t pts = frame.PTS;
  // A picture without a timestamp counts as time 0 for the label and the slider.
  FCurrentPTS = pts == AV_NOPTS_VALUE ? 0 : pts;
  lblPTS->setText(QString::fromStdString(FormatPTS(FCurrentPTS)));
  lblPTS->adjustSize();
  MoveSliderTo(FCurrentPTS);

  FStatus.Number = FKivDecoder->FrameNumber();
  FStatus.PictureType = frame.PictureType;
  FStatus.IsKeyFrame = frame.IsKeyFrame;
  FStatus.PTS = frame.PTS;
  FStatus.OriginalPTS = frame.OriginalPTS;
  // The time base and stored SAR stay unknown unless the frame's stream index is one of the
  // decoder's streams.
  FStatus.TimeBase = {0, 1};
  FStatus.Orientation = frame.Orientation;
  FStoredSAR = {0, 1};
  if (frame.StreamIndex >= 0 && frame.StreamIndex < FKivDecoder->StreamCount()) {
    FStatus.TimeBase = FKivDecoder->StreamTimeBase(frame.StreamIndex);
    FStoredSAR = FKivDecoder->GetVideoStreamInfos(frame.StreamIndex).SAR;
  }
  FHasStatus = true;
  // GoTo compares this count before and after a jump to tell whether a picture was shown.
  ++FPicturesShown;
  FrameStrip1->SetCurrent(FStatus.Number);
  FEndOfStream = false;
  FNotice.clear();
  // With a comparison open, side B follows to its matching picture before anything is drawn.
  if (FComparer) FollowA();
  UpdateFrameStatus();
  UpdateState();
  DrawPicture();
}

// With ShowUpright off the rotation counts as 0, so the stored ratio is kept.
void TfrmDecoder::DrawPicture() {
  // A picture turned a quarter turn shows its pixels' width as their height.
  const int32_t rotation = FStatus.ShowUpright ? FStatus.Orientation.Rotation : 0;
  // Example: a stored 4:3 turned 90 degrees and shown upright becomes 3:4; 0 or 180 degrees keeps
  // 4:3.
  FPictureSAR = rotation % 180 == 0 ? FStoredSAR : AVRational{FStoredSAR.den, FStoredSAR.num};
  // The copy is upright or as stored, to match ShowUpright; DrawComparison does the same for side
  // B.
  const bool copied = FStatus.ShowUpright ? FKivDecoder->CopyToBitmapUpright(FBitmap)
                                          : FKivDecoder->CopyToBitmap(FBitmap);
  if (copied) {
    DrawSurface();
    UpdateActualSizeView();
  } else {
    AppendFailure("***CopyToBitmap failed: ");
    ShowMessage(QString::fromStdString(DecodeFailureMessage(false, FKivDecoder->LastErrMsg())));
  }
}

// Only a visible view with a picture is updated; a hidden one gets the picture when
// ShowActualSizeView next runs. With a comparison open, the composed picture is shown.
void TfrmDecoder::UpdateActualSizeView() {
  if (!FActualSizeView || !FActualSizeView->isVisible() || FBitmap.Width() <= 0) return;
  FActualSizeView->SetPicture(FComparer ? FComposed : BitmapToImage(FBitmap),
                              FormatPTS(FCurrentPTS), FPictureSAR.num, FPictureSAR.den);
}

// The surface is cleared first, so the area around the fitted picture keeps the background colour.
void TfrmDecoder::DrawSurface() {
  ClearSurface();
  if (FComparer)
    DrawComparison();
  else
    DrawFitted(Image1->Surface(), FBitmap);
  Image1->update();
}

// UpdateState shows the notice unless RunBusy or a search is running; ShowFrame clears it at the
// next picture.
void TfrmDecoder::ShowMessage(const QString& AText) {
  FNotice = AText;
  UpdateState();
}

QImage TfrmDecoder::PictureForOutput() const {
  // While comparing: the composed picture at the pictures' own size, as the mode shows it.
  const QImage image = FComparer ? FComposed : BitmapToImage(FBitmap);
  // FPictureSAR is already swapped for a picture shown turned.
  return FSaveDisplayAspect ? DisplayAspectImage(image, FPictureSAR.num, FPictureSAR.den) : image;
}

// Does nothing while a slider-driven change is running or the duration is unknown. FChanging makes
// TrackBar1Change ignore the echo of setValue, and TFinally clears it again.
void TfrmDecoder::MoveSliderTo(int64_t APTS) {
  if (FChanging || FDuration <= 0) return;
  FChanging = true;
  TFinally done([this] { FChanging = false; });
  // SliderPositionOf maps the time onto 0..maximum of the slider.
  TrackBar1->setValue(SliderPositionOf(APTS, FDuration, TrackBar1->maximum()));
  // The slider now stands at the picture on show: the next one-step move steps from here.
  FLastPosition = TrackBar1->value();
}

void TfrmDecoder::SeekTo(int64_t APTS) {
  // The library goes to the first picture at or after the time, exactly where it can.
  if (FKivDecoder->DecodeAt(APTS)) {
    ShowFrame();
  } else {
    AppendFailure("***SeekFrame failed: ");
    ShowMessage(QString::fromStdString(DecodeFailureMessage(false, FKivDecoder->LastErrMsg())));
  }
}

void TfrmDecoder::ShowDecoded(bool ADecoded) {
  if (ADecoded)
    ShowFrame();
  else
    DecodeFailed();
}

void TfrmDecoder::DecodeFailed() {
  AppendFailure("***Decode failed: ");
  // Running into the end of the stream is where the pictures end, not a fault; the message
  // line words such boundaries as what they are.
  FEndOfStream = FKivDecoder->Eof();
  // DecodeFailureMessage is told whether the end was reached, so it words the failure as a
  // boundary.
  ShowMessage(
      QString::fromStdString(DecodeFailureMessage(FEndOfStream, FKivDecoder->LastErrMsg())));
}

void TfrmDecoder::DecodeNext() { ShowDecoded(FKivDecoder->Decode(-1)); }

// before is -1 when nothing has been shown yet. The message is set after ShowDecoded because
// ShowFrame clears FNotice, so a step back from picture 0 that stays at 0 says so.
void TfrmDecoder::DecodePrevious() {
  const int64_t before = FHasStatus ? FKivDecoder->FrameNumber() : -1;
  ShowDecoded(FKivDecoder->DecodePreviousFrame(-1));
  if (before == 0 && FKivDecoder->FrameNumber() == 0) ShowMessage("At the first picture");
}

void TfrmDecoder::DrawFitted(QImage& ASurface, const kiv::TBitmap& ABitmap) {
  // The product is taken in 64 bits, so large sizes do not overflow; an empty bitmap draws
  // nothing.
  if (int64_t(ABitmap.Width()) * ABitmap.Height() == 0) return;
  // The picture takes its display shape (non-square pixels widened or narrowed); the surface
  // is measured in the window's units while it holds the screen's pixels.
  const QSize surface = ASurface.deviceIndependentSize().toSize();
  const kiv::TRect target = FitRect(DisplayBounds(ABitmap.Width(), ABitmap.Height(), FPictureSAR),
                                    {0, 0, surface.width(), surface.height()});
  // A degenerate target, such as a surface with no width, draws nothing.
  if (target.Right <= target.Left || target.Bottom <= target.Top) return;
  QPainter painter(&ASurface);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(
      QRect(target.Left, target.Top, target.Right - target.Left, target.Bottom - target.Top),
      BitmapToImage(ABitmap));
}

// ---- opening

bool TfrmDecoder::LoadLibraries() {
  // The libraries are loaded once; later calls return at once.
  if (FKivDecoder->AVLibLoaded()) return true;
  // Without a LibAV folder beside the program the loader takes the system's libraries.
  if (FKivDecoder->LoadAVLib(kiv::ExeFilePath() + "LibAV")) return true;
  AppendLine(FKivDecoder->LastErrMsg());
  return false;
}

bool TfrmDecoder::OpenMediaFile(const QString& AFileName) {
  if (!LoadLibraries()) return false;
  // A comparison follows this decoder's file, so it is closed before another file opens.
  LeaveCompare();
  FOpenedFileName = AFileName;
  ResetView();
  // The plain caption comes back first, so a failed load does not show the previous file's name.
  setWindowTitle(QString::fromStdString(Caption()));
  // Opening reads the whole stream description; a slow source may take a while.
  bool loaded = false;
  // RunBusy shows the wait cursor and the working text while LoadFile runs on this thread.
  RunBusy([&] { loaded = FKivDecoder->LoadFile(AFileName.toStdString(), ""); });
  if (!loaded) {
    // Blank lines set the failure apart in the log.
    AppendLine("");
    AppendFailure("***File load error: ");
    AppendLine("");
    ShowMessage(QString::fromStdString(
        LoadFailureMessage(AFileName.toStdString(), FKivDecoder->LastErrMsg())));
    return false;
  }
  setWindowTitle(QString::fromStdString(WindowCaption(Caption(), AFileName.toStdString())));
  for (const std::string& line : FileReportLines(*FKivDecoder)) AppendLine(line);
  const kiv::TFileStreamInfo info = FKivDecoder->FileStreamInfo();
  // A duration of -1 means unknown; the slider then stays disabled and FDuration stays 0.
  const bool hasDuration = info.Duration != -1;

  // The slider works only with a known duration, a video stream and a format other than image2.
  TrackBar1->setEnabled(hasDuration && FKivDecoder->FormatName() != "image2" &&
                        FKivDecoder->VideoStreamCount() > 0);
  if (hasDuration) FDuration = info.Duration;
  if (FKivDecoder->VideoStreamCount() > 0) {
    const kiv::TVideoStreamInfo video = FKivDecoder->FirstVideoStreamInfo();
    // The count is estimated from the video stream's own duration when it is positive, else from
    // the file's. A frame rate with no denominator leaves FFrames at 0.
    if (video.FrameRate.den > 0) {
      if (video.DurationScaled > 0)
        FFrames = EstimateFrameCount(video.DurationScaled, video.FrameRate);
      else if (hasDuration)
        FFrames = EstimateFrameCount(info.Duration, video.FrameRate);
    }
    FEstimatedFrames = FFrames;
    // The index timer runs only while the decoder builds an index.
    if (FKivDecoder->FrameIndexProgress().Building) FIndexTimer->start();
    // Decodes and shows the first picture.
    DecodeNext();
  } else {
    ShowMessage("No video stream");
  }
  // The slider is set up once FFrames is known. PollFrameIndex picks up an index that may already
  // be complete.
  UpdateTrackBar();
  PollFrameIndex();
  return true;
}

// ---- saving and viewing

bool TfrmDecoder::SavePicture(const QString& AFileName, TPictureFormat AFilterFormat) {
  // Without a picture nothing is saved and no message is shown.
  if (FBitmap.Width() <= 0) return false;
  // ChooseSaveFormat picks the format and final name from the typed name and the filter, or fills
  // Error when it cannot.
  const TSaveChoice choice = ChooseSaveFormat(AFileName.toStdString(), AFilterFormat);
  std::string error = choice.Error;
  bool saved = false;
  if (choice.Format != TPictureFormat::None) {
    const QImage picture = PictureForOutput();
    // True when the output is the bitmap itself, neither composed nor widened, so BMP can keep the
    // bitmap's own pixel format.
    const bool ownPixels = !FComparer && picture.size() == QSize(FBitmap.Width(), FBitmap.Height());
    switch (choice.Format) {
      case TPictureFormat::BMP:
        // In the bitmap's own pixel format, unless it was widened to the display aspect.
        saved = ownPixels ? SaveBitmapAsBMP(FBitmap, choice.FileName, error)
                          : picture.save(QString::fromStdString(choice.FileName), "BMP");
        // A failed QImage::save gives no reason, so a general one is put in its place.
        if (!saved && error.empty()) error = "cannot write " + choice.FileName;
        break;
      case TPictureFormat::JPEG:
        saved = SaveImageAsJPEG(picture, choice.FileName, JPEGQuality, error);
        break;
      default:
        saved = SaveImageAsPNG(picture, choice.FileName, error);
        break;
    }
  }
  // A failed save must not pass for a saved picture.
  if (!saved) {
    AppendLine("***Save failed: " + error);
    ShowMessage(QString::fromStdString("Not saved: " + error));
  } else {
    ShowMessage("Saved " + QFileInfo(QString::fromStdString(choice.FileName)).fileName());
  }
  return saved;
}

// AX and AY are a picture point in picture pixels. Returns nullptr when there is no picture.
TActualSizeView* TfrmDecoder::ShowActualSizeView(double AX, double AY) {
  if (FBitmap.Width() <= 0 || FBitmap.Height() <= 0) return nullptr;
  // The view is sized and placed only when it is new or hidden, so an open view keeps its size,
  // place, zoom and scroll.
  const bool opening = !FActualSizeView || !FActualSizeView->isVisible();
  // Made once and kept; ResetView hides it and closeEvent closes it.
  if (!FActualSizeView) FActualSizeView = std::make_unique<TActualSizeView>(this);
  TActualSizeView* view = FActualSizeView.get();
  const QImage picture = FComparer ? FComposed : BitmapToImage(FBitmap);
  view->SetPicture(picture, FormatPTS(FCurrentPTS), FPictureSAR.num, FPictureSAR.den);
  QScreen* screen = this->screen();
  if (opening) {
    // At its actual size as far as the screen holds it; the rest is scrolled to.
    view->SizeFor(screen ? screen->availableGeometry().size() - ViewFrameAllowance
                         : picture.size());
    // Centred on the available area of the screen.
    if (screen) view->move(screen->availableGeometry().center() - view->rect().center());
    view->show();
  }
  // The clicked point goes to the middle of the view, whether it was just opened or already open.
  view->Zoom()->CentreOn({AX, AY});
  view->raise();
  view->activateWindow();
  // The zoom view takes the focus, so its zoom keys work at once.
  view->Zoom()->setFocus();
  return view;
}

// ---- handlers

void TfrmDecoder::btnOpenClick() {
  // Without the libraries no dialog is shown.
  if (!LoadLibraries()) return;
  if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) return;
  // The folder is stored for the next start, even if opening the file then fails.
  QSettings(SettingsOrganization, SettingsApplication)
      .setValue(OpenFolderKey, OpenDialog1->directory().absolutePath());
  OpenMediaFile(OpenDialog1->selectedFiles().first());
}

// Sets the dialog's folder to the open file's folder. It suggests a name from the file name, the
// picture number and the selected filter's format, with PNG when the filter is not known.
void TfrmDecoder::PrepareSaveDialog() {
  const QFileInfo opened(FOpenedFileName);
  if (!FOpenedFileName.isEmpty() && opened.absoluteDir().exists())
    SavePictureDialog1->setDirectory(opened.absolutePath());
  const int index =
      SavePictureDialog1->nameFilters().indexOf(SavePictureDialog1->selectedNameFilter());
  const TPictureFormat format = index >= 0 && index < int(std::size(SaveFilterFormats))
                                    ? SaveFilterFormats[index]
                                    : TPictureFormat::PNG;
  // -1 when no picture has been shown.
  const int64_t number = FHasStatus ? FKivDecoder->FrameNumber() : -1;
  // While comparing, the name includes B's file and "a", "b" or the mode name, depending on which
  // side is shown alone.
  const std::string name =
      FComparer
          ? SuggestedComparisonName(opened.fileName().toStdString(), number, FComparer->FileB(),
                                    FCompareView.Shown == TCompareShown::AOnly ? "a"
                                    : FCompareView.Shown == TCompareShown::BOnly
                                        ? "b"
                                        : CompareModeName(FCompareView.Mode),
                                    format)
          : SuggestedPictureName(opened.fileName().toStdString(), number, format);
  SavePictureDialog1->selectFile(QString::fromStdString(name));
}

void TfrmDecoder::btnSaveClick() {
  // The dialog is prepared even without a picture; it is then not shown.
  PrepareSaveDialog();
  if (FBitmap.Width() <= 0) return;
  if (SavePictureDialog1->exec() != QDialog::Accepted ||
      SavePictureDialog1->selectedFiles().isEmpty())
    return;
  // The filter selected when the dialog was accepted; an unknown index passes None and leaves the
  // format to the name.
  const int index =
      SavePictureDialog1->nameFilters().indexOf(SavePictureDialog1->selectedNameFilter());
  SavePicture(SavePictureDialog1->selectedFiles().first(),
              index >= 0 && index < int(std::size(SaveFilterFormats)) ? SaveFilterFormats[index]
                                                                      : TPictureFormat::None);
}

// Called from the action's toggled signal or from a key. The check test stops a second round,
// since setChecked emits toggled again.
void TfrmDecoder::SetSaveDisplayAspect(bool AOn) {
  FSaveDisplayAspect = AOn;
  if (actSaveDisplayAspect->isChecked() != AOn) actSaveDisplayAspect->setChecked(AOn);
  QSettings(SettingsOrganization, SettingsApplication).setValue(SaveDisplayAspectKey, AOn);
}

// Redraws only when a decoded picture is ready, since the orientation changes both the copied
// bitmap and the ratio.
void TfrmDecoder::SetShowUpright(bool AOn) {
  FStatus.ShowUpright = AOn;
  if (actShowUpright->isChecked() != AOn) actShowUpright->setChecked(AOn);
  QSettings(SettingsOrganization, SettingsApplication).setValue(ShowUprightKey, AOn);
  UpdateFrameStatus();
  if (FHasStatus && FKivDecoder->FrameInfo().Ready) DrawPicture();
}

// The strip's room goes to the panes and slider above it or comes back, so the layout is applied
// and the surface made anew. FormResize is skipped during construction.
void TfrmDecoder::SetShowFrameStrip(bool AOn) {
  FShowFrameStrip = AOn;
  if (actShowFrameStrip->isChecked() != AOn) actShowFrameStrip->setChecked(AOn);
  QSettings(SettingsOrganization, SettingsApplication).setValue(ShowFrameStripKey, AOn);
  FrameStrip1->setVisible(AOn);
  ApplyLayout();
  if (FCreated) FormResize();
}

// Only the status text depends on this option.
void TfrmDecoder::SetShowStreamTime(bool AOn) {
  FStatus.ShowStreamTime = AOn;
  if (actShowStreamTime->isChecked() != AOn) actShowStreamTime->setChecked(AOn);
  QSettings(SettingsOrganization, SettingsApplication).setValue(ShowStreamTimeKey, AOn);
  UpdateFrameStatus();
}

void TfrmDecoder::btnNextFrameClick() { DecodeNext(); }

void TfrmDecoder::btnPreviousFrameClick() {
  // A step back decodes from the key frame before the picture.
  RunBusy([this] { DecodePrevious(); });
}

void TfrmDecoder::btnNextKFClick() {
  RunBusy([this] { ShowDecoded(FKivDecoder->DecodeNextKeyFrame(-1)); });
}

void TfrmDecoder::btnPreviousKFClick() {
  RunBusy([this] { ShowDecoded(FKivDecoder->DecodePreviousKeyFrame(-1)); });
}

void TfrmDecoder::btnWebSiteClick() {
  // The desktop's handler opens the address; its result is of no consequence here.
  QDesktopServices::openUrl(
      QUrl(QString::fromStdString(WebSiteUrl(WebSiteAddress, kiv::ExeFileName()))));
}

void TfrmDecoder::btnExitClick() { close(); }

// Indices outside the levels are ignored, such as -1 when the list is empty.
void TfrmDecoder::cboLogLevelChange(int AIndex) {
  if (AIndex >= 0 && AIndex < kiv::LogLevelCount)
    FKivLogger->SetLogLevel(static_cast<kiv::TLogLevel>(AIndex));
}

// Returns early while the window itself moves the slider, while it is disabled, without video, or
// when the position is where the last picture put it.
void TfrmDecoder::TrackBar1Change(int APosition) {
  if (FChanging || !TrackBar1->isEnabled() || FKivDecoder->VideoStreamCount() <= 0 ||
      APosition == FLastPosition)
    return;
  FChanging = true;
  // After the step FLastPosition takes the slider's value. ShowFrame's MoveSliderTo does not move
  // the slider during this change, so the value is where the user put it.
  TFinally done([this] {
    FLastPosition = TrackBar1->value();
    FChanging = false;
  });
  const int64_t target = SliderTargetTime(APosition, TrackBar1->maximum(), FDuration);
  // One tick forward or back steps one picture, so the slider's arrow keys act like the frame
  // buttons; longer moves seek by time. Example: from 40, 41 decodes the next picture, and 55
  // seeks to SliderTargetTime(55, ...).
  if (APosition == FLastPosition + 1)
    DecodeNext();
  else if (APosition == FLastPosition - 1)
    RunBusy([this] { DecodePrevious(); });
  else
    RunBusy([this, target] { SeekTo(target); });
}

void TfrmDecoder::Image1Click(QPointF APosition) {
  if (FBitmap.Width() <= 0 || FBitmap.Height() <= 0) return;
  if (FComparer) {
    // While comparing, the click goes through the layout of the composed picture.
    const QPointF point = ComposedPointAt(APosition, ComposedParts());
    ShowActualSizeView(point.x(), point.y());
    return;
  }
  // The picture point under the click: where the view opens.
  const QSize surface = Image1->Surface().deviceIndependentSize().toSize();
  // Uses the same fitted rectangle as DrawFitted, so the point matches what is drawn.
  const kiv::TRect fitted = FitRect(DisplayBounds(FBitmap.Width(), FBitmap.Height(), FPictureSAR),
                                    {0, 0, surface.width(), surface.height()});
  const TPicturePoint point =
      PicturePointAt(APosition.x(), APosition.y(), fitted, FBitmap.Width(), FBitmap.Height());
  ShowActualSizeView(point.X, point.Y);
}

void TfrmDecoder::KivLoggerLog(kiv::TComponent* /*Sender*/, int32_t AThreadID,
                               kiv::TLogLevel ALogLevel, const std::string& ALogMsg) {
  // Log lines look like "#thread.level: message".
  AppendLine(kiv::Format("#%d.%d: %s", AThreadID, int(ALogLevel), ALogMsg.c_str()));
}

// ---- toolkit events

void TfrmDecoder::resizeEvent(QResizeEvent* AEvent) {
  // The layout follows every resize; the surface and picture follow only after construction.
  QWidget::resizeEvent(AEvent);
  ApplyLayout();
  if (FCreated) FormResize();
}

void TfrmDecoder::ApplyLayout() {
  // A hidden strip leaves its room to the panes and the slider above it.
  const int dy = height() - WindowHeight;
  // Example: a window 100 wider and 100 higher than designed with the strip hidden moves the main
  // layout by 100 and 100 + StripHeight, and the status line by 100 and 100.
  FLayout.Apply(width() - DesignWidth, dy + (FShowFrameStrip ? 0 : StripHeight));
  FStatusLayout.Apply(width() - DesignWidth, dy);
  // The time label stays whole inside a window narrower than designed (on a small or scaled
  // screen), in front of the list it then overlaps.
  if (const int right = width() - 4; lblPTS->geometry().right() > right) {
    lblPTS->move(std::max(0, right - lblPTS->width()), lblPTS->y());
    lblPTS->raise();
  }
}

void TfrmDecoder::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // Only on shows the program itself asks for, not those sent by the window system.
  if (!AEvent->spontaneous()) FitIntoScreen();
}

void TfrmDecoder::FitIntoScreen() {
  const QScreen* screen = this->screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // The frame is known once a window manager has framed the window; before, it is allowed for.
  QSize frame = frameGeometry().size() - size();
  // An empty frame means the window manager has not framed the window yet.
  if (frame.isEmpty()) frame = WindowFrameAllowance;
  const QSize room = available.size() - frame;
  // First shrinks to the room, then moves the framed rectangle inside the available area.
  if (width() > room.width() || height() > room.height())
    resize(std::min(width(), room.width()), std::min(height(), room.height()));
  const QRect outer(pos(), size() + frame);
  if (!available.contains(outer)) {
    // The upper bound is never below the lower one, so a window wider than the screen sits at its
    // left edge. Example: available 0..1919, outer width 800 at x 1500, clamped to 1120.
    const int x = std::clamp(outer.x(), available.left(),
                             std::max(available.left(), available.right() + 1 - outer.width()));
    const int y = std::clamp(outer.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - outer.height()));
    move(x, y);
  }
}

void TfrmDecoder::closeEvent(QCloseEvent* AEvent) {
  // The actual-size view is a window of its own, so it is closed with the main window.
  if (FActualSizeView) FActualSizeView->close();
  QWidget::closeEvent(AEvent);
}

namespace {

// Takes the first URL only, and only a local file. Anything else gives an empty string, which
// refuses the drop.
QString DroppedFile(const QMimeData* AData) {
  if (!AData || !AData->hasUrls() || AData->urls().isEmpty()) return {};
  const QUrl url = AData->urls().first();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}

}  // namespace

void TfrmDecoder::dragEnterEvent(QDragEnterEvent* AEvent) {
  if (!DroppedFile(AEvent->mimeData()).isEmpty()) AEvent->acceptProposedAction();
}

void TfrmDecoder::dropEvent(QDropEvent* AEvent) {
  const QString file = DroppedFile(AEvent->mimeData());
  if (file.isEmpty()) return;
  AEvent->acceptProposedAction();
  // With Shift held, the file dropped is compared with the one on show.
  if (AEvent->modifiers() & Qt::ShiftModifier && FHasStatus)
    CompareWith(file);
  else
    OpenMediaFile(file);
}

// ---- status line

void TfrmDecoder::UpdateFrameStatus() {
  // While comparing, the status names both sides' pictures, the offset and the figures. When one
  // side is shown alone, a note names it.
  if (FComparer && FHasStatus) {
    const kiv::TCompareState& state = FComparer->State();
    TCompareStatus status;
    status.A = FStatus.Number;
    status.Count = FStatus.Count;
    status.Estimate = FStatus.Estimate;
    status.B = state.B.Number;
    status.BHasPicture = state.B.HasPicture;
    status.Offset = FComparer->Offset();
    status.Figures = FFigures;
    if (FCompareView.Shown != TCompareShown::Both)
      status.Note = CompareViewTitle(FCompareView).toStdString();
    lblFrameStatus->setText(QString::fromStdString(CompareStatusText(status)));
    return;
  }
  lblFrameStatus->setText(FHasStatus ? QString::fromStdString(FrameStatusText(FStatus))
                                     : QString());
}

// One text by priority: working, then search progress, then a notice, then end of stream, then
// indexing progress, else nothing.
void TfrmDecoder::UpdateState() {
  QString state;
  if (FBusy) {
    state = WorkingText;
  } else if (FFindingDifference) {
    const kiv::TScanProgress progress = FDifferenceScan->Progress();
    state = QString::fromStdString(SearchProgressMessage(progress.Scanned, progress.ToScan));
  } else if (!FNotice.isEmpty()) {
    state = FNotice;
  } else if (FEndOfStream) {
    state = EndOfStreamText;
  } else if (const kiv::TFrameIndexProgress index = FKivDecoder->FrameIndexProgress();
             index.Building && FIndexTimer->isActive() && !index.Complete) {
    state = QString("Indexing: %1 packets read").arg(index.PacketsRead);
  }
  lblState->setText(state);
  lblState->setToolTip(state);
}

// Stops the timer once the index is complete or none is being built, taking the strip's last
// entries.
void TfrmDecoder::PollFrameIndex() {
  const kiv::TFrameIndexProgress index = FKivDecoder->FrameIndexProgress();
  if (!index.Building || index.Complete) {
    FIndexTimer->stop();
    // The last of the index, whoever noticed it was complete.
    UpdateFrameStrip();
  }
  const int64_t count = FKivDecoder->FrameCount();
  // As soon as the decoder knows the count (0 or more), the exact count replaces the estimate
  // once; FExactFrames stops this from running again.
  if (count >= 0 && !FExactFrames && FKivDecoder->VideoStreamCount() > 0) {
    // From now on the slider counts the pictures themselves rather than an estimate.
    FExactFrames = true;
    FStatus.Count = count;
    // Capped at INT_MAX for the slider's int range.
    FFrames = int(std::min<int64_t>(count, INT_MAX));
    // The slider spans the pictures that decode, which end before the container says in a
    // file cut short.
    kiv::TFrameIndexEntry last;
    // A last indexed picture that ends before the container's duration shortens FDuration, so the
    // slider's end reaches the last picture that decodes. A missing start time counts as 0.
    if (count > 0 && FKivDecoder->FrameIndexEntry(count - 1, last)) {
      const kiv::TVideoStreamInfo video = FKivDecoder->FirstVideoStreamInfo();
      const int64_t end = IndexedPictureEnd(last, FKivDecoder->StreamTimeBase(),
                                            video.StartTime != AV_NOPTS_VALUE ? video.StartTime : 0,
                                            video.FrameRate);
      if (end > 0 && end < FDuration) FDuration = end;
    }
    UpdateTrackBar();
    // The slider is placed again for the current picture under the new maximum.
    if (FHasStatus) MoveSliderTo(FCurrentPTS);
    UpdateFrameStatus();
  }
  // Until the count is exact it stays -1, and the status shows the estimate.
  if (!FExactFrames) FStatus.Count = -1;
  FStatus.Estimate = FEstimatedFrames;
  UpdateState();
}

void TfrmDecoder::UpdateFrameStrip() {
  // Once complete, the strip no longer asks the decoder.
  if (FStripComplete) return;
  // Asked before the entries: when it is complete now, the entries below are all there are.
  const kiv::TFrameIndexProgress index = FKivDecoder->FrameIndexProgress();
  if (!index.Building || FKivDecoder->VideoStreamCount() <= 0) {
    FStripComplete = true;  // no index: the strip stays empty
    return;
  }
  // Only the entries past those already held are fetched.
  std::vector<kiv::TFrameIndexEntry> added = FKivDecoder->FrameIndexEntries(
      int64_t(FStripEntries.size()), std::numeric_limits<int64_t>::max());
  // Set before the early return, so an index that completes with no new entries still ends the
  // strip's updates.
  FStripComplete = index.Complete;
  if (added.empty()) return;
  FStripEntries.insert(FStripEntries.end(), added.begin(), added.end());
  // Times and sizes are judged against their neighbours, so the whole prefix is analysed
  // anew: the pictures at its end have new neighbours now.
  FrameStrip1->SetTable(kiv::AnalyseFrames(FStripEntries, FKivDecoder->StreamTimeBase(),
                                           FKivDecoder->FrameDuration()));
}

// Nested calls run the work directly, so the cursor and state are set and restored once.
void TfrmDecoder::RunBusy(const std::function<void()>& AWork) {
  if (FBusy) return AWork();
  FBusy = true;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  UpdateState();
  // Painted now: the work below keeps the event loop from doing it.
  lblState->repaint();
  TFinally done([this] {
    QGuiApplication::restoreOverrideCursor();
    FBusy = false;
    UpdateState();
  });
  AWork();
}

// ---- going to pictures

void TfrmDecoder::GoToFrame(int64_t ANumber) {
  // Without an index being built, picture 0 is reached by seeking to time 0; other numbers go to
  // DecodeFrame.
  RunBusy([this, ANumber] {
    // Without a frame index the nearest a number can be reached is by time.
    if (!FKivDecoder->FrameIndexProgress().Building && ANumber == 0)
      SeekTo(0);
    else
      ShowDecoded(FKivDecoder->DecodeFrame(ANumber));
  });
}

// Searches the strip's analysed table from the current picture, or from -1 when none has been
// shown.
void TfrmDecoder::GoToAnomaly(bool AForward) {
  const int64_t current = FHasStatus ? FStatus.Number : -1;
  const int64_t target = AForward ? kiv::NextAnomaly(FrameStrip1->Table(), current)
                                  : kiv::PreviousAnomaly(FrameStrip1->Table(), current);
  if (target >= 0)
    GoToFrame(target);
  else
    ShowMessage(AForward ? "No anomaly after this picture" : "No anomaly before this picture");
}

// A count of 0 or less, with a known duration, seeks to the end time.
void TfrmDecoder::GoToLastFrame() {
  const int64_t count = FKivDecoder->FrameCount();
  if (count > 0)
    GoToFrame(count - 1);
  else if (FDuration > 0)  // the count is not known yet: the last picture by time
    RunBusy([this] { SeekTo(FDuration); });
}

// Returns whether a picture was shown.
bool TfrmDecoder::GoTo(const QString& AText) {
  const TGoToTarget target = ParseGoTo(AText.toStdString());
  if (target.Kind == TGoToTarget::gkInvalid) {
    // Invalid text sets the notice directly and moves nothing.
    FNotice = QString("Cannot go to \"%1\": a time is hh:mm:ss.mmm, a picture a number")
                  .arg(AText.trimmed());
    UpdateState();
    return false;
  }
  FNotice.clear();
  const uint64_t shown = FPicturesShown;
  if (target.Kind == TGoToTarget::gkFrame)
    GoToFrame(target.Value);
  else
    RunBusy([this, &target] { SeekTo(target.Value); });
  // When no picture came, GoToRangeProblem may replace the decoder's message with one in terms of
  // the range.
  if (FPicturesShown != shown) return true;
  // Why, in the words of the range the box showed, where the decoder knows no better; with
  // the count as the index knows it now (a failed jump waited for it), not as last polled.
  PollFrameIndex();
  if (const std::string problem = GoToRangeProblem(target, GoToRange()); !problem.empty())
    ShowMessage(QString::fromStdString(problem));
  return false;
}

// The count is -1 until it is exact.
TGoToRange TfrmDecoder::GoToRange() const {
  TGoToRange range;
  range.Count = FExactFrames ? FStatus.Count : -1;
  range.Estimate = FEstimatedFrames;
  range.Duration = FDuration;
  return range;
}

// The box checks typed text against the range taken now, and starts with the current picture
// number when there is one.
std::unique_ptr<QDialog> TfrmDecoder::CreateGoToBox() {
  const TGoToRange range = GoToRange();
  const QString current =
      FHasStatus && FStatus.Number >= 0 ? QString::number(FStatus.Number) : QString();
  return std::make_unique<TGoToBox>(
      this, QString::fromStdString(GoToRangeText(range)), current, [range](const QString& AText) {
        return QString::fromStdString(GoToRangeProblem(ParseGoTo(AText.toStdString()), range));
      });
}

void TfrmDecoder::ShowGoToBox() {
  std::unique_ptr<QDialog> box = CreateGoToBox();
  if (box->exec() != QDialog::Accepted) return;
  const QString text = static_cast<TGoToBox*>(box.get())->Text();
  // The box is destroyed before the jump runs.
  box.reset();
  if (!text.trimmed().isEmpty()) GoTo(text);
}

void TfrmDecoder::CopyPicture() {
  // Without a picture nothing is copied.
  if (FBitmap.Width() <= 0 || FBitmap.Height() <= 0) return;
  // The clipboard gets the same picture as a save would, widened when saving at the display
  // aspect.
  QGuiApplication::clipboard()->setImage(PictureForOutput());
  FNotice = "Picture copied";
  UpdateState();
}

void TfrmDecoder::ClearLog() { mmoLog->clear(); }

// ---- the compare view

void TfrmDecoder::SetCompareFileChooser(std::function<QString()> AChooser) {
  // When set, ToggleCompare calls this instead of showing the dialog.
  FCompareFileChooser = std::move(AChooser);
}

void TfrmDecoder::UpdateCompareAction() {
  actCompare->setText(FComparer ? "Leave the compare view\tCtrl+K" : "Compare with...\tCtrl+K");
}

// Toggles: an open comparison closes. Otherwise, with a picture shown, a file is chosen and
// compared.
void TfrmDecoder::ToggleCompare() {
  if (FComparer) {
    LeaveCompare();
    return;
  }
  if (!FHasStatus) {
    ShowMessage("Open a file to compare first");
    return;
  }
  QString file;
  if (FCompareFileChooser) {
    file = FCompareFileChooser();
  } else {
    if (!FOpenedFileName.isEmpty())
      CompareDialog1->setDirectory(QFileInfo(FOpenedFileName).absolutePath());
    if (CompareDialog1->exec() == QDialog::Accepted && !CompareDialog1->selectedFiles().isEmpty())
      file = CompareDialog1->selectedFiles().first();
  }
  if (!file.isEmpty()) CompareWith(file);
}

bool TfrmDecoder::CompareWith(const QString& AFileB) {
  LeaveCompare();
  if (!FHasStatus || !FKivDecoder->FileHandle()) {
    ShowMessage("Open a file to compare first");
    return false;
  }
  // The comparer is kept local until B has opened, so a failure leaves no comparison open.
  auto comparer = std::make_unique<kiv::TKivComparer>(*FKivDecoder);
  bool opened = false;
  RunBusy([&] {
    opened =
        comparer->LoadAVLib(kiv::ExeFilePath() + "LibAV") && comparer->OpenB(AFileB.toStdString());
  });
  if (!opened) {
    AppendLine("***Compare failed: " + comparer->LastErrMsg());
    std::string reason = comparer->LastErrMsg();
    // A leading "B: " is removed from the comparer's error before the message is worded.
    if (reason.rfind("B: ", 0) == 0) reason.erase(0, 3);
    ShowMessage(QString::fromStdString(LoadFailureMessage(AFileB.toStdString(), reason)));
    return false;
  }
  AppendLine("Comparing with " + AFileB.toStdString());
  // Starts with both sides shown.
  FComparer = std::move(comparer);
  FCompareView.Shown = TCompareShown::Both;
  FFigures = FComparer->Figures();
  UpdateCompareAction();
  UpdateFrameStatus();
  DrawSurface();
  UpdateActualSizeView();
  ShowMessage("Comparing with " + QFileInfo(AFileB).fileName());
  return true;
}

void TfrmDecoder::LeaveCompare() {
  // Stops a running search, then drops side B and the composed picture and redraws A alone.
  if (!FComparer) return;
  StopDifferenceScan(false);
  FComparer.reset();
  FBitmapB = kiv::TBitmap();
  FComposed = QImage();
  FFigures = {};
  Image1->unsetCursor();
  UpdateCompareAction();
  UpdateFrameStatus();
  if (FBitmap.Width() > 0) {
    DrawSurface();
    UpdateActualSizeView();
  }
}

void TfrmDecoder::FollowA() {
  // A failure is logged, and the figures are read again anyway.
  if (!FComparer->Follow()) AppendLine("***Compare failed: " + FComparer->LastErrMsg());
  FFigures = FComparer->Figures();
}

bool TfrmDecoder::SetCompareOffset(int64_t AOffset) {
  if (!FComparer) return false;
  // Redraws even when the move failed, then reports the failure.
  const bool moved = FComparer->SetOffset(AOffset);
  FFigures = FComparer->Figures();
  UpdateFrameStatus();
  DrawSurface();
  UpdateActualSizeView();
  if (!moved) {
    AppendLine("***Compare failed: " + FComparer->LastErrMsg());
    ShowMessage(QString::fromStdString(FComparer->LastErrMsg()));
  }
  return moved;
}

void TfrmDecoder::SetCompareView(const TCompareView& AView) {
  // Without a comparison the view is not changed.
  if (!FComparer) return;
  FCompareView = AView;
  UpdateFrameStatus();
  DrawSurface();
  UpdateActualSizeView();
}

std::vector<TComposedPart> TfrmDecoder::ComposedParts() const {
  // One side's display shape: its non-square pixels at their aspect, as the picture alone.
  QSize side(FBitmap.Width(), FBitmap.Height());
  if (side.isEmpty()) side = FComposed.size();
  const kiv::TRect shape = DisplayBounds(side.width(), side.height(), FPictureSAR);
  return PlaceComposed(FComposed.size(), FCompareView, QSize(shape.Right, shape.Bottom),
                       Image1->Surface().deviceIndependentSize().toSize());
}

void TfrmDecoder::DrawComparison() {
  const kiv::TCompareState& state = FComparer->State();
  TCompareSide a, b;
  if (FBitmap.Width() > 0)
    a.Picture = BitmapToImage(FBitmap);
  else
    a.Missing = QString("A has no picture %1").arg(state.A.Number);
  kiv::TKivDecoder& decoderB = FComparer->B();
  // B is copied upright or as stored, like A.
  if (state.B.HasPicture && (FStatus.ShowUpright ? decoderB.CopyToBitmapUpright(FBitmapB)
                                                 : decoderB.CopyToBitmap(FBitmapB)))
    b.Picture = BitmapToImage(FBitmapB);
  else
    b.Missing = QString("B has no picture %1").arg(state.B.Number);
  TCompareView view = FCompareView;
  // The box is in the picture as stored; a picture shown turned has it elsewhere.
  const bool stored =
      !FStatus.ShowUpright || (FStatus.Orientation.Rotation == 0 && !FStatus.Orientation.Mirrored);
  if (FFigures.Compared && !FFigures.Changed.Empty() && stored)
    view.Box = QRect(FFigures.Changed.Left, FFigures.Changed.Top, FFigures.Changed.Width,
                     FFigures.Changed.Height);
  FComposed = ComposeCompare(a, b, view);
  const bool wipe =
      FCompareView.Mode == TCompareMode::Wipe && FCompareView.Shown == TCompareShown::Both;
  if (wipe)
    Image1->setCursor(Qt::SplitHCursor);
  else
    Image1->unsetCursor();
  // A null composed picture leaves the cleared surface.
  if (FComposed.isNull()) return;
  QPainter painter(&Image1->Surface());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const std::vector<TComposedPart> parts = ComposedParts();
  for (const TComposedPart& part : parts) painter.drawImage(part.Target, FComposed, part.Source);
  if (wipe && !parts.empty()) {
    const QRect& target = parts.front().Target;
    // Maps the split column to the drawn size. Example: a 1440 wide composed picture drawn 720
    // wide puts column 360 at the target's left plus 180.
    const double column = SplitColumn(FCompareView.Split, FComposed.width());
    const int x = target.left() + int(std::lround(column * target.width() / FComposed.width()));
    painter.setPen(QPen(SplitLineColor, 1));
    painter.drawLine(x, target.top(), x, target.bottom());
  }
}

void TfrmDecoder::PictureAreaDragged(QPointF APosition) {
  // Only a wipe with both sides shown moves the split with the pointer.
  if (!FComparer || FCompareView.Mode != TCompareMode::Wipe ||
      FCompareView.Shown != TCompareShown::Both)
    return;
  const std::vector<TComposedPart> parts = ComposedParts();
  if (parts.empty()) return;
  TCompareView view = FCompareView;
  view.Split = SplitAt(APosition.x(), parts.front().Target);
  SetCompareView(view);
}

// Starts a background search from the current picture, over both files at the current offset.
void TfrmDecoder::FindDifference(bool AForward) {
  if (!FComparer || !FHasStatus) return;
  StopDifferenceScan(false);
  if (!FDifferenceScan) FDifferenceScan = std::make_unique<kiv::TKivDifferenceScan>();
  kiv::TScanRequest request;
  request.FileA = FComparer->FileA();
  request.FileB = FComparer->FileB();
  request.Offset = FComparer->Offset();
  request.From = FStatus.Number;
  request.Direction = AForward ? kiv::TScanDirection::Forward : kiv::TScanDirection::Backward;
  // On a thread of its own: the window stays responsive, and any step stops it.
  FDifferenceScan->Start(request);
  FFindingDifference = true;
  FScanForward = AForward;
  FNotice.clear();
  FScanTimer->start();
  UpdateState();
}

// ASay chooses between a "Search stopped" notice and a quiet update.
void TfrmDecoder::StopDifferenceScan(bool ASay) {
  if (!FFindingDifference) return;
  FFindingDifference = false;
  FScanTimer->stop();
  FDifferenceScan->Cancel();
  if (ASay)
    ShowMessage("Search stopped");
  else
    UpdateState();
}

// Called by the scan timer. It only refreshes the progress while the search runs, then takes its
// result once.
void TfrmDecoder::PollDifferenceScan() {
  if (!FFindingDifference) return;
  if (FDifferenceScan->Running()) {
    UpdateState();
    return;
  }
  FFindingDifference = false;
  FScanTimer->stop();
  const kiv::TScanResult result = FDifferenceScan->Wait();
  switch (result.Outcome) {
    case kiv::TScanOutcome::Found:
      GoToFrame(result.Number);
      // The "differ" message follows only when the jump landed on that picture; a failed jump
      // keeps its own message.
      if (FHasStatus && FStatus.Number == result.Number)
        ShowMessage(QString("The files differ at picture %1").arg(result.Number));
      break;
    case kiv::TScanOutcome::NoneFound:
      ShowMessage(FScanForward ? "No difference after this picture"
                               : "No difference before this picture");
      break;
    case kiv::TScanOutcome::Failed:
      AppendLine("***Search failed: " + result.Error);
      ShowMessage(QString::fromStdString("Cannot search: " + result.Error));
      break;
    case kiv::TScanOutcome::Cancelled:
    case kiv::TScanOutcome::Running:
      UpdateState();
      break;
  }
}

// ---- keys

void TfrmDecoder::RunCommand(TFrameCommand ACommand) {
  // A running search stops before the command runs; only CancelScan says so on the message line.
  if (StopsDifferenceScan(ACommand)) StopDifferenceScan(ACommand == TFrameCommand::CancelScan);
  switch (ACommand) {
    case TFrameCommand::None:
      break;
    case TFrameCommand::NextFrame:
      DecodeNext();
      break;
    case TFrameCommand::PreviousFrame:
      // Goes through the button handler, so the step runs under RunBusy as from the button.
      btnPreviousFrameClick();
      break;
    case TFrameCommand::NextKeyFrame:
      btnNextKFClick();
      break;
    case TFrameCommand::PreviousKeyFrame:
      btnPreviousKFClick();
      break;
    case TFrameCommand::FirstFrame:
      GoToFrame(0);
      break;
    case TFrameCommand::LastFrame:
      GoToLastFrame();
      break;
    case TFrameCommand::GoTo:
      ShowGoToBox();
      break;
    case TFrameCommand::Open:
      btnOpenClick();
      break;
    case TFrameCommand::Save:
      btnSaveClick();
      break;
    case TFrameCommand::CopyPicture:
      CopyPicture();
      break;
    case TFrameCommand::ToggleStreamTime:
      SetShowStreamTime(!FStatus.ShowStreamTime);
      break;
    case TFrameCommand::ToggleUpright:
      SetShowUpright(!FStatus.ShowUpright);
      break;
    case TFrameCommand::NextAnomaly:
      GoToAnomaly(true);
      break;
    case TFrameCommand::PreviousAnomaly:
      GoToAnomaly(false);
      break;
    case TFrameCommand::ToggleFrameStrip:
      SetShowFrameStrip(!FShowFrameStrip);
      break;
    case TFrameCommand::ToggleCompare:
      ToggleCompare();
      break;
    case TFrameCommand::NextCompareMode:
      // The message line names the new mode or side.
      SetCompareView(WithNextMode(FCompareView));
      ShowMessage(CompareViewTitle(FCompareView));
      break;
    case TFrameCommand::ToggleCompareSide:
      SetCompareView(WithOtherSideAlone(FCompareView));
      ShowMessage(CompareViewTitle(FCompareView));
      break;
    case TFrameCommand::OffsetDown:
    case TFrameCommand::OffsetUp:
      // The offset moves by one picture either way.
      if (FComparer)
        SetCompareOffset(FComparer->Offset() + (ACommand == TFrameCommand::OffsetUp ? 1 : -1));
      break;
    case TFrameCommand::NextDifference:
    case TFrameCommand::PreviousDifference:
      FindDifference(ACommand == TFrameCommand::NextDifference);
      break;
    case TFrameCommand::CancelScan:
      break;  // stopped above
  }
}

// Tells CommandForKey where the focus is, so typing widgets keep their keys and the log pane keeps
// its selection.
TKeyFocus TfrmDecoder::FocusKindOf(QWidget* AWidget) const {
  if (AWidget == mmoLog || mmoLog->isAncestorOf(AWidget))
    return mmoLog->textCursor().hasSelection() ? TKeyFocus::LogPaneSelection : TKeyFocus::LogPane;
  const auto* combo = qobject_cast<QComboBox*>(AWidget);
  const auto* text = qobject_cast<QTextEdit*>(AWidget);
  const auto* plain = qobject_cast<QPlainTextEdit*>(AWidget);
  if (qobject_cast<QLineEdit*>(AWidget) || qobject_cast<QAbstractSpinBox*>(AWidget) ||
      (combo && combo->isEditable()) || (text && !text->isReadOnly()) ||
      (plain && !plain->isReadOnly()))
    return TKeyFocus::TextField;
  return TKeyFocus::Other;
}

bool TfrmDecoder::eventFilter(QObject* AObject, QEvent* AEvent) {
  if (AEvent->type() != QEvent::KeyPress) return QWidget::eventFilter(AObject, AEvent);
  auto* widget = qobject_cast<QWidget*>(AObject);
  // This window's own widgets and the actual-size view, which steps as the window does; the
  // boxes it opens keep their keys.
  if (!widget ||
      (widget->window() != this && (!FActualSizeView || widget->window() != FActualSizeView.get())))
    return false;
  auto* key = static_cast<QKeyEvent*>(AEvent);
  const TKeyFocus focus = FocusKindOf(widget);
  // Tells CommandForKey whether compare keys apply, and whether a search is running.
  const TCompareKeys compare = !FComparer           ? TCompareKeys::Off
                               : FFindingDifference ? TCompareKeys::Scanning
                                                    : TCompareKeys::On;
  const TFrameCommand command = CommandForKey(key->key(), key->modifiers(), focus, compare);
  if (command == TFrameCommand::None) {
    // The log pane copies its selected text, then lets go of it: the next Ctrl+C copies the
    // picture again.
    if (focus == TKeyFocus::LogPaneSelection && key->matches(QKeySequence::Copy)) {
      mmoLog->copy();
      QTextCursor cursor = mmoLog->textCursor();
      cursor.clearSelection();
      mmoLog->setTextCursor(cursor);
      return true;
    }
    return false;
  }
  // A held key: the repeats sent while a step still ran are dropped, not queued up.
  if (FRepeatGate.Admit(key->isAutoRepeat(), key->timestamp())) {
    QElapsedTimer running;
    running.start();
    RunCommand(command);
    FRepeatGate.StepDone(key->timestamp(), running.elapsed());
  }
  return true;
}

}  // namespace framebrowser
