/*
 * Converts the program's bitmaps to QImage and writes pictures as BMP, JPEG or PNG files. Each
 * writer returns false on failure and puts a message naming the file into AError. BitmapToImage
 * copies whole rows into a QImage whose format matches the bitmap's byte layout, so pixels need no
 * per-pixel conversion beyond forcing opacity. JPEG goes through libjpeg directly, with a setjmp
 * error manager turning its fatal errors into a returned message. PNG goes through QFile and Qt's
 * encoder. DisplayAspectImage stretches a picture whose samples are not square.
 */
#include "PictureFiles.h"

#include <QFile>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "FrameLogic.h"

extern "C" {
#include <jpeglib.h>
}

namespace framebrowser {

namespace {

// The chosen format must lay out bytes the way the bitmap stores them, because BitmapToImage
// copies rows with memcpy and does no per-pixel translation.
QImage::Format ImageFormatOf(kiv::TPixelFormat AFormat) {
  switch (AFormat) {
    case kiv::pf8bit:
      return QImage::Format_Indexed8;
    case kiv::pf15bit:
      return QImage::Format_RGB555;
    case kiv::pf16bit:
      return QImage::Format_RGB16;
    case kiv::pf24bit:
      return QImage::Format_BGR888;
    default:  // pf32bit and pfDevice: bytes B, G, R, A, i.e. 0xAARRGGBB words
      return QImage::Format_RGB32;
  }
}

}  // namespace

QImage BitmapToImage(const kiv::TBitmap& ABitmap) {
  // An empty bitmap gives a null QImage, which both save functions below reject with "no picture
  // to save".
  if (ABitmap.Width() <= 0 || ABitmap.Height() <= 0) return {};
  const QImage::Format format = ImageFormatOf(ABitmap.PixelFormat());
  QImage image(ABitmap.Width(), ABitmap.Height(), format);
  // Each row copies RowBytes bytes, so this relies on every QImage line holding at least that many
  // bytes for the chosen format and width.
  const size_t rowBytes = size_t(ABitmap.RowBytes());
  for (int row = 0; row < ABitmap.Height(); ++row) {
    uchar* line = image.scanLine(row);
    std::memcpy(line, ABitmap.ScanLine(row), rowBytes);
    // Format_RGB32 wants its fourth byte opaque; the converter may leave it 0.
    if (format == QImage::Format_RGB32)
      for (size_t i = 3; i < rowBytes; i += 4) line[i] = 0xFF;
  }
  // An indexed image shows nothing meaningful without its color table. qRgb makes every palette
  // entry fully opaque.
  if (format == QImage::Format_Indexed8) {
    QList<QRgb> table;
    for (const kiv::TRGBQuad& q : ABitmap.Palette()) table.push_back(qRgb(q.Red, q.Green, q.Blue));
    image.setColorTable(table);
  }
  return image;
}

bool SaveBitmapAsBMP(const kiv::TBitmap& ABitmap, const std::string& AFileName,
                     std::string& AError) {
  const std::vector<uint8_t> header = kiv::BMPFileHeader(ABitmap);
  std::ofstream out(AFileName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  out.write(reinterpret_cast<const char*>(ABitmap.Bits()), std::streamsize(ABitmap.ImageSize()));
  out.close();
  // The check follows close so that errors from the final flush count too. If opening failed, the
  // stream's failed state makes both writes do nothing, and this check still reports it.
  if (!out) {
    AError = "cannot write " + AFileName + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// the setjmp in WriteJPEG with the message saved.
struct TJPEGErrorManager {
  jpeg_error_mgr Public;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void JPEGErrorExit(j_common_ptr AInfo) {
  // The cast is valid because Public is the first member of TJPEGErrorManager, so libjpeg's err
  // pointer also addresses the whole manager.
  auto* manager = reinterpret_cast<TJPEGErrorManager*>(AInfo->err);
  (*AInfo->err->format_message)(AInfo, manager->Message);
  std::longjmp(manager->Jump, 1);
}

// Plain C data only between setjmp and longjmp: no destructor may be skipped.
bool WriteJPEG(std::FILE* AFile, const uchar* ABits, int AStride, int AWidth, int AHeight,
               int AQuality, char* AMessage) {
  jpeg_compress_struct info;
  TJPEGErrorManager errors;
  info.err = jpeg_std_error(&errors.Public);
  errors.Public.error_exit = JPEGErrorExit;
  errors.Message[0] = 0;
  // setjmp returns nonzero only when JPEGErrorExit jumps back here after a fatal libjpeg error.
  if (setjmp(errors.Jump)) {
    // Destroying frees libjpeg's memory even when the failure came halfway through compression.
    jpeg_destroy_compress(&info);
    std::snprintf(AMessage, JMSG_LENGTH_MAX, "%s", errors.Message);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, AFile);
  info.image_width = JDIMENSION(AWidth);
  info.image_height = JDIMENSION(AHeight);
  // Three interleaved RGB components per pixel, matching the Format_RGB888 image that
  // SaveImageAsJPEG passes in.
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, AQuality, TRUE);  // baseline: quantisation tables of 8-bit values
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // Rows advance by AStride, not width * 3, because a QImage line may carry padding beyond its
    // pixels.
    JSAMPROW row = const_cast<JSAMPROW>(ABits + size_t(info.next_scanline) * size_t(AStride));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

struct TFileCloser {
  void operator()(std::FILE* AFile) const { std::fclose(AFile); }
};

}  // namespace

bool SaveImageAsJPEG(const QImage& AImage, const std::string& AFileName, int AQuality,
                     std::string& AError) {
  if (AImage.isNull()) {
    AError = "no picture to save";
    return false;
  }
  const QImage rgb = AImage.convertToFormat(QImage::Format_RGB888);
  // The unique_ptr closes the file on every early return.
  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(AFileName.c_str(), "wb"));
  if (!file) {
    AError = "cannot write " + AFileName + ": " + std::strerror(errno);
    return false;
  }
  char message[JMSG_LENGTH_MAX] = {};
  if (!WriteJPEG(file.get(), rgb.constBits(), int(rgb.bytesPerLine()), rgb.width(), rgb.height(),
                 AQuality, message)) {
    AError = "cannot write " + AFileName + ": " + message;
    return false;
  }
  // release hands the FILE back so it is closed once. The result is checked because buffered bytes
  // may fail to reach the disk only at close.
  if (std::fclose(file.release()) != 0) {
    AError = "cannot write " + AFileName + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool SaveImageAsPNG(const QImage& AImage, const std::string& AFileName, std::string& AError) {
  if (AImage.isNull()) {
    AError = "no picture to save";
    return false;
  }
  QFile file(QString::fromStdString(AFileName));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    AError = "cannot write " + AFileName + ": " + file.errorString().toStdString();
    return false;
  }
  // RGB without alpha: the picture is opaque, and so its file is too.
  const QImage rgb = AImage.convertToFormat(QImage::Format_RGB888);
  // On failure the partly written file is closed and removed, so no broken PNG is left under the
  // requested name.
  if (!rgb.save(&file, "PNG") || !file.flush()) {
    AError = "cannot write " + AFileName + ": " + file.errorString().toStdString();
    file.close();
    file.remove();
    return false;
  }
  return true;
}

QImage DisplayAspectImage(const QImage& AImage, int ASarNum, int ASarDen) {
  // Square samples or a ratio with a non-positive part return the picture unchanged.
  if (AImage.isNull() || ASarNum <= 0 || ASarDen <= 0 || ASarNum == ASarDen) return AImage;
  const kiv::TRect bounds = DisplayBounds(AImage.width(), AImage.height(), {ASarNum, ASarDen});
  // The image is converted to RGB32 before smooth scaling to the width and height of the display
  // bounds.
  return AImage.convertToFormat(QImage::Format_RGB32)
      .scaled(bounds.Right - bounds.Left, bounds.Bottom - bounds.Top, Qt::IgnoreAspectRatio,
              Qt::SmoothTransformation);
}

}  // namespace framebrowser
