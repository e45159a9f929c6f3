// How the program sets WebKit up for one long-lived web app. Each choice here was kept
// because bench/run.sh showed it pays on this kind of machine; the notes say by how much.
// Main thread only, before the first web view exists unless said otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace velmora::platform::gtk {

// Process-wide choices made through the environment: call once, before any thread starts
// and right before GTK reads its options (gtk_parse_args).
void tune_process_before_gtk_init();
// Call right after GTK read its options: takes back what only GDK needed to read.
void tune_process_after_gtk_init();

// The variables the tuning put into our environment for WebKit's helper processes. They
// are ours, not the user's: programs we launch for the user must not inherit them.
const std::vector<std::string>& tuning_variables();

// Per-view settings, applied before the view is made.
void tune_web_settings(WebKitSettings* settings);

// Spell checking in `languages` for the context's views. The dictionaries are loaded only
// while one of the views is shown (see view_shown): nobody types into a hidden window.
void tune_spell_checking(WebKitWebContext* context, const std::vector<std::string>& languages);
// A view of `context` was shown (true) or hidden (false). Calls come in pairs per view.
void view_shown(WebKitWebContext* context, bool shown);

}  // namespace velmora::platform::gtk
