// Entry points of libswscale, in binding order.
#pragma once

#include "StubSupport.h"

extern "C" {
#include <libswscale/swscale.h>
}

// Every row is an FN row: its type comes from swscale.h through decltype, and the entry is
// required.
#define KIV_SWSCALE_ENTRY_POINTS(FN, EX) \
  FN(sws_alloc_context) \
  FN(sws_freeContext) \
  FN(sws_get_class) \
  FN(sws_getCachedContext) \
  FN(sws_getContext) \
  FN(sws_isSupportedInput) \
  FN(sws_isSupportedOutput) \
  FN(sws_scale)

// Declares these eight variables and kiv::SwScaleStubs' binding and reset routines.
KIV_DECLARE_STUB_UNIT(SwScaleStubs, KIV_SWSCALE_ENTRY_POINTS)
