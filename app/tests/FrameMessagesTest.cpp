/*
 * Tests the text shown when decoding or loading fails and while a difference search runs. The
 * decoder's "Class.Method(): " prefix is stripped, the first letter is capitalised, and some known
 * reasons are reworded.
 */
#include "FrameMessages.h"

#include <gtest/gtest.h>

using namespace framebrowser;

namespace {

// The end-of-stream flag takes precedence over the text. An empty reason falls back to "Decoding
// failed". A load failure names only the file, not its folder.
TEST(FrameMessagesTest, BoundariesReadAsNoticesAndFailuresGiveTheirReason) {
  struct {
    const char* Name;
    bool EndOfStream;
    const char* Error;
    const char* Message;
  } const cases[] = {
      {"the end", true, "TKivDecoder.Decode() for video: stream eof reached.", "End of stream"},
      {"no later key frame", false,
       "TKivDecoder.DecodeNextKeyFrame(): no key frame after the current picture.",
       "No key frame after this picture"},
      {"a number too large", false, "TKivDecoder.DecodeFrame(): picture 600 does not exist.",
       "Picture 600 does not exist."},
      {"before any file", false, "TKivDecoder.Decode(): file not loaded.", "File not loaded."},
      {"a text of another kind", false, "something odd", "Something odd"},
      {"no text", false, "", "Decoding failed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeFailureMessage(c.EndOfStream, c.Error), c.Message) << c.Name;
  EXPECT_EQ(LoadFailureMessage("/media/bad.bin", "TKivDecoder.LoadFile(): Invalid data found."),
            "Cannot open bad.bin: Invalid data found.");
}

// A total of -1 means the number of pairs is not known yet, so no count is shown.
TEST(FrameMessagesTest, TheSearchCountsThePairsOnceKnown) {
  EXPECT_EQ(SearchProgressMessage(0, -1), "Working... looking for a difference");
  EXPECT_EQ(SearchProgressMessage(40, 248), "Working... 40 of 248 pairs compared");
}

}  // namespace
