#include "app/context_menu.h"

#include "app/navigation.h"
#include "config/url.h"
#include "i18n/i18n.h"

namespace velmora::app {
namespace {

using platform::ContextAction;
using platform::ContextChoice;
using Fate = ContextChoice::Fate;

// Addresses the link rules can do something with: the window, the browser or the mail,
// phone and other default applications.
bool opens_somewhere(const std::string& text, bool web_only) {
    auto url = config::parse_url(text);
    if (!url) return false;
    if (url->scheme == "https" || url->scheme == "http") return true;
    return !web_only && (url->scheme == "mailto" || url->scheme == "tel");
}

ContextChoice replaced(Fate fate, const char* label, const std::string& url) {
    return {fate, i18n::tr(label), url};
}

ContextChoice choose(ContextAction action, const platform::ContextTarget& target) {
    const ContextChoice keep{Fate::keep, {}, {}};
    const ContextChoice remove{Fate::remove, {}, {}};
    switch (action) {
        case ContextAction::open_link:
            if (!opens_somewhere(target.link_url, false)) return remove;
            return replaced(Fate::open_link, N_("Open Link"), target.link_url);
        case ContextAction::open_link_in_new_window:
            // Never a second window: a web address goes to the browser, as a link with a
            // new-window target does.
            if (!opens_somewhere(target.link_url, false)) return remove;
            return replaced(Fate::open_new_window, N_("Open Link in Browser"), target.link_url);
        case ContextAction::open_image_in_new_window:
            if (!opens_somewhere(target.image_url, true)) return remove;
            return replaced(Fate::open_new_window, N_("Open Image in Browser"), target.image_url);
        case ContextAction::open_media_in_new_window:
            if (!opens_somewhere(target.media_url, true)) return remove;
            return replaced(Fate::open_new_window, N_("Open Media in Browser"), target.media_url);
        case ContextAction::separator:
        case ContextAction::download_link:
        case ContextAction::download_image:
        case ContextAction::download_media:
        case ContextAction::copy_link:
        case ContextAction::copy_image:
        case ContextAction::copy_image_address:
        case ContextAction::copy_media_link:
        case ContextAction::copy:
        case ContextAction::cut:
        case ContextAction::paste:
        case ContextAction::paste_as_plain_text:
        case ContextAction::delete_text:
        case ContextAction::select_all:
        case ContextAction::spelling_guess:
        case ContextAction::no_guesses_found:
        case ContextAction::ignore_spelling:
        case ContextAction::learn_spelling:
        case ContextAction::ignore_grammar:
        case ContextAction::input_methods:
        case ContextAction::unicode:
        case ContextAction::insert_emoji:
        case ContextAction::text_style:
        case ContextAction::media_control:
            return keep;
        // The frame's address is not given; the window has no history to move in and no
        // address bar, and Ctrl+R reloads the service; developer tools are not offered.
        case ContextAction::open_frame_in_new_window:
        case ContextAction::go_back:
        case ContextAction::go_forward:
        case ContextAction::stop:
        case ContextAction::reload:
        case ContextAction::inspect_element:
        case ContextAction::other:
            return remove;
    }
    return remove;
}

}  // namespace

std::vector<ContextChoice> choose_context_entries(const std::vector<ContextAction>& entries,
                                                  const platform::ContextTarget& target) {
    std::vector<ContextChoice> choices;
    choices.reserve(entries.size());
    for (ContextAction action : entries) choices.push_back(choose(action, target));
    // Separators only between shown entries, one at a time.
    bool after_entry = false;
    std::ptrdiff_t pending = -1;  // a separator kept for now, until an entry follows it
    for (size_t i = 0; i < entries.size(); ++i) {
        if (choices[i].fate == Fate::remove) continue;
        if (entries[i] == ContextAction::separator) {
            if (!after_entry || pending >= 0) {
                choices[i] = {Fate::remove, {}, {}};
            } else {
                pending = static_cast<std::ptrdiff_t>(i);
            }
            continue;
        }
        after_entry = true;
        pending = -1;
    }
    if (pending >= 0) choices[static_cast<size_t>(pending)] = {Fate::remove, {}, {}};
    return choices;
}

void open_from_context_menu(ContextChoice::Fate fate, const std::string& url,
                            platform::WebView& view, const std::array<std::string, 3>& window_hosts,
                            platform::Launcher& launcher) {
    if (fate != Fate::open_link && fate != Fate::open_new_window) return;
    platform::NavigationRequest request;
    request.url = url;
    request.user_gesture = true;
    request.link_click = true;
    request.mouse_button = 1;
    request.new_window = fate == Fate::open_new_window;
    auto verdict = decide_navigation(request, window_hosts, launcher);
    if (request.new_window) return;  // handed out or dropped; never loaded here
    if (verdict.allow) view.load_url(url);
}

}  // namespace velmora::app
