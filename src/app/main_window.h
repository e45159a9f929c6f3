#pragma once
// The one top-level window: the remote chat application in a web view.
#include <memory>

#include "framework/app.h"

namespace velmora::app {

// The camera and microphone are granted without a prompt; anything else the engine asks
// the user about.
platform::MediaDecision decide_media(platform::MediaKind kind);

// Creates the window labelled "main", hidden when `hidden` is set, loading the start URL.
// Main thread. Throws std::runtime_error with the toolkit's message on failure.
std::shared_ptr<platform::Window> create_main_window(framework::App& app, bool hidden);

}  // namespace velmora::app
