/*
 * Checks how typed go-to text becomes a picture number or a time in microseconds, how each
 * keystroke in the entry field is judged, and how the known range of a file is worded and checked.
 * Each test is a table of inputs and expected results, run through one function.
 */
#include "GoToTarget.h"

#include <gtest/gtest.h>

using namespace framebrowser;

namespace {

TEST(GoToTargetTest, ReadsTimesAndPictureNumbers) {
  using K = TGoToTarget;
  // A default-constructed target stands for rejected text. Examples include a minutes or seconds
  // field of 60 or more ("0:75", "1:60:00"), a fourth field, a sign, a dot with no digit on one
  // side, more than six decimals, and numbers too large to hold.
  struct {
    const char* Text;
    TGoToTarget Target;
  } const cases[] = {
      {"37", {K::gkFrame, 37}},
      {"  0 ", {K::gkFrame, 0}},
      {"00:00:01.000", {K::gkTime, 1000000}},
      {"01:02:03.004", {K::gkTime, 3723004000}},
      {"1:30", {K::gkTime, 90000000}},
      {"90.5", {K::gkTime, 90500000}},
      {"0.04", {K::gkTime, 40000}},
      {"2:00:00", {K::gkTime, 7200000000}},
      {"100:00:00.123456", {K::gkTime, 360000123456}},
      {"0:75", {}},
      {"1:60:00", {}},
      {"1:2:3:4", {}},
      {"-5", {}},
      {"1.", {}},
      {".5", {}},
      {"1.1234567", {}},
      {"abc", {}},
      {"12 frames", {}},
      {"", {}},
      {"99999999999999999999", {}},
      {"3000000000000:00:00", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseGoTo(c.Text), c.Target) << '"' << c.Text << '"';
}

TEST(GoToTargetTest, TypingKeepsOnlyWhatCanBecomeATarget) {
  using I = TGoToInput;
  // Intermediate is text that more typing can still complete, such as "1:" or "2.". Invalid is
  // text no further typing can save, such as a three-digit field after a colon ("1:234") or a
  // fraction before a colon ("1.5:2").
  struct {
    const char* Text;
    TGoToInput Input;
  } const cases[] = {
      {"37", I::Acceptable},     {"00:00:01.5", I::Acceptable}, {"", I::Intermediate},
      {"1:", I::Intermediate},   {"1:2:", I::Intermediate},     {"2.", I::Intermediate},
      {"1:7", I::Acceptable},    {"abc", I::Invalid},           {"-3", I::Invalid},
      {"1:2:3:4", I::Invalid},   {"1.2.3", I::Invalid},         {"1:234", I::Invalid},
      {"1.1234567", I::Invalid}, {"1.5:2", I::Invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckGoToInput(c.Text), c.Input) << '"' << c.Text << '"';
}

TEST(GoToTargetTest, TellsTheRangeAndWhatLiesOutsideIt) {
  using K = TGoToTarget;
  const TGoToRange exact{50, 50, 2000000};
  EXPECT_EQ(GoToRangeText(exact), "Pictures 0 to 49, times 00:00:00.000 to 00:00:02.000");
  // A first field of -1 gives the count as not exact, so the second field is shown as an
  // approximate last picture with "~". A zero duration drops the times.
  EXPECT_EQ(GoToRangeText({-1, 50, 0}), "Pictures 0 to ~49");
  EXPECT_EQ(GoToRangeText({-1, 0, 2000000}), "Times 00:00:00.000 to 00:00:02.000");
  EXPECT_EQ(GoToRangeText({}), "");

  struct {
    const char* Name;
    TGoToTarget Target;
    TGoToRange Range;
    const char* Problem;
  } const cases[] = {
      {"the last picture", {K::gkFrame, 49}, exact, ""},
      {"one behind it", {K::gkFrame, 50}, exact, "Picture 50 does not exist: the last is 49"},
      {"far behind", {K::gkFrame, 600}, exact, "Picture 600 does not exist: the last is 49"},
      {"the count not known yet", {K::gkFrame, 600}, {-1, 50, 2000000}, ""},
      {"the end itself", {K::gkTime, 2000000}, exact, ""},
      {"after the end",
       {K::gkTime, 300000000},
       exact,
       "00:05:00.000 is after the end, 00:00:02.000"},
      {"no duration", {K::gkTime, 300000000}, {50, 50, 0}, ""},
  };
  // A picture beyond the range is reported only when the count is exact, and a late time only when
  // a duration is known. The end time itself (2000000) counts as inside.
  for (const auto& c : cases) EXPECT_EQ(GoToRangeProblem(c.Target, c.Range), c.Problem) << c.Name;
}

}  // namespace
