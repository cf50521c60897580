// What the user typed into the go-to box: a time (hh:mm:ss.mmm, mm:ss, ss.mmm) or a picture
// number (digits alone).
#pragma once

#include <cstdint>
#include <string>

namespace framebrowser {

struct TGoToTarget {
  enum TKind { gkInvalid, gkTime, gkFrame };
  TKind Kind = gkInvalid;
  int64_t Value = 0;  // microseconds for a time, the picture number for a picture
  bool operator==(const TGoToTarget&) const = default;
};

// Blanks around the text are ignored. Digits alone are a picture number ("90" is picture 90;
// "90.0" or "1:30" is a time). A time has up to three fields separated by ":", the seconds
// with up to six decimals; a field after a ":" is below 60, the first field has no limit.
// Anything else, or a value too large to count in microseconds, is invalid.
TGoToTarget ParseGoTo(const std::string& AText);

// How far typed text is from a go-to target: Invalid when no more typing can make it one
// ("abc", "-3", "1:2:3:4"), Intermediate when it may still become one ("1:", "2.") and
// Acceptable when ParseGoTo reads it.
enum class TGoToInput { Invalid, Intermediate, Acceptable };
TGoToInput CheckGoToInput(const std::string& AText);

// The pictures and times of the open file, as the go-to box tells them.
struct TGoToRange {
  int64_t Count = -1;    // the exact number of pictures; -1 until known
  int64_t Estimate = 0;  // the estimate while the count is not known; 0 without one
  int64_t Duration = 0;  // microseconds; 0 when not known
};

// "Pictures 0 to 49, times 00:00:00.000 to 00:00:02.000" ("~49" while only the estimate is
// known); empty when nothing is known.
std::string GoToRangeText(const TGoToRange& ARange);

// Why a target lies outside the range ("Picture 600 does not exist: the last is 49",
// "00:05:00.000 is after the end, 00:00:02.000"); empty when it is inside or the range is not
// known well enough to tell.
std::string GoToRangeProblem(const TGoToTarget& ATarget, const TGoToRange& ARange);

}  // namespace framebrowser
