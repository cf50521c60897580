/*
 * Checks ParseCompareRequest, which turns the raw option values into a TCompareRequest or into an
 * error message that quotes the offending text.
 */
#include "CompareRequest.h"

#include <gtest/gtest.h>

using namespace framebrowser;

namespace {

// The rules shown by the table: the offset is a whole signed number with at most one leading sign
// that fits in 64 bits, and the picture is a plain non-negative integer. Compare needs exactly one
// other file and a non-empty B. Every other compare option needs --compare, yet no options at all
// is accepted even with no file.
TEST(CompareRequestTest, TakesTheOptionsOrSaysWhatIsWrong) {
  using M = TCompareMode;
  const std::nullopt_t no = std::nullopt;
  struct {
    const char* Name;
    // Aggregate order: the number of files besides B, then the --compare file, --offset, --goto
    // and --compare-mode, each of which may be absent.
    TCompareArguments Arguments;
    bool Compare;
    // Expected offset and picture number, checked only for accepted rows.
    int64_t Offset, GoTo;
    TCompareMode Mode;
    const char* Error;  // empty: accepted
  } const cases[] = {
      {"no comparison", {1, no, no, no, no}, false, 0, 0, M::SideBySide, ""},
      {"no file at all", {0, no, no, no, no}, false, 0, 0, M::SideBySide, ""},
      {"B alone: the defaults", {1, "b.mkv", no, no, no}, true, 0, 0, M::SideBySide, ""},
      {"everything", {1, "b.mkv", "-5", "101", "diff"}, true, -5, 101, M::Difference, ""},
      {"a plus sign", {1, "b.mkv", "+3", "0", "wipe"}, true, 3, 0, M::Wipe, ""},
      {"B named empty",
       {1, "", no, no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--compare needs the file to compare with"},
      {"no A",
       {0, "b.mkv", no, no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--compare needs one file to compare it with"},
      {"two files besides B",
       {2, "b.mkv", no, no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--compare needs one file to compare it with"},
      {"offset in words",
       {1, "b.mkv", "five", no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--offset five: not a whole number of pictures"},
      {"offset with a tail",
       {1, "b.mkv", "5x", no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--offset 5x: not a whole number of pictures"},
      {"offset of two signs",
       {1, "b.mkv", "+-5", no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--offset +-5: not a whole number of pictures"},
      {"offset beyond 64 bits",
       {1, "b.mkv", "99999999999999999999", no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--offset 99999999999999999999: not a whole number of pictures"},
      {"empty offset",
       {1, "b.mkv", "", no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--offset : not a whole number of pictures"},
      {"negative picture",
       {1, "b.mkv", no, "-1", no},
       false,
       0,
       0,
       M::SideBySide,
       "--goto -1: not a picture number (0, 1, 2, ...)"},
      {"a time is no picture",
       {1, "b.mkv", no, "1.5", no},
       false,
       0,
       0,
       M::SideBySide,
       "--goto 1.5: not a picture number (0, 1, 2, ...)"},
      {"unknown mode",
       {1, "b.mkv", no, no, "blend"},
       false,
       0,
       0,
       M::SideBySide,
       "--compare-mode blend: one of side, wipe, diff"},
      {"offset without --compare",
       {1, no, "3", no, no},
       false,
       0,
       0,
       M::SideBySide,
       "--offset needs --compare"},
      {"goto without --compare",
       {1, no, no, "3", no},
       false,
       0,
       0,
       M::SideBySide,
       "--goto needs --compare"},
      {"mode without --compare",
       {1, no, no, no, "diff"},
       false,
       0,
       0,
       M::SideBySide,
       "--compare-mode needs --compare"},
  };
  for (const auto& c : cases) {
    TCompareRequest request;
    std::string error;
    const bool accepted = ParseCompareRequest(c.Arguments, request, error);
    // Acceptance must match an empty expected error exactly, and the error text is compared too,
    // so an accepted parse must leave it empty.
    EXPECT_EQ(accepted, std::string(c.Error).empty()) << c.Name;
    EXPECT_EQ(error, c.Error) << c.Name;
    // Fields of a rejected request are not checked.
    if (!accepted) continue;
    EXPECT_EQ(request.Compare, c.Compare) << c.Name;
    EXPECT_EQ(request.Offset, c.Offset) << c.Name;
    EXPECT_EQ(request.GoTo, c.GoTo) << c.Name;
    EXPECT_EQ(request.Mode, c.Mode) << c.Name;
    // FileB is compared only when comparing, since otherwise the row's FileB may be absent and
    // dereferencing it would be undefined.
    if (c.Compare) {
      EXPECT_EQ(request.FileB, *c.Arguments.FileB) << c.Name;
    }
  }
}

}  // namespace
