// GtkWebView's right-click menu: WebKit's entries are reported as ContextActions and the
// menu is rebuilt from the choices the window's rules make.
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_web_view.h"

namespace velmora::platform::gtk {

namespace {

// Turns one engine entry into the program's own vocabulary, so the rules never handle WebKit
// types. Separators are tested first because they carry no stock action to switch on. The mapping
// loses detail on purpose of the result type: "download video" and "download audio" both come out
// as download_media, so the rules cannot tell them apart.
ContextAction context_action(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) return ContextAction::separator;
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            return ContextAction::open_link;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            return ContextAction::open_link_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            return ContextAction::open_image_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            return ContextAction::open_media_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            return ContextAction::open_frame_in_new_window;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            return ContextAction::download_link;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            return ContextAction::download_image;
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return ContextAction::download_media;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            return ContextAction::copy_link;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return ContextAction::copy_image;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            return ContextAction::copy_image_address;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
            return ContextAction::copy_media_link;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return ContextAction::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return ContextAction::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return ContextAction::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            return ContextAction::paste_as_plain_text;
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            return ContextAction::delete_text;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return ContextAction::select_all;
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            return ContextAction::spelling_guess;
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            return ContextAction::no_guesses_found;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            return ContextAction::ignore_spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            return ContextAction::learn_spelling;
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return ContextAction::ignore_grammar;
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            return ContextAction::input_methods;
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            return ContextAction::unicode;
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            return ContextAction::insert_emoji;
        // The font submenu and the single styles share one value, so a rule sees text_style
        // without learning which style the entry sets.
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
            return ContextAction::text_style;
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
        case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
        case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
        case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
            return ContextAction::media_control;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            return ContextAction::go_back;
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            return ContextAction::go_forward;
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            return ContextAction::stop;
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            return ContextAction::reload;
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
            return ContextAction::inspect_element;
        // Entries without a listed stock action are still reported, not skipped: on_context_menu
        // needs one action per entry to match the choices by position.
        default:
            return ContextAction::other;
    }
}

// What a replaced entry opens when it is chosen.
struct ContextOpen {
    // The view is borrowed; fate and url are copies, because the vector of choices is gone by the
    // time the user picks an entry.
    GtkWebView* view;
    ContextChoice::Fate fate;
    std::string url;
};

}  // namespace

// The engine's menu, entry by entry under the program's rules; an empty menu is not shown.
gboolean GtkWebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult* hit, gpointer self) {
    auto* w = static_cast<GtkWebView*>(self);
    const ContextMenuRules& rules = w->options_.context_menu;
    // TRUE tells WebKit not to show the menu. Without both rules there is no menu at all, rather
    // than the engine's own.
    if (!rules.choose || !rules.open) return TRUE;
    // These two vectors run in parallel: actions[i] describes items[i], and choices[i] later
    // decides over the same entry.
    std::vector<WebKitContextMenuItem*> items;
    std::vector<ContextAction> actions;
    // The list belongs to the menu and must not be freed here. It is read to its end before the
    // menu is changed.
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        items.push_back(item);
        actions.push_back(context_action(item));
    }
    ContextTarget target;
    // The three tests are independent, since one click can hit several things: an image inside a
    // link fills both link_url and image_url. An address whose test fails keeps the target's
    // initial value.
    if (webkit_hit_test_result_context_is_link(hit))
        target.link_url = text_or_empty(webkit_hit_test_result_get_link_uri(hit));
    if (webkit_hit_test_result_context_is_image(hit))
        target.image_url = text_or_empty(webkit_hit_test_result_get_image_uri(hit));
    if (webkit_hit_test_result_context_is_media(hit))
        target.media_url = text_or_empty(webkit_hit_test_result_get_media_uri(hit));
    // The rules see the whole menu in one call and must answer with one choice per entry, in the
    // same order.
    std::vector<ContextChoice> choices = rules.choose(actions, target);
    // Choices are matched by index alone, so a different count cannot be applied: 6 choices for 7
    // entries means no menu. The test comes before the menu is touched.
    if (choices.size() != items.size()) return TRUE;

    // The menu holds its entries: keep ours while it is emptied and filled again.
    for (auto* item : items) g_object_ref(item);
    webkit_context_menu_remove_all(menu);
    // Entries are appended in their old order, so the rules can drop or replace an entry but not
    // move it.
    for (size_t i = 0; i < items.size(); ++i) {
        const ContextChoice& choice = choices[i];
        // A kept entry goes back as the same object, with the engine's own action behind it; the
        // label and url of its choice are not used.
        if (choice.fate == ContextChoice::Fate::keep) {
            webkit_context_menu_append(menu, items[i]);
        } else if (choice.fate != ContextChoice::Fate::remove) {
            // Each entry of one menu needs an action name of its own.
            std::string name = "velmora-context-" + std::to_string(i);
            // The index makes the name unique: the entry at position 3 gets "velmora-context-3".
            // The null parameter type means the action is activated without a value.
            GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
            // The handler is a plain C callback and cannot capture, so its data travels in a heap
            // ContextOpen. The destroy notify deletes that when the closure goes away, whether or
            // not the entry was ever chosen.
            g_signal_connect_data(
                action.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                    auto* open = static_cast<ContextOpen*>(data);
                    // The rule is looked up at the moment of the click, from the view's options,
                    // not stored with the entry.
                    const auto& rules = open->view->options_.context_menu;
                    if (rules.open) rules.open(open->fate, open->url);
                }),
                new ContextOpen{w, choice.fate, choice.url},
                [](gpointer data, GClosure*) { delete static_cast<ContextOpen*>(data); },
                GConnectFlags(0));
            // The new item holds its own reference to the action, so the action outlives the local
            // pointer, which lets go at the end of this pass.
            webkit_context_menu_append(
                menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()),
                                                                choice.label.c_str(), nullptr));
        }
    }
    // Gives back the references taken before the menu was emptied. Kept entries live on through
    // the menu's reference; for removed and replaced ones this ends our hold.
    for (auto* item : items) g_object_unref(item);
    // TRUE suppresses the menu when each entry was removed; FALSE lets WebKit show what was
    // rebuilt.
    return webkit_context_menu_get_n_items(menu) == 0;
}
}  // namespace velmora::platform::gtk
