// How the program sets WebKit up for one long-lived web app. Each choice here was kept
// because bench/run.sh showed it pays on this kind of machine; the notes say by how much.
// Main thread only, before the first web view exists unless said otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace velmora::platform::gtk {

// Process-wide choices made through the environment: call once, right before gtk_init.
void tune_process_before_gtk_init();
// Call right after gtk_init: takes back what only GDK needed to read.
void tune_process_after_gtk_init();

// The variables the tuning put into our environment for WebKit's helper processes. They
// are ours, not the user's: programs we launch for the user must not inherit them.
const std::vector<std::string>& tuning_variables();

// Per-view settings, applied before the view is made.
void tune_web_settings(WebKitSettings* settings);

}  // namespace velmora::platform::gtk
