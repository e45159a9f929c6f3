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

// Why the process that ran the page went away.
enum class PageGoneReason { crashed, memory_limit, terminated };

// How a main-frame load ended without a page.
enum class LoadFailureKind {
    network,    // name not resolved, refused, reset, timed out, unreachable
    tls,        // the server's certificate was not accepted
    cancelled,  // stopped by the navigation decision or replaced by another navigation
    other,
};

struct LoadFailure {
    std::string url;
    LoadFailureKind kind = LoadFailureKind::other;
    std::string message;  // the engine's text; outside input
};

// What becomes of the page in the main frame. Main thread; each member may be empty.
struct PageEvents {
    // A new document was committed in the main frame (its page scripts run next).
    std::function<void(const std::string& url)> committed;
    // Returns true when the program shows something of its own instead, so the engine
    // does not show its error text.
    std::function<bool(const LoadFailure&)> load_failed;
    // The page's web process ended; the view stays empty until something is loaded.
    std::function<void(PageGoneReason)> process_gone;
};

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
