// How the program sets WebKit up for one long-lived web app. Each choice here was kept
// because bench/run.sh showed it pays on this kind of machine; the notes say by how much.
// Main thread only, before the first web view exists unless said otherwise.
#pragma once

#include <webkit2/webkit2.h>

namespace velmora::platform::gtk {

// Per-view settings, applied before the view is made.
void tune_web_settings(WebKitSettings* settings);

}  // namespace velmora::platform::gtk
