#include "KivPictureCopies.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace kiv {

namespace {

// The buffers of dropped copies kept for the next copies of their size: enough for a run of
// steps that keeps one picture and drops another each time.
constexpr size_t kSpareCopies = 2;

struct TSpare {
  void* Pages;
  size_t Size;
};

// Copies may be dropped while the program ends, after the library's statics are gone: the
// spares outlive them.
struct TSpares {
  std::mutex Mutex;
  std::vector<TSpare> Buffers;  // guarded by Mutex
};
TSpares& Spares() {
  static TSpares* spares = new TSpares;
  return *spares;
}

void* TakeSpare(size_t ASize) {
  TSpares& spares = Spares();
  std::lock_guard<std::mutex> lock(spares.Mutex);
  for (auto at = spares.Buffers.begin(); at != spares.Buffers.end(); ++at)
    if (at->Size == ASize) {
      void* pages = at->Pages;
      spares.Buffers.erase(at);
      return pages;
    }
  return nullptr;
}

void GiveBack(void* AOpaque, uint8_t* AData) {
  const size_t size = reinterpret_cast<size_t>(AOpaque);
  {
    TSpares& spares = Spares();
    std::lock_guard<std::mutex> lock(spares.Mutex);
    if (spares.Buffers.size() < kSpareCopies) {
      spares.Buffers.push_back({AData, size});
      return;
    }
  }
  munmap(AData, size);
}

}  // namespace

TFramePtr CopyOfFrame(const AVFrame* AFrame, int AAlign) {
  TFramePtr copy(av::av_frame_alloc());
  if (!copy) return nullptr;
  const AVPixelFormat format = AVPixelFormat(AFrame->format);
  const int size = av::av_image_get_buffer_size(format, AFrame->width, AFrame->height, AAlign);
  if (size <= 0) return nullptr;
  const size_t mapped = size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE;
  void* pages = TakeSpare(mapped);
  if (!pages) {
    pages = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED) return nullptr;
  }
  copy->buf[0] = av::av_buffer_create(static_cast<uint8_t*>(pages), size, GiveBack,
                                      reinterpret_cast<void*>(mapped), 0);
  if (!copy->buf[0]) {
    GiveBack(reinterpret_cast<void*>(mapped), static_cast<uint8_t*>(pages));
    return nullptr;
  }
  // A buffer used again may have held a picture laid out otherwise.
  std::memset(static_cast<uint8_t*>(pages) + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  copy->format = AFrame->format;
  copy->width = AFrame->width;
  copy->height = AFrame->height;
  if (av::av_image_fill_arrays(copy->data, copy->linesize, copy->buf[0]->data, format,
                               AFrame->width, AFrame->height, AAlign) < 0 ||
      av::av_frame_copy(copy.get(), AFrame) < 0 || av::av_frame_copy_props(copy.get(), AFrame) < 0)
    return nullptr;
  return copy;
}

void ReleaseSpareCopies() {
  std::vector<TSpare> released;
  {
    TSpares& spares = Spares();
    std::lock_guard<std::mutex> lock(spares.Mutex);
    released.swap(spares.Buffers);
  }
  for (const TSpare& spare : released) munmap(spare.Pages, spare.Size);
}

}  // namespace kiv
