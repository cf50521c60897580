// What the tests and the benchmarks reach inside a decoder: its frame index, kept pictures
// and decoding ahead. Built on the library's objects; not installed.
#pragma once

#include "KivDecoderImpl.h"

namespace kiv {

struct TKivDecoderInternals {
  // The frame index of the open file, null when none is being built.
  static TKivFrameIndex* FrameIndex(const TKivDecoder& ADecoder) {
    return ADecoder.FImpl->FNavigator.Index();
  }
  // The pictures kept now.
  static const TKivPictureCache& PictureCache(const TKivDecoder& ADecoder) {
    return ADecoder.FImpl->FNavigator.Cache();
  }
  // The decoding ahead of backward steps, null until the first backward step needs it.
  static TKivPrefetcher* Prefetcher(const TKivDecoder& ADecoder) {
    return ADecoder.FImpl->FNavigator.Prefetcher();
  }
  // The work behind the caller, null until a call has planned some.
  static TKivPrefetcher* Background(const TKivDecoder& ADecoder) {
    return ADecoder.FImpl->FNavigator.Background();
  }
  // Waits until the work behind the caller planned by the last call is done.
  static void WaitForBackground(const TKivDecoder& ADecoder) {
    if (TKivPrefetcher* background = Background(ADecoder)) background->WaitIdle();
  }
  // The filter graph in use and the description it was built from (empty without one).
  static bool HasFilterGraph(const TKivDecoder& ADecoder) {
    return ADecoder.FImpl->Ffilter_graph != nullptr;
  }
  static const std::string& FilterGraphDescription(const TKivDecoder& ADecoder) {
    return ADecoder.FImpl->Flast_vfilters;
  }
};

}  // namespace kiv
