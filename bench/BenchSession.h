// The session at a person's pace that KivDecodeBench and FfmsSessionBench replay on one clip:
// the same calls on the same pictures from the same seed, a pause between calls, each call
// timed and the picture it reaches checked, written as the same JSON object.
//
// A round goes to a random picture N, steps forward 1-5 times, steps back 8 times, steps back
// to a key frame and once more back from it, then steps forward to a key frame. The pictures
// are numbered from 0 in presentation order; the plan is made from the picture count and the
// key frames' numbers alone, so that any decoder that knows them replays the same pictures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kivbench {

// The calls of a session.
enum class TSessionCall { GoTo, Forward, Back, PreviousKey, NextKey };

// One call of the plan: what to call, the picture it must reach, and the kind it is reported
// under (a step back is reported by what came before it).
struct TSessionStep {
  TSessionCall Call = TSessionCall::GoTo;
  int64_t Expected = 0;
  const char* Kind = "";
};

constexpr int SessionRounds = 25;
constexpr std::chrono::milliseconds SessionPause{150};
// The kinds of call a session reports (every one, with or without calls).
inline const std::vector<std::string>& SessionKinds() {
  static const std::vector<std::string> kinds = {"go_to_picture",
                                                 "forward_step",
                                                 "first_step_back",
                                                 "later_steps_back",
                                                 "step_back_from_key_frame",
                                                 "next_key_frame",
                                                 "previous_key_frame"};
  return kinds;
}

// The key frame before picture ANumber, the first key frame when there is none before it
// (what a step to the previous key frame reaches from the first group).
inline int64_t KeyFrameBefore(const std::vector<int64_t>& AKeys, int64_t ANumber) {
  auto it = std::lower_bound(AKeys.begin(), AKeys.end(), ANumber);
  if (it == AKeys.begin()) return AKeys.empty() ? 0 : AKeys.front();
  return *(it - 1);
}

// The key frame after picture ANumber; -1 when there is none.
inline int64_t KeyFrameAfter(const std::vector<int64_t>& AKeys, int64_t ANumber) {
  auto it = std::upper_bound(AKeys.begin(), AKeys.end(), ANumber);
  return it == AKeys.end() ? -1 : *it;
}

// The calls of ARounds rounds on a clip of AFrameCount pictures whose key frames are AKeys
// (ascending picture numbers).
inline std::vector<TSessionStep> MakeSessionPlan(unsigned ASeed, int64_t AFrameCount,
                                                 const std::vector<int64_t>& AKeys, int ARounds) {
  std::vector<TSessionStep> plan;
  if (AFrameCount < 8) return plan;
  std::mt19937_64 random(ASeed);
  // Room for the forward steps after the last picture a round may start at.
  std::uniform_int_distribution<int64_t> pickStart(0, AFrameCount - 6);
  std::uniform_int_distribution<int> pickForward(1, 5);
  for (int round = 0; round < ARounds; ++round) {
    int64_t at = pickStart(random);
    plan.push_back({TSessionCall::GoTo, at, "go_to_picture"});
    const int forward = pickForward(random);
    for (int i = 0; i < forward; ++i) plan.push_back({TSessionCall::Forward, ++at, "forward_step"});
    for (int i = 0; i < 8; ++i) {
      at = std::max<int64_t>(at - 1, 0);  // the first picture stays the first picture
      plan.push_back({TSessionCall::Back, at, i == 0 ? "first_step_back" : "later_steps_back"});
    }
    at = KeyFrameBefore(AKeys, at);
    plan.push_back({TSessionCall::PreviousKey, at, "previous_key_frame"});
    at = std::max<int64_t>(at - 1, 0);
    plan.push_back({TSessionCall::Back, at, "step_back_from_key_frame"});
    const int64_t next = KeyFrameAfter(AKeys, at);
    if (next >= 0) plan.push_back({TSessionCall::NextKey, at = next, "next_key_frame"});
  }
  return plan;
}

// VmRSS and VmHWM of this process in KiB.
inline std::pair<int64_t, int64_t> ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  int64_t rss = -1, hwm = -1;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    int64_t value = 0;
    fields >> key >> value;
    if (key == "VmRSS:") rss = value;
    if (key == "VmHWM:") hwm = value;
  }
  return {rss, hwm};
}

// What a session measured.
struct TSessionResult {
  std::map<std::string, std::vector<double>> Seconds;  // wall time of each call, by kind
  int64_t Mismatches = 0;  // calls that failed or reached another picture than planned
};

// Replays APlan: before each call a pause (not timed), then the call, timed. ACall makes the
// call and tells whether it reached the planned picture.
inline TSessionResult RunSession(const std::vector<TSessionStep>& APlan,
                                 const std::function<bool(const TSessionStep&)>& ACall) {
  TSessionResult result;
  for (const std::string& kind : SessionKinds()) result.Seconds[kind];
  for (const TSessionStep& step : APlan) {
    std::this_thread::sleep_for(SessionPause);
    const auto start = std::chrono::steady_clock::now();
    const bool reached = ACall(step);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    result.Seconds[step.Kind].push_back(took.count());
    if (!reached) {
      ++result.Mismatches;
      std::fprintf(stderr, "session: %s to picture %lld did not reach it\n", step.Kind,
                   static_cast<long long>(step.Expected));
    }
  }
  return result;
}

// The yardstick of the steps: plain forward steps in a row, without pauses, from a key frame
// (AFrom), as a loop stepping through a clip makes them; the seconds of each.
inline std::vector<double> PlainForwardSteps(const std::function<bool(const TSessionStep&)>& ACall,
                                             int64_t AFrom, int ACount) {
  std::vector<double> seconds;
  if (!ACall({TSessionCall::GoTo, AFrom, "go_to_picture"})) return seconds;
  for (int i = 1; i <= ACount; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!ACall({TSessionCall::Forward, AFrom + i, "forward_step"})) break;
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return seconds;
}
constexpr int PlainForwardCount = 100;

// The JSON object both programs print: the configuration, the clip's pictures, the planned
// picture of each call, the times by kind, the mismatches, what was checked to count them, and
// the resident size (KiB) before opening, at its peak and after closing.
struct TSessionReport {
  std::string Config;
  std::string Checked;
  int64_t FrameCount = 0;
  int64_t KeyFrames = 0;
  std::vector<TSessionStep> Plan;
  TSessionResult Result;
  std::vector<double> PlainForward;  // PlainForwardSteps
  int64_t RssBeforeKiB = 0, HwmKiB = 0, RssAfterCloseKiB = 0;
};

inline std::string SessionJson(const TSessionReport& AReport) {
  auto number = [](double AValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", AValue);
    return std::string(text);
  };
  // Appended piece by piece: GCC 12 warns falsely on a literal added to a temporary string.
  auto join = [](std::string& AList, const std::string& AItem) {
    if (!AList.empty()) AList += ',';
    AList += AItem;
  };
  std::string plan;
  for (const TSessionStep& step : AReport.Plan) join(plan, std::to_string(step.Expected));
  std::string plain;
  for (double s : AReport.PlainForward) join(plain, number(s));
  std::string calls;
  for (const auto& [kind, seconds] : AReport.Result.Seconds) {
    std::string list;
    for (double s : seconds) join(list, number(s));
    join(calls, "\"" + kind + "\":[" + list + "]");
  }
  return "{\"config\":\"" + AReport.Config + "\",\"checked\":\"" + AReport.Checked +
         "\",\"frames\":" + std::to_string(AReport.FrameCount) +
         ",\"key_frames\":" + std::to_string(AReport.KeyFrames) + ",\"plan\":[" + plan +
         "],\"plain_forward_step\":[" + plain + "],\"calls\":{" + calls +
         "},\"mismatches\":" + std::to_string(AReport.Result.Mismatches) +
         ",\"rss_before_kib\":" + std::to_string(AReport.RssBeforeKiB) +
         ",\"hwm_kib\":" + std::to_string(AReport.HwmKiB) +
         ",\"rss_after_close_kib\":" + std::to_string(AReport.RssAfterCloseKiB) + "}";
}

}  // namespace kivbench
