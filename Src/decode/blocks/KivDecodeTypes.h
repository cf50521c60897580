// Records of the decoder's exact navigation that programs see: a frame index entry and the
// progress of the index.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

namespace kiv {

// One packet of a video stream; times in the stream's time base.
struct TFrameIndexEntry {
  int64_t PTS = AV_NOPTS_VALUE;  // presentation time (derived when the container has none)
  int64_t DTS = AV_NOPTS_VALUE;
  int64_t Position = -1;  // byte position of the packet
  int32_t Size = 0;
  // The bytes of the picture shown: a VP9 packet may carry pictures that are never shown
  // before it (a superframe), which the decoder takes as packets of their own. 0: Size.
  int32_t PictureSize = 0;
  int64_t Duration = 0;
  bool IsKeyFrame = false;
  // The picture type as the decoder will report it, read by a parser of the codec.
  AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
  int32_t DecodeIndex = -1;  // place in decoding (file) order
  bool PTSDerived = false;   // the container gave no presentation time: derived from the order
  // Decoded but never shown (an edit list hides it, or the file ends inside it): it has no
  // picture number, but decoding may have to start at it.
  bool Hidden = false;
  // Added to PTS and DTS where the file's times jump (recordings joined end to end), so that
  // times increase through the file: the pictures are numbered in that order, and in
  // transport and program streams the decoder reports these times, as the ffmpeg tool does.
  int64_t TimeOffset = 0;
};

// How far the frame index of the open file has got.
struct TFrameIndexProgress {
  bool Building = false;  // an index is being built or was built for the open file
  bool Complete = false;  // every packet has been read (or the index failed)
  int64_t PacketsRead = 0;
};

}  // namespace kiv
