#pragma once
// The right-click menu of the main web view under the program's rules: opening a link goes
// where a click on it would go, a new window is never made (as with a link's new-window
// target, a web address opens in the browser), downloads and saves go through the window's
// downloads, copy, edit and spelling entries stay, and nothing opens developer tools.
#include <array>
#include <string>
#include <vector>

#include "platform/launcher.h"
#include "platform/web_view.h"

namespace velmora::app {

// One choice per entry the engine offers. Entries that would do nothing here (an address
// no rule opens, browser history, developer tools, anything unknown) are removed, and with
// them separators left at either end or next to each other.
std::vector<platform::ContextChoice> choose_context_entries(
    const std::vector<platform::ContextAction>& entries, const platform::ContextTarget& target);

// A replaced entry was chosen: decided as a primary click on a link to `url` (open_link)
// or as a new-window request for it (open_new_window), with the user's gesture. What the
// rules keep in the window is loaded in `view`.
void open_from_context_menu(platform::ContextChoice::Fate fate, const std::string& url,
                            platform::WebView& view, const std::array<std::string, 3>& window_hosts,
                            platform::Launcher& launcher);

}  // namespace velmora::app
