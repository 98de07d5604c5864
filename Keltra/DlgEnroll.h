// The enrollment window, opened from the fingerprint page.
#pragma once

#include <functional>

#include "Fingerprint/Enrollment.h"
#include "Fingerprint/SlotList.h"

namespace keltra {

class Keltra;

// Opens the enrollment window and starts recording a new fingerprint; `before` is the page's list
// (what the module held when the recording began). When the window closes (the fingerprint named,
// the recording cancelled or given up), `ended` runs on the UI thread with what was recorded.
void OnInitDialogEnroll(Keltra& app, const appcore::SlotList& before,
                        std::function<void(const appcore::EnrollResult&)> ended);

}  // namespace keltra
