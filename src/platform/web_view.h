#pragma once
// The web view of a window, as the portable layers see it. Main thread only.
#include <functional>
#include <string>

namespace velmora::platform {

// Answers one page message. Callable once, from the main thread; answering is optional
// (a message that is never answered leaves the page's promise pending).
using MessageReply = std::function<void(const std::string& reply_json)>;

// Receives the raw text the page posted on the bridge channel. Main thread.
using MessageHandler = std::function<void(const std::string& body, MessageReply reply)>;

// What to do with one navigation. `load_instead`, when not empty on a denied top-level
// navigation, is loaded in its place (e.g. the https form of an http URL).
struct NavigationDecision {
    bool allow = true;
    std::string load_instead;
};
// Called on the main thread for every navigation, all frames, with the URL as the engine
// normalised it.
using NavigationDecider = std::function<NavigationDecision(const std::string& url)>;

enum class MediaKind { microphone, camera, other };
enum class MediaDecision { allow, deny, ask };
// Media-capture decision for one kind; the web view combines the answers per request.
using MediaDecider = std::function<MediaDecision(MediaKind)>;

class WebView {
public:
    virtual ~WebView() = default;
    // The URL of the document currently shown, as the engine reports it ("" before any load).
    virtual std::string current_url() const = 0;
    virtual void load_url(const std::string& url) = 0;
    // Runs a script in the page's main world; the result is discarded.
    virtual void evaluate_script(const std::string& script) = 0;
    // Tells the engine whether the view is on screen, so it can throttle and release memory.
    virtual void set_visible_hint(bool /*visible*/) {}
};

}  // namespace velmora::platform
