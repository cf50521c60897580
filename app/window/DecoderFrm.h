// The Frame Browser's main window: opens a media file, writes its report into the log pane,
// shows the current picture fitted into the picture area and steps, seeks and saves.
#pragma once

#include <QDialog>
#include <QImage>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "AnchorLayout.h"
#include "CompareComposer.h"
#include "FrameKeys.h"
#include "FrameStatus.h"
#include "FrameStripView.h"
#include "GoToTarget.h"
#include "KivBitmap.h"
#include "KivComparer.h"
#include "KivDecode.h"
#include "KivDifferenceScan.h"
#include "KivLog.h"
#include "PictureArea.h"
#include "PictureSaving.h"

class QAction;
class QComboBox;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace framebrowser {

class TActualSizeView;

class TfrmDecoder : public QWidget {
  Q_OBJECT
 public:
  // The status line below the slider adds this much to the designed client area.
  static constexpr int StatusLineHeight = 20;
  // The analysis strip between the slider and the status line takes this much while shown.
  static constexpr int StripHeight = 40;

  explicit TfrmDecoder(QWidget* AParent = nullptr);
  ~TfrmDecoder() override;

  // What Open does once a file is chosen: loads the media libraries when needed, closes the
  // previous file, opens AFileName and shows its report and first picture. The command line
  // and dropped files come in here too. False when the libraries or the file do not load.
  bool OpenMediaFile(const QString& AFileName);
  // What Save does once a name is chosen: the format of the name's extension (.png, .bmp,
  // .jpg, .jpeg), or of AFilterFormat for a name without one, at the display aspect when that
  // is chosen. False, after a line in the log pane and on the message line, when nothing is
  // held, the extension is another or the file cannot be written.
  bool SavePicture(const QString& AFileName, TPictureFormat AFilterFormat = TPictureFormat::None);
  // Opens the actual-size view of the current picture (or brings it up when open) centred on
  // picture point AX, AY; null when no picture is held. It fits the screen, scrolls and
  // zooms, and follows the picture on show while it is open.
  TActualSizeView* ShowActualSizeView(double AX, double AY);
  TActualSizeView* ActualSizeView() const { return FActualSizeView.get(); }
  // Goes to a time (hh:mm:ss.mmm) or a picture number, as typed into the go-to box. False
  // when the text is neither (the status line says so) or going there failed.
  bool GoTo(const QString& AText);
  // What a window-wide key does; the keys are in FrameKeys.h.
  void RunCommand(TFrameCommand ACommand);
  // Empties the log pane (its context menu offers this).
  void ClearLog();
  // Sets the save dialog up as Save shows it: in the opened file's folder, with the name of
  // the opened file and the picture number.
  void PrepareSaveDialog();
  // The go-to box as Ctrl+G shows it, prefilled with the picture on show.
  std::unique_ptr<QDialog> CreateGoToBox();
  // Whether pictures are saved and copied at their display aspect, and whether the status
  // line tells the stream's own time; both are kept between runs.
  void SetSaveDisplayAspect(bool AOn);
  void SetShowStreamTime(bool AOn);
  // Turned pictures shown (saved, copied) upright, or as stored; the choice is kept.
  void SetShowUpright(bool AOn);
  // The analysis strip shown under the slider, or hidden with the panes taking its room; the
  // choice is kept.
  void SetShowFrameStrip(bool AOn);
  bool ShowsFrameStrip() const { return FShowFrameStrip; }

  // The compare view: the open file is A, AFileB is B, locked by picture number at an offset;
  // the window's decoder stays A and B follows each of its moves. False, with the reason on
  // the message line, when no picture is shown or B does not open (the window then shows A
  // alone).
  bool CompareWith(const QString& AFileB);
  // Back to A alone, where it stands.
  void LeaveCompare();
  bool Comparing() const { return FComparer != nullptr; }
  kiv::TKivComparer* Comparer() const { return FComparer.get(); }
  const TCompareView& CompareView() const { return FCompareView; }
  void SetCompareView(const TCompareView& AView);
  // Sets B's offset (B's number less A's); false, with the reason on the message line, when
  // B cannot get there.
  bool SetCompareOffset(int64_t AOffset);
  // The picture the compare view shows, at the pictures' own size (what Save and Copy take).
  const QImage& ComposedPicture() const { return FComposed; }
  // Starts the search for the next (previous) picture where the files differ, in the
  // background; the window goes there once found.
  void FindDifference(bool AForward);
  bool FindingDifference() const { return FFindingDifference; }
  // Where "Compare with..." asks for B: the file dialog, unless tests hand in a chooser of
  // their own. An empty name chooses nothing.
  void SetCompareFileChooser(std::function<QString()> AChooser);

  // The widgets, by their names in the window's design.
  QPushButton* btnOpen;
  QPushButton* btnSave;
  QPushButton* btnNextFrame;
  QPushButton* btnPreviousFrame;
  QPushButton* btnNextKF;
  QPushButton* btnPreviousKF;
  QPushButton* btnWebSite;
  QPushButton* btnExit;
  QComboBox* cboLogLevel;
  QLabel* lblPTS;
  // The status line: which picture is on show, and beside it the message line: what the
  // window is doing or what became of the last command.
  QLabel* lblFrameStatus;
  QLabel* lblState;
  QPlainTextEdit* mmoLog;
  TPictureArea* Image1;
  TTrackBar* TrackBar1;
  TFrameStripView* FrameStrip1;
  QFileDialog* OpenDialog1;
  QFileDialog* SavePictureDialog1;
  // The picture area's context menu: the two choices above.
  QAction* actSaveDisplayAspect;
  QAction* actShowStreamTime;
  QAction* actShowUpright;
  QAction* actShowFrameStrip;
  // "Compare with...", or "Leave the compare view" while comparing.
  QAction* actCompare;

  kiv::TKivDecoder& KivDecoder() { return *FKivDecoder; }
  kiv::TKivLogger& KivLogger() { return *FKivLogger; }
  const kiv::TBitmap& Bitmap() const { return FBitmap; }
  int64_t Duration() const { return FDuration; }
  int Frames() const { return FFrames; }
  int64_t CurrentPTS() const { return FCurrentPTS; }
  int LastPosition() const { return FLastPosition; }
  // The lines of the log pane.
  QStringList LogLines() const;

 private slots:
  void btnOpenClick();
  void btnSaveClick();
  void btnNextFrameClick();
  void btnPreviousFrameClick();
  void btnNextKFClick();
  void btnPreviousKFClick();
  void btnWebSiteClick();
  void btnExitClick();
  void cboLogLevelChange(int AIndex);
  void TrackBar1Change(int APosition);
  void Image1Click(QPointF APosition);

 protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;

 private:
  void FormCreate();
  // The window's caption without a file.
  std::string Caption() const;
  void FormResize();
  void FormDestroy();
  void KivLoggerLog(kiv::TComponent* Sender, int32_t AThreadID, kiv::TLogLevel ALogLevel,
                    const std::string& ALogMsg);

  void ResetView();
  void UpdateTrackBar();
  void ShowFrame();
  // Draws the held picture, upright or as stored, in the picture area and the zoomed view.
  void DrawPicture();
  void SeekTo(int64_t APTS);
  void DecodeNext();
  void DecodePrevious();
  // ShowFrame after a successful decoding call, the failure line after a failed one.
  void ShowDecoded(bool ADecoded);
  // The failure line of a decoding call, and its message on the message line.
  void DecodeFailed();
  // Says AText on the message line until the next picture or command.
  void ShowMessage(const QString& AText);
  // The current picture as saved and copied: at the display aspect when that is chosen.
  QImage PictureForOutput() const;
  // Hands the picture on show to the actual-size view when it is open.
  void UpdateActualSizeView();
  // Keeps the window inside the screen's available area.
  void FitIntoScreen();
  void DrawFitted(QImage& ASurface, const kiv::TBitmap& ABitmap);
  // Moves the slider to the picture time APTS without acting on the move.
  void MoveSliderTo(int64_t APTS);
  // Runs AWork with the busy cursor and "Working..." on the status line.
  void RunBusy(const std::function<void()>& AWork);
  // Exact picture number ANumber, by the frame index.
  void GoToFrame(int64_t ANumber);
  void GoToLastFrame();
  void ShowGoToBox();
  TGoToRange GoToRange() const;
  void CopyPicture();
  TKeyFocus FocusKindOf(QWidget* AWidget) const;

  // The status line: the picture on show, and the state (busy, end of stream, indexing).
  void UpdateFrameStatus();
  void UpdateState();
  // Takes the exact picture count once the frame index is complete; polled by FIndexTimer.
  void PollFrameIndex();
  // Hands the strip the pictures the index has numbered since the last time, analysed with
  // those before; nothing once the index is complete and taken in whole.
  void UpdateFrameStrip();
  // Goes to the next / previous picture with an anomaly, or says there is none.
  void GoToAnomaly(bool AForward);

  // The compare view: Ctrl+K asks for B (or leaves), B follows A after each move, the pair is
  // composed and drawn, the search for a differing picture is polled and stopped.
  void ToggleCompare();
  void FollowA();
  void DrawComparison();
  // The picture area's surface drawn anew: the comparison or the picture alone.
  void DrawSurface();
  // The places of the composed picture's parts in the picture area.
  std::vector<TComposedPart> ComposedParts() const;
  void PictureAreaDragged(QPointF APosition);
  void PollDifferenceScan();
  // Stops a search in progress; ASay puts that on the message line.
  void StopDifferenceScan(bool ASay);
  void UpdateCompareAction();
  // Places the widgets for the window's size, with or without the strip.
  void ApplyLayout();

  bool LoadLibraries();
  void AppendLine(const std::string& ALine);
  void AppendFailure(const char* APrefix);
  void ClearSurface();
  TAnchorLayout FLayout;
  // The status line, which stays at the bottom whether the strip is shown or not.
  TAnchorLayout FStatusLayout;

  // Owns the decoder and the logger, as the window owns its components.
  kiv::TComponent FComponents{nullptr};
  kiv::TKivDecoder* FKivDecoder;
  kiv::TKivLogger* FKivLogger;

  kiv::TBitmap FBitmap;
  int64_t FDuration = 0;
  int FFrames = 0;
  bool FChanging = false;
  int64_t FCurrentPTS = 0;
  int FLastPosition = 0;

  bool FCreated = false;
  QString FOpenedFileName;

  int FEstimatedFrames = 0;      // the estimate FFrames started from
  bool FExactFrames = false;     // FFrames holds the exact count
  AVRational FPictureSAR{0, 1};  // sample aspect ratio of the picture on show, as shown
  AVRational FStoredSAR{0, 1};   // the same of the picture as stored
  TFrameStatus FStatus;
  bool FHasStatus = false;  // a picture has been shown since the last reset
  uint64_t FPicturesShown = 0;
  bool FBusy = false;
  bool FEndOfStream = false;
  QString FNotice;  // a one-off message of the last command
  QTimer* FIndexTimer;
  TRepeatGate FRepeatGate;
  std::unique_ptr<TActualSizeView> FActualSizeView;
  bool FSaveDisplayAspect = false;
  bool FShowFrameStrip = true;
  // The index entries the strip has taken so far, and whether they are all there are.
  std::vector<kiv::TFrameIndexEntry> FStripEntries;
  bool FStripComplete = false;

  // The compare view, while on: B beside the window's decoder as A.
  std::unique_ptr<kiv::TKivComparer> FComparer;
  TCompareView FCompareView;
  kiv::TBitmap FBitmapB;
  kiv::TPairFigures FFigures;
  QImage FComposed;
  std::function<QString()> FCompareFileChooser;
  QFileDialog* CompareDialog1;
  // The search for a differing picture, its poll and its direction.
  std::unique_ptr<kiv::TKivDifferenceScan> FDifferenceScan;
  QTimer* FScanTimer;
  bool FFindingDifference = false;
  bool FScanForward = true;
};

}  // namespace framebrowser
