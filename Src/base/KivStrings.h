// Text and file helpers the library and the programs built on it share: printf-style
// formatting, splitting off tokens, file sizes and the running program's place.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "KivExport.h"
#include "KivTypes.h"

namespace kiv {

// True when a file (or a link to one) of that name exists.
KIV_API bool FileExists(const TPathFileName& AFileName);

// printf-style formatting into a string, under the program's locale.
KIV_API std::string Format(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));
KIV_API std::string FormatV(const char* AFormat, va_list AArgs);

// The text before the first ASeparator in ASource (all of it when there is none); with
// ARemove, ASource keeps only what follows the separator (nothing when there is none).
KIV_API std::string FetchToken(std::string& ASource, const std::string& ASeparator, bool ARemove);

// A size as "%.2f GB", "%.2f MB", "%.2f KB" (above 2^30, 2^20, 2^10 bytes) or "%d Byte", with
// the decimal separator of the program's LC_NUMERIC.
KIV_API std::string FileSizeToStr(int64_t ASize);

// The size of a file in bytes; -1 when there is no such file or it cannot be read.
KIV_API int64_t FileSizeOf(const TPathFileName& AFileName);

// The full path of the running program.
KIV_API TPathFileName ExeFileName();

// The running program's directory, ending with "/".
KIV_API TPathFileName ExeFilePath();

}  // namespace kiv
