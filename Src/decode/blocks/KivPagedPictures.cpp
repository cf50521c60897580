#include "KivPagedPictures.h"

#include "KivAVCompat.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace kiv {

namespace {

// Plane starts and row lengths are kept to this alignment, the widest the codecs' vector code
// asks for.
constexpr size_t kPlaneAlign = 64;
// Bytes past each plane that decoders may read (as the library's own pools leave).
constexpr size_t kPlanePadding = 16 + kPlaneAlign;

size_t AlignUp(size_t AValue) { return (AValue + kPlaneAlign - 1) & ~(kPlaneAlign - 1); }

std::atomic<size_t> Mapped{0};

void Unmap(void* AOpaque, uint8_t* AData) {
  munmap(AData, reinterpret_cast<size_t>(AOpaque));
  --Mapped;
}

AVBufferRef* MapBuffer(void* /*AOpaque*/, size_t ASize) {
  void* pages = mmap(nullptr, ASize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  AVBufferRef* buffer = av::av_buffer_create(static_cast<uint8_t*>(pages), ASize, Unmap,
                                             reinterpret_cast<void*>(ASize), 0);
  if (!buffer) {
    munmap(pages, ASize);
    return nullptr;
  }
  ++Mapped;
  return buffer;
}

// Where each plane of a picture lies in one buffer.
struct TLayout {
  int LineSize[4] = {};
  size_t Offset[4] = {};
  int Planes = 0;
  size_t Size = 0;
};

// The layout the codec needs for AFrame: its dimensions widened as the codec asks, rows
// aligned for each plane as the codec asks. False when the format cannot be laid out.
bool LayoutFor(AVCodecContext* AContext, const AVFrame* AFrame, TLayout& ALayout) {
  const AVPixelFormat format = AVPixelFormat(AFrame->format);
  int width = AFrame->width, height = AFrame->height;
  int rowAlign[AV_NUM_DATA_POINTERS] = {};
  av::avcodec_align_dimensions2(AContext, &width, &height, rowAlign);
  // Widen until every plane's row is aligned as the codec asks (the library's own pools do
  // the same).
  for (int tries = 0;; ++tries) {
    if (tries > 16 || av::av_image_fill_linesizes(ALayout.LineSize, format, width) < 0)
      return false;
    bool aligned = true;
    for (int i = 0; i < 4; ++i)
      if (ALayout.LineSize[i] % std::max(rowAlign[i], 1) != 0) aligned = false;
    if (aligned) break;
    width += width & ~(width - 1);
  }
  ptrdiff_t lineSizes[4];
  for (int i = 0; i < 4; ++i) lineSizes[i] = ALayout.LineSize[i];
  size_t planeSizes[4] = {};
  if (av::av_image_fill_plane_sizes(planeSizes, format, height, lineSizes) < 0) return false;
  size_t offset = 0;
  for (int i = 0; i < 4 && planeSizes[i]; ++i) {
    ALayout.Offset[i] = offset;
    offset = AlignUp(offset + planeSizes[i] + kPlanePadding);
    ALayout.Planes = i + 1;
  }
  ALayout.Size = offset;
  return ALayout.Planes > 0;
}

// Formats whose planes are pixels the layout above describes whole.
bool PlainPixels(AVPixelFormat AFormat) {
  const AVPixFmtDescriptor* desc = av::av_pix_fmt_desc_get(AFormat);
  return desc && !(desc->flags &
                   (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM));
}

}  // namespace

size_t PagedPictureBuffersMapped() { return Mapped.load(); }

// The buffers of one decoder, all of one size while the pictures' shape stays.
class TPagedPicturePool {
 public:
  ~TPagedPicturePool() { av::av_buffer_pool_uninit(&FPool); }

  static int GetBuffer(AVCodecContext* AContext, AVFrame* AFrame, int AFlags) {
    auto* self = static_cast<TPagedPicturePool*>(AContext->opaque);
    if (!self || AFrame->hw_frames_ctx || !PlainPixels(AVPixelFormat(AFrame->format)))
      return av::avcodec_default_get_buffer2(AContext, AFrame, AFlags);
    TLayout layout;
    if (!LayoutFor(AContext, AFrame, layout))
      return av::avcodec_default_get_buffer2(AContext, AFrame, AFlags);
    AVBufferRef* buffer = self->Take(layout.Size);
    if (!buffer) return AVERROR(ENOMEM);
    AFrame->buf[0] = buffer;
    for (int i = 0; i < layout.Planes; ++i) {
      AFrame->data[i] = buffer->data + layout.Offset[i];
      AFrame->linesize[i] = layout.LineSize[i];
    }
    AFrame->extended_data = AFrame->data;
    return 0;
  }

 private:
  // A buffer of ASize bytes; the pool is made anew when the size changes (the old one lives
  // on until its last buffer is freed). A decoder's frame threads may ask at the same time.
  AVBufferRef* Take(size_t ASize) {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FPool || FSize != ASize) {
      av::av_buffer_pool_uninit(&FPool);
      FPool = av::av_buffer_pool_init2(ASize, nullptr, MapBuffer, nullptr);
      FSize = ASize;
      if (!FPool) return nullptr;
    }
    return av::av_buffer_pool_get(FPool);
  }

  std::mutex FLock;
  AVBufferPool* FPool = nullptr;  // guarded by FLock
  size_t FSize = 0;               // guarded by FLock
};

TPagedPictures::TPagedPictures() = default;
TPagedPictures::~TPagedPictures() = default;

void TPagedPictures::Serve(AVCodecContext* AContext) {
  FPool.reset();
  if (!AContext->codec || AContext->codec_type != AVMEDIA_TYPE_VIDEO ||
      !(AContext->codec->capabilities & AV_CODEC_CAP_DR1))
    return;
  FPool = std::make_unique<TPagedPicturePool>();
  AContext->opaque = FPool.get();
  AContext->get_buffer2 = &TPagedPicturePool::GetBuffer;
  // The pool is guarded by its lock: the decoder's threads may call it themselves.
  MarkCallbacksThreadSafe(AContext);
}

void TPagedPictures::Release() { FPool.reset(); }

}  // namespace kiv
