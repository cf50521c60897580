// The search for the next (or previous) picture where two files differ, on a thread of its
// own with decoders of its own, so that the pair on screen is not disturbed.
//
// Threads: one owner thread calls Start, Cancel, Wait and the destructor; it alone starts and
// joins the scanning thread. Progress, Running and Result may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "KivExport.h"
#include "KivPlaneCompare.h"
#include "KivTypes.h"

namespace kiv {

class TKivDecoder;

enum class TScanDirection { Forward, Backward };

struct TScanRequest {
  TPathFileName FileA;
  TPathFileName FileB;
  int64_t Offset = 0;  // B's picture number less A's
  // The scan starts at A's picture after From (Forward) or before it (Backward); From -1
  // scans forward from A's first picture.
  int64_t From = -1;
  TScanDirection Direction = TScanDirection::Forward;
  // A pair differs when it is not identical and, when this is finite, its PSNR of Y is below
  // it (dB). The default counts any difference, in any plane.
  double PsnrYBelow = IdenticalPsnr;
};

enum class TScanOutcome { Running, Found, NoneFound, Cancelled, Failed };

struct TScanResult {
  TScanOutcome Outcome = TScanOutcome::Running;
  int64_t Number = -1;   // A's picture where the pair differs (Found)
  TPairFigures Figures;  // the figures of that pair (Found)
  int64_t Scanned = 0;   // pairs compared
  std::string Error;     // why the scan failed (Failed)
  // The pictures each file has (Found and NoneFound; -1 otherwise): the pairs compared cover
  // only the numbers both have under the offset.
  int64_t PicturesA = -1;
  int64_t PicturesB = -1;
};

struct TScanProgress {
  int64_t Scanned = 0;
  int64_t ToScan = -1;  // -1 until both files are indexed
};

class KIV_API TKivDifferenceScan {
 public:
  TKivDifferenceScan() = default;
  // Cancels a scan in progress and joins its thread.
  ~TKivDifferenceScan();
  TKivDifferenceScan(const TKivDifferenceScan&) = delete;
  TKivDifferenceScan& operator=(const TKivDifferenceScan&) = delete;

  // Starts a scan, cancelling one in progress first. Needs the media libraries loaded (by a
  // decoder or TKivComparer::LoadAVLib). Returns at once; the files are opened by the scan.
  //
  // Only pictures that both files have are compared: A's numbers from max(0, -Offset) to
  // min(A's count, B's count - Offset) - 1.
  void Start(const TScanRequest& ARequest);
  // Stops the scan in progress, also in the middle of opening a file or decoding, and joins
  // its thread; its result is then Cancelled (unless it had ended before).
  void Cancel();
  // Joins the scanning thread once it has ended, and gives the result.
  TScanResult Wait();

  bool Running() const;
  TScanProgress Progress() const;
  // The result so far: Outcome Running while the scan runs.
  TScanResult Result() const;

 private:
  void Run(TScanRequest ARequest);
  // The scan itself, on the scanning thread.
  TScanResult Scan(const TScanRequest& ARequest, TKivDecoder& A, TKivDecoder& B);
  bool Cancelled() const { return FCancel.load(); }

  // The scanning thread: started and joined by the owner only.
  std::thread FThread;
  std::atomic<bool> FCancel{false};
  std::atomic<int64_t> FScanned{0};
  std::atomic<int64_t> FToScan{-1};
  // Guards FResult, FActive and FDecoders: the result the scan hands over, whether it runs,
  // and the decoders it uses, which Cancel interrupts.
  mutable std::mutex FLock;
  TScanResult FResult;
  bool FActive = false;
  TKivDecoder* FDecoders[2] = {};
};

}  // namespace kiv
