// The clips of the exactness tests, one per container quirk: made by make-test-media, each
// with its framecrc reference.
#pragma once

#include <string>

namespace kivtest {

inline const char* const NavigationClips[] = {
    "nav_h264_pyramid.mp4",  // B-pyramid, edit list
    "nav_h264_trimmed.mp4",  // an edit list that hides the pictures before a cut
    "nav_h264_24fps.mkv",    // millisecond time base at 24, 30 and 60 pictures per second
    "nav_h264_30fps.mkv",
    "nav_h264_60fps.mkv",
    "nav_vp9_altref.webm",    // hidden alternate reference frames
    "nav_h264.flv",           // millisecond time base
    "nav_mpeg2_program.ts",   // transport stream with a program table
    "nav_h264.ts",            // key frames decoded before they are shown
    "nav_mpeg4_bframes.avi",  // decoding times only
    "nav_h264_opengop.mkv",   // pictures shown before the key frame that precedes them
    "nav_hevc_opengop.mkv",
    "nav_h264_vfr.mkv",        // variable frame rate
    "nav_h264_late_start.ts",  // starts 1000 s in
    // Files as people have them.
    "nav_h264_joined_forward.ts",  // two recordings joined: times jump forward by far
    "nav_h264_joined_back.ts",     // times start again lower, with a larger picture
    "nav_h264_repeated.mkv",       // two pictures with one time, once on a key frame
    "nav_h264_restart.mkv",        // times start again at 0 part way
    "nav_h264_intra_refresh.ts",   // one IDR picture, then recovery points flagged as key
    "nav_h264_raw.h264",           // no times at all
    "nav_hevc_raw.hevc",           // no times, leading pictures
    "nav_h264_cut.mp4",            // cut short inside its last packet
    "nav_h264_untimed_start.mkv",  // the first packets carry no times
    "nav_mpeg2_sparse_times.mpg",  // most packets carry no times
    "nav_mpeg1_raw.m1v",           // open groups, times only where the stream has them
    "nav_h264_encoder_note.mkv",   // decoding depends on a note in the first packet
    // The clips of the older exactness tests.
    "h264_bframes.mp4",
    "mpeg2.ts",
    "mjpeg.avi",
};

// Clips whose pictures' times go back somewhere (pieces joined whose times start again, or
// pictures without times before others): the tool's muxer lets no time go back, so the times
// of its reference are not the decoder's there.
inline bool ReferenceTimesDiffer(const std::string& AClip) {
  return AClip == "nav_h264_restart.mkv" || AClip == "nav_h264_untimed_start.mkv";
}

// Pieces joined whose times start again: a decoder that starts at a key frame of a later
// piece hands some pictures out a packet earlier than one that came through the join, so their
// stamps name other completing packets (the pictures and their times are the same).
inline bool CompletionDependsOnTheJoin(const std::string& AClip) {
  return AClip == "nav_h264_restart.mkv";
}

// A damaged file: which pictures a decoder salvages from it depends on its threads.
inline bool Damaged(const std::string& AClip) { return AClip == "nav_h264_cut.mp4"; }

}  // namespace kivtest
