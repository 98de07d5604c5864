// A caller's percentage callback together with the context and tag it gets back.
#pragma once

#include "Ardeno_USB_APP_API.h"

namespace ardeno {

struct PercentReport {
  ArdenoPercentProgress callback = nullptr;  // null: nothing is reported
  void* context = nullptr;
  unsigned tag = 0;

  void operator()(unsigned percent) const {
    if (callback != nullptr) callback(percent, context, tag);
  }
};

}  // namespace ardeno
