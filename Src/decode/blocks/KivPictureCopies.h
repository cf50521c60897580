// Pictures copied out of a decoder's frames into buffers of their own. A decoder's frames
// belong to its buffer pool: holding them makes it allocate afresh for every picture, and
// they may not outlive the decoder's thread. A copy is one memory copy, in pages mapped for
// it alone, so that the memory of dropped pictures goes back to the system; the buffers of
// the last few dropped copies are used again, so that a steady run of copies maps no pages.
#pragma once

#include "AVUtilStubs.h"
#include "KivAVPtr.h"

namespace kiv {

// A copy of AFrame's picture and properties, rows aligned to AAlign bytes and followed by the
// libraries' input padding, zeroed (swscale reads the last row a vector at a time). Null when
// out of memory.
TFramePtr CopyOfFrame(const AVFrame* AFrame, int AAlign);

// Gives the buffers kept for use again back to the system (when a file is closed).
void ReleaseSpareCopies();

}  // namespace kiv
