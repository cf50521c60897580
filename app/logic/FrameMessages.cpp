/*
 * Turns decoder and loader error texts into the message line's wording. Reason strips the
 * decoder's operation prefix and capitalises the rest; each public function picks its own text
 * when nothing is left.
 */
#include "FrameMessages.h"

#include <cctype>

namespace framebrowser {

namespace {

// The reason without the "TKivDecoder.Decode() for video: " that names the operation.
std::string Reason(const std::string& AError) {
  std::string reason = AError;
  // The prefix goes only when the text starts with "TKivDecoder.", and "): " is tried before ": ".
  // Example: "TKivDecoder.Seek(): picture 600 does not exist." gives "Picture 600 does not exist."
  if (const size_t call = reason.find("): ");
      call != std::string::npos && reason.compare(0, 12, "TKivDecoder.") == 0)
    reason.erase(0, call + 3);
  else if (const size_t colon = reason.find(": ");
           colon != std::string::npos && reason.compare(0, 12, "TKivDecoder.") == 0)
    reason.erase(0, colon + 2);
  if (!reason.empty()) reason[0] = char(std::toupper(static_cast<unsigned char>(reason[0])));
  return reason;
}

}  // namespace

std::string DecodeFailureMessage(bool AEndOfStream, const std::string& AError) {
  if (AEndOfStream) return "End of stream";
  // Checked on the raw error, before Reason, so the fixed wording replaces the decoder's.
  if (AError.find("no key frame after the current picture") != std::string::npos)
    return "No key frame after this picture";
  const std::string reason = Reason(AError);
  return reason.empty() ? "Decoding failed" : reason;
}

std::string LoadFailureMessage(const std::string& AFileName, const std::string& AError) {
  const size_t slash = AFileName.find_last_of('/');
  const std::string name = AFileName.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string reason = Reason(AError);
  return "Cannot open " + name + (reason.empty() ? std::string() : ": " + reason);
}

std::string SearchProgressMessage(int64_t AScanned, int64_t AToScan) {
  // A negative AToScan means the number of pairs is not yet known.
  if (AToScan < 0) return "Working... looking for a difference";
  return "Working... " + std::to_string(AScanned) + " of " + std::to_string(AToScan) +
         " pairs compared";
}

}  // namespace framebrowser
