// Entry points of libswresample, in binding order.
#pragma once

#include "StubSupport.h"

extern "C" {
#include <libswresample/swresample.h>
}

// swresample 5 (FFmpeg 7.0) dropped the 64-bit channel-layout constructor.
#if LIBSWRESAMPLE_VERSION_MAJOR < 5
#define KIV_SWRESAMPLE_BEFORE_5 KIV_KEEP_ROW
#else
#define KIV_SWRESAMPLE_BEFORE_5 KIV_DROP_ROW
#endif

#define KIV_SWRESAMPLE_ENTRY_POINTS(FN, EX) \
  FN(swr_alloc) \
  KIV_SWRESAMPLE_BEFORE_5(FN(swr_alloc_set_opts)) \
  FN(swr_convert) \
  FN(swr_free) \
  FN(swr_get_class) \
  FN(swr_init) \
  FN(swr_set_compensation) \
  FN(swr_alloc_set_opts2)

KIV_DECLARE_STUB_UNIT(SwResampleStubs, KIV_SWRESAMPLE_ENTRY_POINTS)
