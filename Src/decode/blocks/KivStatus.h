// The outcome of a step inside the library: success, a failure with its text and FFmpeg log
// level for the public call to report, or a failure already reported.
#pragma once

#include <string>

namespace kiv {

class TKivStatus {
 public:
  static TKivStatus Ok() { return TKivStatus(TKind::Ok, 0, {}); }
  static TKivStatus Failed(int ALevel, std::string AText) {
    return TKivStatus(TKind::Failed, ALevel, std::move(AText));
  }
  static TKivStatus Reported() { return TKivStatus(TKind::Reported, 0, {}); }

  bool IsOk() const { return FKind == TKind::Ok; }
  // A failure whose text is still to be reported.
  bool ToReport() const { return FKind == TKind::Failed; }
  int Level() const { return FLevel; }
  const std::string& Text() const { return FText; }

 private:
  enum class TKind { Ok, Failed, Reported };
  TKivStatus(TKind AKind, int ALevel, std::string AText)
      : FKind(AKind), FLevel(ALevel), FText(std::move(AText)) {}

  TKind FKind;
  int FLevel;
  std::string FText;
};

}  // namespace kiv
