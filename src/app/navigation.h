#pragma once
// Where the main web view may go: the service's own hosts stay in the window; web and mail
// links elsewhere go to the user's default applications when the user asked for them;
// anything else is the engine's. The window never gets a second browsing context.
#include <array>
#include <string>

#include "platform/launcher.h"
#include "platform/web_view.h"

namespace velmora::app {

// True for a request that would open a new browsing context: one the engine reports as
// such (a link's target, window.open), or a link click with Ctrl or Shift held on the
// primary button or the keyboard. Meta and Alt clicks are the page's, as in a browser tab.
bool opens_new_context(const platform::NavigationRequest& request);

// Decides one request of the main web view, any frame. Main thread.
// A new browsing context (see opens_new_context) is always refused; with a user gesture an
// http, https, mailto or tel address goes to `launcher` in its normalised form.
// Any other navigation:
// - unparsable URL text: allow;
// - host equal to an in-window host: allow, except plain http, which is refused in favour of
//   loading its https form (no address bar shows the user where the page came from);
// - https, http or mailto elsewhere: refused; with a user gesture the normalised URL goes to
//   `launcher` (not awaited, outcome dropped). Without one (an embedded frame, a script on
//   its own) nothing opens: the user did not ask for a browser window;
// - every other scheme: allow.
platform::NavigationDecision decide_navigation(const platform::NavigationRequest& request,
                                               const std::array<std::string, 3>& window_hosts,
                                               platform::Launcher& launcher);

}  // namespace velmora::app
