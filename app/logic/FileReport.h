// The lines the window writes into its log pane about a file it opened: the decoder's report,
// the file's size and duration, and a summary of each video and audio stream.
#pragma once

#include <string>
#include <vector>

#include "KivDecode.h"

namespace framebrowser {

std::vector<std::string> FileReportLines(kiv::TKivDecoder& ADecoder);

}  // namespace framebrowser
