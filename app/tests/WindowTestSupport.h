// What the window tests share: waiting for the window's events, the picture a second decoder
// shows for a picture number, to compare the window's picture with, what the X server shows of
// a widget, and answering the modal boxes the window opens.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>

#include "DecoderFrm.h"
#include "KivDecode.h"
#include "KivStrings.h"
#include "PictureFiles.h"
#include "TestSupport.h"

namespace framebrowser::test {

// Runs the event loop until ADone holds (or a minute has passed); whether it holds.
inline bool WaitUntil(const std::function<bool()>& ADone) {
  QElapsedTimer waited;
  waited.start();
  while (!ADone() && waited.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return ADone();
}

// Waits until the window counts the pictures exactly (its frame index is complete).
inline bool WaitForExactCount(TfrmDecoder& AWindow) {
  // The estimate may equal the count: the window has taken the count once its status line
  // no longer says "~".
  return WaitUntil([&] {
    const int64_t count = AWindow.KivDecoder().FrameCount();
    return count >= 0 && AWindow.Frames() == count &&
           !AWindow.lblFrameStatus->text().contains(" of ~");
  });
}

// Picture ANumber of a media file as a second decoder, going there by number, shows it.
inline QImage ReferencePicture(const std::string& AFile, int64_t ANumber) {
  kiv::TKivDecoder decoder;
  if (!decoder.LoadAVLib(kiv::ExeFilePath() + "LibAV") ||
      !decoder.LoadFile(kivtest::MediaFile(AFile)) || !decoder.DecodeFrame(ANumber))
    return {};
  kiv::TBitmap bitmap;
  if (!decoder.CopyToBitmap(bitmap)) return {};
  return BitmapToImage(bitmap).convertToFormat(QImage::Format_RGB32);
}

inline QImage Shown(const TfrmDecoder& AWindow) {
  return BitmapToImage(AWindow.Bitmap()).convertToFormat(QImage::Format_RGB32);
}

// What the X server shows of a widget.
inline QImage OnScreen(QWidget* AWidget) {
  QCoreApplication::processEvents();
  const QPoint at = AWidget->mapTo(AWidget->window(), QPoint());
  return AWidget->screen()
      ->grabWindow(AWidget->window()->winId(), at.x(), at.y(), AWidget->width(), AWidget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Runs AWork on the modal box that the next statement opens, once it is up.
inline void OnModalBox(QObject* AContext, std::function<void(QWidget*)> AWork) {
  QTimer::singleShot(0, AContext, [AContext, AWork] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) return OnModalBox(AContext, AWork);
    AWork(box);
  });
}

// Enter on a file dialog's name field (or on its completion list, where one shows), again as
// a person would should the dialog still show: under a window manager Qt's dialog may take the
// first Enter, and empty the field, while it reads the folder. AName is typed again then.
inline void PressEnterInFileDialog(QWidget* ABox, QLineEdit* AField, const QString& AName) {
  for (int i = 0; i < 5 && ABox->isVisible(); ++i) {
    if (AField->text().isEmpty()) QTest::keyClicks(AField, AName);
    QWidget* popup = QApplication::activePopupWidget();
    QTest::keyClick(popup ? popup : AField, Qt::Key_Return);
    QTest::qWait(200);
  }
}

// Should a list or a dialog stay, the test fails rather than waits for ever.
inline void CloseWhatStaysAfterAWhile(QObject* AContext) {
  QTimer::singleShot(15000, AContext, [] {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
}

// Answers the save dialog that the next statement opens: types AFile into its name field and
// presses Enter, as a person does. ASuggested receives the name the dialog offered, ATyped
// whether a dialog with a name field came up.
inline void TypeIntoNextSaveDialog(QObject* AContext, const QString& AFile, QString& ASuggested,
                                   bool& ATyped) {
  ATyped = false;
  OnModalBox(AContext, [&ASuggested, &ATyped, AFile](QWidget* ABox) {
    auto* field = ABox->findChild<QLineEdit*>("fileNameEdit");
    if (!field) {
      ABox->close();
      return;
    }
    ASuggested = field->text();
    field->selectAll();
    QTest::keyClicks(field, AFile);
    QTest::qWait(200);
    PressEnterInFileDialog(ABox, field, AFile);
    ATyped = true;
  });
  CloseWhatStaysAfterAWhile(AContext);
}

}  // namespace framebrowser::test
