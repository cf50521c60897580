/*
 * Keeps two decoders in step. A is moved by the navigation calls, and after each move FollowB
 * decodes B's picture at A's number plus FOffset. FState records the picture number each side is
 * at and whether it holds one, and Figures judges the held pair through TPairJudge. A may be owned
 * or borrowed: a borrowed A is neither loaded nor closed here, and OpenB with Follow attaches B to
 * wherever A's owner left it. MatchOffset scores the offsets within a radius against A's shown
 * picture and the one after it, then puts B back at the current offset.
 */
#include "KivComparer.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "KivCompareSides.h"

namespace kiv {

namespace {

// An identical plane's PSNR where PSNRs are averaged to rank offsets.
constexpr double RankedIdenticalPsnr = 1000.0;

std::string Number(int64_t AValue) { return std::to_string(AValue); }

}  // namespace

// FA is set from FOwnedA, which must already hold the decoder when FA is initialised.
TKivComparer::TKivComparer()
    : FOwnedA(std::make_unique<TKivDecoder>()),
      FA(FOwnedA.get()),
      FB(std::make_unique<TKivDecoder>()),
      FJudge(std::make_unique<TPairJudge>()) {}

// FOwnedA stays empty, which LoadAVLib and Close take to mean that A is borrowed; the caller's
// decoder must outlive this comparer.
TKivComparer::TKivComparer(TKivDecoder& ABorrowedA)
    : FA(&ABorrowedA),
      FB(std::make_unique<TKivDecoder>()),
      FJudge(std::make_unique<TPairJudge>()) {}

TKivComparer::~TKivComparer() = default;

bool TKivComparer::Fail(const std::string& AText) {
  FLastErrMsg = AText;
  return false;
}

bool TKivComparer::LoadAVLib(const TPathFileName& APath) {
  // A borrowed A was set up by its owner; loading again would reset its options.
  if ((!FOwnedA || FA->LoadAVLib(APath)) && FB->LoadAVLib(APath)) return true;
  // A's message is used when it is not empty, else B's.
  return Fail(!FA->LastErrMsg().empty() ? FA->LastErrMsg() : FB->LastErrMsg());
}

bool TKivComparer::Open(const TPathFileName& AFileA, const TPathFileName& AFileB) {
  // Both sides are closed first. If B fails to open, both are closed again (A only when owned).
  Close();
  std::string error;
  if (!OpenSide(*FA, AFileA, "A", error)) return Fail(error);
  if (!OpenSide(*FB, AFileB, "B", error)) {
    Fail(error);
    Close();
    return false;
  }
  FFileA = AFileA;
  FFileB = AFileB;
  // A successful open ends on A's picture 0 and its partner in B.
  return GoTo(0);
}

bool TKivComparer::OpenB(const TPathFileName& AFileB) {
  FB->CloseFile();
  FFileB.clear();
  // State is cleared before A is checked, so a failed OpenB leaves neither side marked as holding
  // a picture.
  FState = {};
  if (!FA->FileHandle()) return Fail("OpenB: A has no file open.");
  std::string error;
  if (!OpenSide(*FB, AFileB, "B", error)) return Fail(error);
  // The name is taken from A's decoder, since A may have been opened by its owner.
  FFileA = FA->FileName();
  FFileB = AFileB;
  return Follow();
}

void TKivComparer::Close() {
  if (FOwnedA) FA->CloseFile();
  FB->CloseFile();
  FFileA.clear();
  FFileB.clear();
  FState = {};
}

bool TKivComparer::SetOffset(int64_t AValue) {
  FOffset = AValue;
  // With no picture on A, B is only cleared; the new offset applies at the next move.
  if (!FState.A.HasPicture) {
    FState.B = {};
    return true;
  }
  return FollowB();
}

// Runs AMove on A, records where A ended and makes B follow. An AExpected below zero skips the
// landing check, as keyframe moves have no known target.
template <typename TMove>
bool TKivComparer::MoveA(TMove AMove, int64_t AExpected, const char* ACall) {
  if (!FA->FileHandle()) return Fail(std::string(ACall) + ": no files open.");
  const bool moved = AMove();
  const int64_t number = FA->FrameNumber();
  // A's state is set before any check, so it matches the decoder even when the move fails.
  FState.A = {number, number >= 0};
  if (!moved || number < 0) {
    // The reason is taken before FollowB, which may set its own message. Fail then writes A's
    // reason last, even though B still follows A.
    const std::string reason = "A: " + FA->LastErrMsg();
    if (number >= 0)
      FollowB();
    else
      FState.B = {};
    return Fail(reason);
  }
  if (AExpected >= 0 && number != AExpected) {
    FollowB();
    return Fail(std::string(ACall) + ": A landed on picture " + Number(number) + " instead of " +
                Number(AExpected) + ".");
  }
  return FollowB();
}

bool TKivComparer::FollowB() {
  // With A at 10 and offset -12, wanted is -2: B has no partner, and the call succeeds with
  // HasPicture false.
  const int64_t wanted = FState.A.Number + FOffset;
  FState.B = {wanted, false};
  if (wanted < 0) return true;
  const int64_t current = FB->FrameNumber();
  if (current != wanted) {
    TFrameIndexEntry entry;
    if (!FB->FrameIndexEntry(wanted, entry)) {
      // Past B's last picture: the entry is missing once B's whole file is indexed.
      const int64_t count = FB->FrameCount();
      // Quiet success only when B's frame count is known and wanted is at or past it; any other
      // missing entry is an error.
      if (count >= 0 && wanted >= count) return true;
      return Fail("B: " + FB->LastErrMsg());
    }
    const bool moved =
        current >= 0 && current == wanted - 1 ? FB->Decode() : FB->DecodeFrame(wanted);
    if (!moved) return Fail("B: " + FB->LastErrMsg());
  }
  if (FB->FrameNumber() != wanted)
    return Fail("B landed on picture " + Number(FB->FrameNumber()) + " instead of " +
                Number(wanted) + ".");
  FState.B.HasPicture = true;
  return true;
}

bool TKivComparer::Follow() {
  if (!FA->FileHandle() || !FB->FileHandle()) return Fail("Follow: no files open.");
  const int64_t number = FA->FrameNumber();
  FState.A = {number, number >= 0};
  if (number < 0) {
    FState.B = {};
    return true;
  }
  return FollowB();
}

bool TKivComparer::StepForward() {
  // With no picture on A yet, a step goes to picture 0 instead.
  if (!FState.A.HasPicture) return GoTo(0);
  const int64_t next = FState.A.Number + 1;
  // At A's last picture the pair stays as it is (decoding on would leave A without one).
  TFrameIndexEntry entry;
  // The index is checked before decoding, so at A's last picture nothing moves.
  if (!FA->FrameIndexEntry(next, entry))
    return Fail("StepForward: A has no picture after " + Number(next - 1) + ".");
  return MoveA([&] { return FA->FrameNumber() == next - 1 ? FA->Decode() : FA->DecodeFrame(next); },
               next, "StepForward");
}

bool TKivComparer::StepBack() {
  if (!FState.A.HasPicture) return GoTo(0);
  // Picture 0 has no predecessor, so stepping back from it fails without moving A.
  if (FState.A.Number == 0) return Fail("StepBack: A has no picture before the first.");
  return MoveA([&] { return FA->DecodePreviousFrame(); }, FState.A.Number - 1, "StepBack");
}

bool TKivComparer::NextKeyFrame() {
  return MoveA([&] { return FA->DecodeNextKeyFrame(); }, -1, "NextKeyFrame");
}

bool TKivComparer::PreviousKeyFrame() {
  return MoveA([&] { return FA->DecodePreviousKeyFrame(); }, -1, "PreviousKeyFrame");
}

bool TKivComparer::GoTo(int64_t ANumber) {
  if (!FA->FileHandle()) return Fail("GoTo: no files open.");
  TFrameIndexEntry entry;
  // A negative number is refused before the index lookup.
  if (ANumber < 0 || !FA->FrameIndexEntry(ANumber, entry))
    return Fail("GoTo: A has no picture " + Number(ANumber) + ".");
  return MoveA([&] { return FA->DecodeFrame(ANumber); }, ANumber, "GoTo");
}

TPairFigures TKivComparer::Figures() {
  TPairFigures figures;
  // Default figures when either side has no picture. On a judge failure they are also default, and
  // only then is FLastErrMsg set.
  if (!FState.A.HasPicture || !FState.B.HasPicture) return figures;
  if (!FJudge->Figures(FA->FrameInfo(), FB->FrameInfo(), figures)) {
    FLastErrMsg = FJudge->LastErrMsg();
    return {};
  }
  return figures;
}

bool TKivComparer::MatchOffset(int64_t ARadius, int64_t& AFound) {
  if (!FState.A.HasPicture) return Fail("MatchOffset: A shows no picture.");
  const int64_t shown = FState.A.Number;
  // A's picture and the one after it (where there is one), copied in the shape compared.
  TCompareSides sides;
  std::vector<TPictureCopy> pictures;
  // At most two pictures: the shown one and the next one, the latter only when A's index holds it.
  for (int64_t n = shown; n <= shown + 1; ++n) {
    TFrameIndexEntry entry;
    if (n > shown && !FA->FrameIndexEntry(n, entry)) break;
    if (n > shown && !FA->Decode()) return Fail("A: " + FA->LastErrMsg());
    TPictureView view;
    if (!sides.PrepareA(RawOf(FA->FrameInfo()), view)) return Fail(sides.LastErrMsg());
    pictures.emplace_back(view);
  }
  // Reading the next picture moved A, so A is decoded back to the shown picture.
  if (FA->FrameNumber() != shown && (!FA->DecodeFrame(shown) || FA->FrameNumber() != shown))
    return Fail("A: cannot return to picture " + Number(shown) + ": " + FA->LastErrMsg());

  // Each of B's pictures in reach against each of A's: {identical, PSNR of Y}.
  struct TScore {
    bool Identical = false;
    double PsnrY = 0;
  };
  // These bounds cover every B picture that any offset in the radius needs. With shown 100, offset
  // 2, radius 3 and two A pictures, first is 99 and last is 106.
  const int64_t first = std::max<int64_t>(0, shown + FOffset - ARadius);
  const int64_t last = shown + FOffset + ARadius + int64_t(pictures.size()) - 1;
  std::vector<std::vector<TScore>> scores;
  TFrameIndexEntry entry;
  // B decodes forward from first and stops at B's end or at a picture off its expected number, so
  // scores may hold fewer rows than the range.
  if (last >= first && FB->FrameIndexEntry(first, entry) && FB->DecodeFrame(first)) {
    for (int64_t m = first; m <= last; ++m) {
      if (m > first && !FB->Decode()) break;
      if (FB->FrameNumber() != m) break;
      TPictureView view;
      bool scaled = false;
      if (!sides.PrepareB(RawOf(FB->FrameInfo()), view, scaled)) return Fail(sides.LastErrMsg());
      std::vector<TScore>& row = scores.emplace_back();
      for (const TPictureCopy& picture : pictures) {
        const bool identical = PicturesIdentical(picture.View(), view);
        // Identical pairs score RankedIdenticalPsnr and other scores are capped at it, so one
        // infinite PSNR cannot outweigh the average.
        row.push_back({identical, identical
                                      ? RankedIdenticalPsnr
                                      : std::min(RankedIdenticalPsnr,
                                                 ComparePictures(picture.View(), view).PsnrY)});
      }
    }
  }

  // Nearest to the current offset first, so that the first match found wins.
  std::vector<int64_t> offsets;
  for (int64_t k = FOffset - ARadius; k <= FOffset + ARadius; ++k) offsets.push_back(k);
  // The stable sort keeps ties in ascending order: with offset 0 and radius 2 the order is 0, -1,
  // 1, -2, 2.
  std::stable_sort(offsets.begin(), offsets.end(), [&](int64_t L, int64_t R) {
    return std::llabs(L - FOffset) < std::llabs(R - FOffset);
  });
  bool found = false;
  double best = -1;
  for (const int64_t k : offsets) {
    bool all = true, identical = true;
    double sum = 0;
    for (size_t j = 0; j < pictures.size() && all; ++j) {
      const int64_t m = shown + k + int64_t(j);
      // An offset counts only when each of A's pictures has its B partner within scores.
      all = m >= first && m - first < int64_t(scores.size());
      if (!all) break;
      const TScore& score = scores[size_t(m - first)][j];
      identical = identical && score.Identical;
      sum += score.PsnrY;
    }
    if (!all) continue;
    // The first offset whose pairs are all identical wins outright. Otherwise the highest mean
    // wins, and a tie goes to the nearer offset, since only a strictly greater mean replaces the
    // best.
    if (identical) {
      AFound = k;
      found = true;
      break;
    }
    if (sum / double(pictures.size()) > best) {
      best = sum / double(pictures.size());
      AFound = k;
      found = true;
    }
  }
  // B is put back at the current offset whatever was found; AFound is not applied to FOffset.
  const bool restored = FollowB();
  if (!found) return Fail("MatchOffset: B has no pictures for these offsets.");
  // When a match was found, a failure to restore B is still reported as false.
  return restored;
}

}  // namespace kiv
