// What the command line asks of the compare view (--compare B, --offset K, --goto N,
// --compare-mode side|wipe|diff), checked before the window opens. Free of widgets so that
// tests can call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CompareComposer.h"

namespace framebrowser {

// The options as given, each absent when not given.
struct TCompareArguments {
  int Files = 0;  // files named besides the options
  std::optional<std::string> FileB, Offset, GoTo, Mode;
};

struct TCompareRequest {
  bool Compare = false;
  std::string FileB;
  int64_t Offset = 0;  // B's picture number less A's
  int64_t GoTo = 0;    // A's picture to show
  TCompareMode Mode = TCompareMode::SideBySide;
};

// The request of AArguments; false, with the reason in AError, when --compare names no file or
// has no file A beside it, --offset or --goto is no whole number (--goto none below 0),
// --compare-mode is another word, or one of them is given without --compare.
bool ParseCompareRequest(const TCompareArguments& AArguments, TCompareRequest& ARequest,
                         std::string& AError);

}  // namespace framebrowser
