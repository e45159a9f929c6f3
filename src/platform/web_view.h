#pragma once
// The web view of a window, as the portable layers see it. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

// Answers one page message. Callable once, from the main thread; answering is optional
// (a message that is never answered leaves the page's promise pending).
using MessageReply = std::function<void(const std::string& reply_json)>;

// Receives the raw text the page posted on the bridge channel. Main thread.
using MessageHandler = std::function<void(const std::string& body, MessageReply reply)>;

// What to do with one navigation. A denied one loads nothing in its place.
struct NavigationDecision {
    bool allow = true;
};
// The facts the engine reports about one request to load a URL. The rules about them live
// with the decider; the web view only fills this in.
struct NavigationRequest {
    std::string url;  // as the engine normalised it
    // Started by the user: a click, a key press, a form submission, or a script acting on one.
    bool user_gesture = false;
    // Asks for a new browsing context (a link's target, window.open). The web view never
    // makes one, whatever the answer; the request is only ever handed out or dropped.
    bool new_window = false;
    bool link_click = false;  // the user activated a link
    // Of the click that started it: 1 primary, 2 middle, 3 secondary; 0 none (keyboard).
    int mouse_button = 0;
    struct Modifiers {
        bool ctrl = false, shift = false, alt = false, meta = false;
    } modifiers;  // held during that click or key press
    // The program itself asked for this load (the window's first URL, WebView::load_url):
    // no page content chose the address.
    bool by_program = false;
    // A server redirect of an earlier request. The engine does not say of which frame.
    bool redirect = false;
};

// Called on the main thread for every navigation, all frames, and for every new-window
// request. For a new-window request only the side effects count: nothing loads in the view.
using NavigationDecider = std::function<NavigationDecision(const NavigationRequest& request)>;

enum class MediaKind { microphone, camera, other };
enum class MediaDecision { allow, deny, ask };
// Media-capture decision for one kind; the web view combines the answers per request.
using MediaDecider = std::function<MediaDecision(MediaKind)>;

// What the page holds of the capture devices, as the engine reports it: in use (capturing
// or muted by the page) or not.
struct CaptureState {
    bool camera = false;
    bool microphone = false;
    bool any() const { return camera || microphone; }
    bool operator==(const CaptureState&) const = default;
};
// Called on the main thread when the state changes.
using CaptureWatcher = std::function<void(const CaptureState&)>;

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

// The server's answer for a main-frame document, reported before its commit.
struct MainResponse {
    std::string url;
    int status = 0;           // the HTTP status; 0 for a document that came without one
    std::string retry_after;  // the Retry-After header as sent; "" when there is none
};

// What becomes of the page in the main frame. Main thread; each member may be empty.
struct PageEvents {
    // The answer for the document about to be committed in the main frame.
    std::function<void(const MainResponse&)> main_response;
    // The main frame started loading another document; it replaces the current one when it
    // commits, and the current one stays when the load fails or is stopped first.
    std::function<void()> started;
    // That load ended without a new document (it failed, was stopped, or became a download):
    // the current document stays.
    std::function<void()> stayed;
    // A new document was committed in the main frame (its page scripts run next).
    std::function<void(const std::string& url)> committed;
    // Returns true when the program shows something of its own instead, so the engine
    // does not show its error text.
    std::function<bool(const LoadFailure&)> load_failed;
    // The page's web process ended; the view stays empty until something is loaded.
    std::function<void(PageGoneReason)> process_gone;
};

// A file the page is about to download.
struct DownloadRequest {
    std::string suggested_name;     // from the server or the page: outside input, never a path
    std::string user_download_dir;  // the desktop's download directory, "" when it names none
    uint64_t expected_bytes = 0;    // the announced size, 0 when unknown
};
// Where and how one download is written. The engine writes to `partial_path` (absolute,
// never overwriting anything there): `created` once it has made that file, `received` with
// the bytes so far as they arrive (false stops the download, which then fails), and then
// reports once: `finished` after the last byte, or `failed` with the engine's error text
// (the partial file may be left behind). Any of them may be null. Main thread.
struct DownloadPlan {
    std::string partial_path;
    std::function<void()> created;
    std::function<bool(uint64_t received_bytes)> received;
    std::function<void()> finished;
    std::function<void(const std::string& error)> failed;
};
// Called on the main thread when a download starts; nullopt cancels it.
using DownloadDecider = std::function<std::optional<DownloadPlan>(const DownloadRequest&)>;

// One entry of the right-click menu the engine offers, by what it does.
enum class ContextAction {
    separator,
    open_link,
    open_link_in_new_window,
    open_image_in_new_window,
    open_media_in_new_window,  // a video or an audio element's source
    open_frame_in_new_window,
    download_link,
    download_image,
    download_media,
    copy_link,
    copy_image,
    copy_image_address,
    copy_media_link,
    copy,
    cut,
    paste,
    paste_as_plain_text,
    delete_text,
    select_all,
    spelling_guess,  // a suggestion for the misspelled word under the pointer
    no_guesses_found,
    ignore_spelling,
    learn_spelling,
    ignore_grammar,
    input_methods,
    unicode,
    insert_emoji,
    text_style,     // font, bold, italic, underline, outline
    media_control,  // play, pause, mute, loop, controls, full screen
    go_back,
    go_forward,
    stop,
    reload,
    inspect_element,
    other,  // anything the program does not know
};

// What the menu is about: the addresses under the pointer ("" where there is none).
struct ContextTarget {
    std::string link_url;
    std::string image_url;
    std::string media_url;
};

// What becomes of one entry.
struct ContextChoice {
    enum class Fate {
        keep,    // the engine's own entry, as it is
        remove,  // not shown
        // Replaced by an entry labelled `label` that, when chosen, reports `url` through
        // ContextMenuRules::open (as a click on a link, or as a new-window request).
        open_link,
        open_new_window,
    };
    Fate fate = Fate::keep;
    std::string label;
    std::string url;
};

// The program's rules for the right-click menu. Main thread; both may be empty (then the
// view shows no menu at all).
struct ContextMenuRules {
    // One choice per entry the engine offers, in the same order.
    std::function<std::vector<ContextChoice>(const std::vector<ContextAction>& entries,
                                             const ContextTarget& target)>
        choose;
    // A replaced entry was chosen by the user.
    std::function<void(ContextChoice::Fate fate, const std::string& url)> open;
};

// A notification the page raised with the web's Notification API, as the engine hands it
// over. The engine has already checked the origin's permission and fired nothing yet but
// "show". Main thread only.
class PageNotification {
  public:
    virtual ~PageNotification() = default;
    std::string title;
    std::string body;
    std::string tag;  // "" when the page gave none
    // The origin of the document the view shows, as that document's own world read it when
    // it started ("https://app.example.org"; "null" for an opaque origin); "" when it did
    // not say. The engine does not say which document raised the notification.
    std::string origin;
    // Called once when the page closes it, or the engine withdraws it (a newer one with its
    // tag, the page going away); not for closed() below.
    std::function<void()> on_withdrawn;
    // The user clicked it: the page's "click" event.
    virtual void clicked() = 0;
    // It left the desktop without a click: the page's "close" event.
    virtual void closed() = 0;
};
// Shows the notification, or refuses it (false: the page hears "close" at once). Main thread.
using NotificationShower = std::function<bool(std::shared_ptr<PageNotification>)>;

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
    // Loads the current document again.
    virtual void reload() = 0;
    // The page's zoom factor: 1.0 is 100 %. It stays across the view's navigations.
    virtual void set_zoom(double level) = 0;
    virtual double zoom() const = 0;
};

}  // namespace velmora::platform
