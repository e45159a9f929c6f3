#pragma once
// Where the main web view may go: the service's own hosts stay in the window; web, mail and
// phone links elsewhere go to the user's default applications when the user asked for them;
// the program's own local pages only when the program loads them; nothing else opens. The
// window never gets a second browsing context.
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
// - a load the program started (`by_program`): allow, whatever the address;
// - host equal to an in-window host: https and wss allow; plain http is refused (no address
//   bar shows the user where the page came from) and, with a user gesture, goes to
//   `launcher` like any web address the window does not show; nothing loads in its place;
// - https, http, mailto or tel elsewhere: refused; with a user gesture the normalised URL
//   goes to `launcher` (not awaited, outcome dropped). Without one (an embedded frame, a
//   script on its own) nothing opens: the user did not ask for a browser window;
// - about:blank and about:srcdoc (empty and inline frames), and blob: URLs made by a
//   service page: allow;
// - everything else is refused: the program's local pages (content may not show them),
//   data:, javascript:, file:, other schemes, and text that does not parse.
platform::NavigationDecision decide_navigation(const platform::NavigationRequest& request,
                                               const std::array<std::string, 3>& window_hosts,
                                               platform::Launcher& launcher);

}  // namespace velmora::app
