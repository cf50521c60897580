// Two files compared picture by picture: A's and B's decoders locked by picture number, B's
// picture being A's number plus an offset, never matched by time.
//
// Threads: one thread uses a comparer at a time, as with a decoder. The scan for the next
// differing picture runs on a thread of its own with decoders of its own
// (KivDifferenceScan.h), so it never disturbs the pair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KivDecode.h"
#include "KivExport.h"
#include "KivPlaneCompare.h"

namespace kiv {

class TPairJudge;

// Where a side stands: the picture it must show, and whether it has one (B's number may lie
// before its first picture or after its last).
struct TComparedSide {
  int64_t Number = -1;
  bool HasPicture = false;
  bool operator==(const TComparedSide&) const = default;
};

struct TCompareState {
  TComparedSide A;
  TComparedSide B;  // B.Number is always A.Number + Offset
};

class KIV_API TKivComparer {
 public:
  TKivComparer();
  // A pair whose A is the caller's own decoder, which keeps its file and which the caller
  // moves itself (a program's decoder on screen): OpenB opens B beside it, and Follow moves B
  // after each of A's moves. ABorrowedA must outlive the comparer; LoadAVLib, Close and the
  // destructor leave it as it is.
  explicit TKivComparer(TKivDecoder& ABorrowedA);
  ~TKivComparer();
  TKivComparer(const TKivComparer&) = delete;
  TKivComparer& operator=(const TKivComparer&) = delete;

  // Loads the media libraries for both decoders ("" the system's).
  bool LoadAVLib(const TPathFileName& APath);
  // Opens A and B and shows A's picture 0 and B's picture 0 + Offset.
  bool Open(const TPathFileName& AFileA, const TPathFileName& AFileB);
  // Opens B beside the file A has open and moves B to A's picture + Offset. False, with
  // LastErrMsg, when A has no file open or B does not open.
  bool OpenB(const TPathFileName& AFileB);
  // Closes B, and A when the comparer owns it.
  void Close();

  // The decoders, for drawing and reading their pictures; step them through the comparer.
  TKivDecoder& A() { return *FA; }
  TKivDecoder& B() { return *FB; }
  const TPathFileName& FileA() const { return FFileA; }
  const TPathFileName& FileB() const { return FFileB; }

  // B's picture number less A's.
  int64_t Offset() const { return FOffset; }
  // Sets the offset and moves B to A's picture + AValue.
  bool SetOffset(int64_t AValue);

  // Each moves A, then B to A's new number + Offset. False, with LastErrMsg, when A cannot
  // move (the state then says what each side holds) or B fails to reach a picture it has;
  // B's number lying outside its pictures is no failure: B then has no picture.
  bool StepForward();
  bool StepBack();
  bool NextKeyFrame();  // A's next key frame
  bool PreviousKeyFrame();
  bool GoTo(int64_t ANumber);  // A's picture ANumber
  // Takes A's picture as A stands, after A was moved directly rather than through the
  // comparer, and moves B to its number + Offset; B has no picture while A has none.
  bool Follow();

  const TCompareState& State() const { return FState; }
  // The figures of the pair shown; Compared is false when a side has no picture.
  TPairFigures Figures();

  // Among the offsets from Offset() - ARadius to Offset() + ARadius, the one that makes B's
  // pictures equal A's current picture and the one after it (the nearest such offset to the
  // current one), else the one giving the best PSNR of Y over them. False, with LastErrMsg,
  // when A shows no picture or B has none for any of these offsets. The offset is not set
  // and the pair shown stays as it was.
  bool MatchOffset(int64_t ARadius, int64_t& AFound);

  const std::string& LastErrMsg() const { return FLastErrMsg; }

 private:
  // Runs A's move, checks where it landed, and moves B after it.
  template <typename TMove>
  bool MoveA(TMove AMove, int64_t AExpected, const char* ACall);
  // Moves B to A's number + Offset.
  bool FollowB();
  bool Fail(const std::string& AText);

  // A's decoder: FOwnedA, or the caller's.
  std::unique_ptr<TKivDecoder> FOwnedA;
  TKivDecoder* FA;
  std::unique_ptr<TKivDecoder> FB;
  std::unique_ptr<TPairJudge> FJudge;
  TPathFileName FFileA, FFileB;
  int64_t FOffset = 0;
  TCompareState FState;
  std::string FLastErrMsg;
};

}  // namespace kiv
