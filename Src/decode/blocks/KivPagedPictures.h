// Picture buffers for a video decoder taken straight from the system's pages (mmap) instead of
// the C library's heap, and given back to the system when the decoder and its last picture
// are gone.
//
// The heap keeps freed memory of a thread's arena for the next allocation, and raises its
// threshold for that with every large block freed: after a file is closed, the picture
// buffers of the decoder's threads would stay resident. Paged buffers leave nothing behind.
#pragma once

#include <cstddef>
#include <memory>

#include "KivAVPtr.h"

namespace kiv {

class TPagedPicturePool;

// The paged picture buffers mapped in the process now: in a pool or held by a picture.
size_t PagedPictureBuffersMapped();

// Owns the pool one codec context takes its pictures from. Release it (or destroy it) only
// after that context is freed; the buffers of pictures still held elsewhere are given back
// when those pictures are freed.
class TPagedPictures {
 public:
  TPagedPictures();
  ~TPagedPictures();
  TPagedPictures(const TPagedPictures&) = delete;
  TPagedPictures& operator=(const TPagedPictures&) = delete;

  // Has AContext (not yet opened) take its pictures from a new pool, where its codec lets the
  // caller give the buffers; other codecs, hardware frames and paletted formats keep the
  // library's own buffers.
  void Serve(AVCodecContext* AContext);
  // Gives the idle buffers back to the system.
  void Release();

 private:
  std::unique_ptr<TPagedPicturePool> FPool;
};

}  // namespace kiv
