#pragma once
// Camera and microphone: who may use them, and showing the user that they are in use.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tray.h"
#include "platform/web_view.h"

namespace velmora::app {

// The main frame's document as the engine last reported it.
struct TopDocument {
    std::string url;       // the committed URL; "" before the first commit or after a crash
    bool leaving = false;  // another document is loading in its place
    bool shown = true;     // its window is on the screen (not hidden to the tray)
};

// Decides one capture request of the main web view. Main thread.
// - camera, microphone: granted without a prompt only while the committed top document is
//   the app origin (https, the app host, the default port), is not being replaced and its
//   window is shown; refused for every other document (the other service hosts, the
//   program's local pages, a document on its way out) and while the window is hidden, as
//   after a start at login: nobody would see a call start. Frames never get that far: the top document gives its frame
//   elements a policy that allows no capture, so the engine refuses them itself;
// - any other kind (the screen): left to the engine.
platform::MediaDecision decide_capture(platform::MediaKind kind, const TopDocument& top,
                                       const std::string& app_host);

// The window title while capture is on: the product name and what is in use.
std::string capture_title(const std::string& product_name, const platform::CaptureState& state);
// The tray's hover text with what is in use added on a line of its own.
std::string capture_tooltip(const std::string& tooltip, const platform::CaptureState& state);
// The tray picture with a red "on air" mark in its lower-left corner while capture is on;
// unchanged otherwise, and for an image of the wrong byte count.
platform::RgbaImage capture_tray_icon(const platform::RgbaImage& icon,
                                      const platform::CaptureState& state);

// What the engine says is in use, for those who show it. Main thread.
class CaptureIndicator {
  public:
    using Observer = std::function<void(const platform::CaptureState&)>;
    const platform::CaptureState& state() const { return state_; }
    // Observers hear every change, not the state they were added in.
    void watch(Observer observer) { observers_.push_back(std::move(observer)); }
    void update(const platform::CaptureState& state);

  private:
    platform::CaptureState state_;
    std::vector<Observer> observers_;
};

}  // namespace velmora::app
