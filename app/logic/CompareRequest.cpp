/*
 * Checks the compare options from the command line and turns them into a TCompareRequest.
 * ParseCompareRequest resets the request first, so a false answer leaves it at its defaults.
 * Without --compare, any of the other three options is an error. With it, each given option is
 * parsed in turn: the numbers through WholeNumber, and the mode through CompareModeNamed.
 */
#include "CompareRequest.h"

#include <charconv>

namespace framebrowser {

namespace {

// A whole number written in full: an optional sign and digits, nothing else.
std::optional<int64_t> WholeNumber(const std::string& AText) {
  const char* first = AText.data();
  const char* const last = first + AText.size();
  // from_chars takes no leading plus, so one is stepped over; "+-5" keeps its plus and fails, and
  // a lone "+" is left in place to fail.
  if (first != last && *first == '+' && first + 1 != last && first[1] != '-') ++first;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  // Trailing text ("5x"), empty text and values beyond int64 all fail.
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

bool ParseCompareRequest(const TCompareArguments& AArguments, TCompareRequest& ARequest,
                         std::string& AError) {
  ARequest = {};
  if (!AArguments.FileB) {
    // The first option given, in this order, is the one the error names.
    for (const auto& [given, name] : {std::pair{AArguments.Offset.has_value(), "--offset"},
                                      std::pair{AArguments.GoTo.has_value(), "--goto"},
                                      std::pair{AArguments.Mode.has_value(), "--compare-mode"}})
      if (given) {
        AError = std::string(name) + " needs --compare";
        return false;
      }
    return true;
  }
  if (AArguments.FileB->empty()) {
    AError = "--compare needs the file to compare with";
    return false;
  }
  // Either no file A, or more than one file beside the options.
  if (AArguments.Files != 1) {
    AError = "--compare needs one file to compare it with";
    return false;
  }
  ARequest.Compare = true;
  ARequest.FileB = *AArguments.FileB;
  if (AArguments.Offset) {
    const std::optional<int64_t> offset = WholeNumber(*AArguments.Offset);
    if (!offset) {
      AError = "--offset " + *AArguments.Offset + ": not a whole number of pictures";
      return false;
    }
    ARequest.Offset = *offset;
  }
  if (AArguments.GoTo) {
    const std::optional<int64_t> number = WholeNumber(*AArguments.GoTo);
    if (!number || *number < 0) {
      AError = "--goto " + *AArguments.GoTo + ": not a picture number (0, 1, 2, ...)";
      return false;
    }
    ARequest.GoTo = *number;
  }
  if (AArguments.Mode) {
    const std::optional<TCompareMode> mode = CompareModeNamed(*AArguments.Mode);
    if (!mode) {
      AError = "--compare-mode " + *AArguments.Mode + ": one of side, wipe, diff";
      return false;
    }
    ARequest.Mode = *mode;
  }
  return true;
}

}  // namespace framebrowser
