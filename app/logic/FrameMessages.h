// The texts of the message line beside the picture number: what became of the last command,
// worded for the person at the window (the log pane keeps the decoder's own texts).
#pragma once

#include <cstdint>
#include <string>

namespace framebrowser {

// The message after a decoding call failed with the decoder's AError: "End of stream" when
// AEndOfStream, "No key frame after this picture" for that boundary, the decoder's reason
// without its "TKivDecoder.Operation():" prefix otherwise ("Picture 600 does not exist.").
std::string DecodeFailureMessage(bool AEndOfStream, const std::string& AError);

// The message after a file did not open: "Cannot open clip.xyz: <reason>".
std::string LoadFailureMessage(const std::string& AFileName, const std::string& AError);

// The message while the search for a differing picture runs: "Working... 40 of 248 pairs
// compared", "Working... looking for a difference" while the count of pairs is not known.
std::string SearchProgressMessage(int64_t AScanned, int64_t AToScan);

}  // namespace framebrowser
