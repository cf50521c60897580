// Two files compared picture by picture for a script: the first picture where B differs from
// A, told in one line on standard output, with an exit status a script can test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "KivDifferenceScan.h"

namespace framebrowser {

// Exit statuses of the comparison.
enum TFirstDifferenceStatus { fdIdentical = 0, fdDiffers = 1, fdFailed = 2 };

struct TFirstDifferenceRequest {
  std::string FileA;
  std::string FileB;
  int64_t Offset = 0;  // B's picture number less A's
  int64_t From = 0;    // A's first picture to compare
};

// The line standard output gets for a scan that ended with Found or NoneFound:
// "first difference at picture N (B: M), PSNR-Y X dB" or "no difference in M pictures".
std::string FirstDifferenceLine(const kiv::TScanResult& AResult, int64_t AOffset);
// A note for standard error when the pictures compared are not all that A and B have (files of
// other lengths, or an offset that leaves pictures without a partner); empty otherwise.
std::string UnpairedNote(const kiv::TScanResult& AResult, int64_t AOffset, int64_t AFrom);
// Scans ARequest's files: the answer line on AOut; progress (on a terminal only), the note on
// unpaired pictures when no difference was found, and failures on AErr. AAVLibPath is where the
// media libraries are looked for.
TFirstDifferenceStatus RunFirstDifference(const TFirstDifferenceRequest& ARequest,
                                          const std::string& AAVLibPath, std::FILE* AOut,
                                          std::FILE* AErr);

}  // namespace framebrowser
