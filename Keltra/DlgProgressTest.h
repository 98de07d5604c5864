// The progress window of the factory reset, and the reset's worker.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "Flows/FactoryReset.h"

namespace keltra {

class Keltra;

// The progress window "PROGRESS" (300x50, centred, border 20): one bar at 0 with no text, in
// front of `parent`. While it is open the port's progress reports land in it. UI thread only.
GtkWidget* OnInitDialogProgressTest(Keltra& app, GtkWidget* parent);

// Sets the open progress window's bar to `percent` (0-100) with the text "%2d %%". Nothing
// happens while no progress window is open.
void OnProgressShow(int percent);
// A status of the flow behind the open progress window: "connecting" (text 36) shows in the bar
// while the disk is searched for after the reset; any other status ends that search and closes
// the window.
void OnProgressStatus(int text);

// The factory reset: opens the progress window in front of `parent` and runs the reset on a
// worker. When it has ended (its message answered), on the UI thread: the progress window closes;
// a disk that did not come back ends the program; otherwise `ended` runs.
void FormatThread(Keltra& app, GtkWidget* parent, std::function<void(const appcore::ResetOutcome&)> ended);

}  // namespace keltra
