// The texts of the window's status line and caption: which picture is on show (its number and
// the picture count, its type, whether it is a key frame, its time to the stream's own
// precision, how it is turned) and which file is open. Free of widgets so that tests can call
// them.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

#include "KivOrientation.h"
#include "KivPlaneCompare.h"

namespace framebrowser {

// What the status line says about the picture on show.
struct TFrameStatus {
  int64_t Number = -1;   // from 0 in presentation order; -1 when not known
  int64_t Count = -1;    // the exact number of pictures; -1 until known
  int64_t Estimate = 0;  // the estimate from duration and frame rate; 0 when there is none
  AVPictureType PictureType = AV_PICTURE_TYPE_NONE;
  bool IsKeyFrame = false;
  int64_t PTS = AV_NOPTS_VALUE;          // microseconds from the stream's start
  AVRational TimeBase{0, 1};             // the stream's, for the precision of the time
  int64_t OriginalPTS = AV_NOPTS_VALUE;  // the time as the stream stores it, in TimeBase
  bool ShowStreamTime = false;           // the status line also tells OriginalPTS
  kiv::TOrientation Orientation;         // how the picture is turned to be seen upright
  bool ShowUpright = true;               // the picture is shown turned upright
};

// "Frame 2 of 50" with the exact count, "Frame 2 of ~50" with the estimate, "Frame 2" with
// neither; "?" stands for an unknown number.
std::string FrameCountText(int64_t ANumber, int64_t ACount, int64_t AEstimate);

// Decimals a time in ATimeBase needs to tell its ticks apart: 5 for 1/12800 or 1/90000, 3 for
// 1/1000, 2 for 1/25 or 1001/30000; 0 to 9.
int TimeBaseDecimals(AVRational ATimeBase);

// "hh:mm:ss.fffff" of a time in microseconds, told in whole ticks of ATimeBase (the nearest
// tick: the microseconds were rounded from ticks) with TimeBaseDecimals decimals, truncated
// toward zero, "-" in front of a negative time; empty for a missing time or an unusable time
// base.
std::string StreamTimeText(int64_t APTS, AVRational ATimeBase);

// "pts_time 1.466667": a time as the stream stores it (ATicks of ATimeBase) in seconds with
// six decimals, as the ffmpeg tools print it; empty for a missing time or time base.
std::string PtsTimeText(int64_t ATicks, AVRational ATimeBase);

// How a turned picture is shown: "turned 90° (upright)", "mirrored, turned 90° (as stored)";
// empty for a picture stored upright.
std::string OrientationText(const kiv::TOrientation& AOrientation, bool AShownUpright);

// The whole status text: "Frame 12 of 50  |  I  key frame  |  00:00:00.48000", with
// ShowStreamTime "  |  pts_time 1.480000" after it and for a turned picture
// "  |  turned 90° (upright)" last.
std::string FrameStatusText(const TFrameStatus& AStatus);

// What the status line says while two files are compared.
struct TCompareStatus {
  int64_t A = -1;        // A's picture number
  int64_t Count = -1;    // A's exact number of pictures; -1 until known
  int64_t Estimate = 0;  // A's estimate from duration and frame rate; 0 when there is none
  int64_t B = -1;        // B's picture number: A's + Offset
  bool BHasPicture = false;
  int64_t Offset = 0;
  kiv::TPairFigures Figures;
  std::string Note;  // what is shown, when not both sides ("B alone")
};

// "A 101 of 150 · B 96 (offset -5) · differs: PSNR Y 23.4 U 31.0 V 30.9 dB, box 32x24 at
// 40,30", "... · identical", "... · B has no picture"; ", B scaled" after the figures of a B
// of another size, " · B alone" last when one side is shown alone. A PSNR of an identical
// plane is "inf".
std::string CompareStatusText(const TCompareStatus& AStatus);

// The window caption with the open file's name in front of it ("clip.mp4 - caption"), or the
// caption alone when no file is open.
std::string WindowCaption(const std::string& ACaption, const std::string& AFileName);

}  // namespace framebrowser
