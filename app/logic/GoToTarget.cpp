/*
 * Turns the go-to box's text into a target: digits alone become a picture number, anything else is
 * read as up to three colon-separated fields with optional decimals and becomes microseconds.
 * CheckGoToInput asks ParseGoTo first and uses its pattern only for text that is still being
 * typed. The two range functions then describe the file's known extent and say why a parsed target
 * falls outside it.
 */
#include "GoToTarget.h"

#include <cctype>
#include <regex>
#include <vector>

#include "FrameLogic.h"
#include "KivStrings.h"

namespace framebrowser {

namespace {

// A time is accepted only while its whole seconds stay below Limit / 1000000, so adding the
// microseconds can never overflow int64_t.
constexpr int64_t Limit = int64_t(1) << 62;  // far beyond any file, far from overflow

bool AllDigits(const std::string& AText) {
  // At most 18 digits keeps std::stoll within int64_t. An empty field is refused, so "" and "1::2"
  // are invalid.
  if (AText.empty() || AText.size() > 18) return false;
  for (char c : AText)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

TGoToTarget ParseGoTo(const std::string& AText) {
  const std::string text = TrimText(AText);
  if (AllDigits(text)) {
    const int64_t number = std::stoll(text);
    return number < Limit ? TGoToTarget{TGoToTarget::gkFrame, number} : TGoToTarget{};
  }
  std::vector<std::string> fields;
  // When no colon is left, colon - start wraps around and substr takes the rest of the text. For
  // example, "1:30" splits into {"1", "30"}.
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (fields.size() > 3) return {};
  // The seconds may carry decimals.
  std::string& last = fields.back();
  std::string decimals;
  if (const size_t dot = last.find('.'); dot != std::string::npos) {
    decimals = last.substr(dot + 1);
    last.resize(dot);
    if (decimals.empty() || decimals.size() > 6 || !AllDigits(decimals)) return {};
  }
  int64_t seconds = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!AllDigits(fields[i])) return {};
    const int64_t value = std::stoll(fields[i]);
    // Only the first field is unbounded. For "1:30.5", the fields are {"1", "30"} and decimals is
    // "5", so seconds becomes 1*60+30 = 90 and the result is 90,500,000.
    if (i > 0 && value >= 60) return {};
    seconds = seconds * 60 + value;
    if (seconds >= Limit / 1000000) return {};
  }
  int64_t micro = 0;
  // Pads the decimals to exactly six digits, so "5" becomes 500000 microseconds and "25" becomes
  // 250000.
  if (!decimals.empty()) micro = std::stoll((decimals + "00000").substr(0, 6));
  return {TGoToTarget::gkTime, seconds * 1000000 + micro};
}

TGoToInput CheckGoToInput(const std::string& AText) {
  if (ParseGoTo(AText).Kind != TGoToTarget::gkInvalid) return TGoToInput::Acceptable;
  // What a target can still grow into: fields of digits separated by up to two ":" (two digits
  // at most after a ":"), decimals of up to six digits at the end.
  static const std::regex prefix(R"(\s*\d*(:\d{0,2}){0,2}(\.\d{0,6})?\s*)");
  return std::regex_match(AText, prefix) ? TGoToInput::Intermediate : TGoToInput::Invalid;
}

std::string GoToRangeText(const TGoToRange& ARange) {
  std::string text;
  if (ARange.Count > 0)
    text = kiv::Format("Pictures 0 to %lld", static_cast<long long>(ARange.Count - 1));
  else if (ARange.Estimate > 0)
    text = kiv::Format("Pictures 0 to ~%lld", static_cast<long long>(ARange.Estimate - 1));
  if (ARange.Duration > 0) {
    text += text.empty() ? "Times " : ", times ";
    text += FormatPTS(0) + " to " + FormatPTS(ARange.Duration);
  }
  return text;
}

std::string GoToRangeProblem(const TGoToTarget& ATarget, const TGoToRange& ARange) {
  // A count of -1 means it is not known, so no picture number is reported as missing.
  if (ATarget.Kind == TGoToTarget::gkFrame && ARange.Count >= 0 && ATarget.Value >= ARange.Count) {
    if (ARange.Count == 0)
      return kiv::Format("Picture %lld does not exist: there are none",
                         static_cast<long long>(ATarget.Value));
    return kiv::Format("Picture %lld does not exist: the last is %lld",
                       static_cast<long long>(ATarget.Value),
                       static_cast<long long>(ARange.Count - 1));
  }
  if (ATarget.Kind == TGoToTarget::gkTime && ARange.Duration > 0 && ATarget.Value > ARange.Duration)
    return FormatPTS(ATarget.Value) + " is after the end, " + FormatPTS(ARange.Duration);
  return {};
}

}  // namespace framebrowser
