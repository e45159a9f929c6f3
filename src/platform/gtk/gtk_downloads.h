#pragma once
// Downloads of a web context: each one asks the decider of the window it came from where to
// write, is written without overwriting, and reports its end. Main thread.
#include <webkit2/webkit2.h>

#include <functional>

#include "platform/web_view.h"

namespace velmora::platform::gtk {

// Finds the decider of the window showing `view`; null (or an empty decider) cancels.
using DownloadDeciderLookup = std::function<const DownloadDecider*(WebKitWebView* view)>;

// Handles every download the context starts. `lookup` must stay callable while the context lives.
void handle_downloads(WebKitWebContext* context, DownloadDeciderLookup lookup);

}  // namespace velmora::platform::gtk
