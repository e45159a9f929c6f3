#pragma once
// Where the main web view may go: the service's own hosts stay in the window; web and mail
// links elsewhere go to the user's default applications; anything else is the engine's.
#include <array>
#include <string>

#include "platform/launcher.h"
#include "platform/web_view.h"

namespace velmora::app {

// Decides one navigation of the main web view, any frame. Main thread.
// - unparsable URL text: allow;
// - host equal to an in-window host: allow, except plain http, which is refused in favour of
//   loading its https form (no address bar shows the user where the page came from);
// - https, http or mailto elsewhere: the normalised URL goes to `launcher` (not awaited,
//   outcome dropped) and the navigation is refused;
// - every other scheme: allow.
platform::NavigationDecision decide_navigation(const std::string& url_text,
                                               const std::array<std::string, 3>& window_hosts,
                                               platform::Launcher& launcher);

}  // namespace velmora::app
