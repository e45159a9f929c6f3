/*
 * Checks what becomes of the engine's context menu. A first step gives each offered entry a fate,
 * with an address and label where the program takes the entry over. A second step acts on a chosen
 * fate: it loads the address in the window, hands it to the launcher or does nothing. The tests
 * cover the first step with lists of entries and the second with a fake view and launcher, so the
 * address rules are checked both when the menu is built and when an entry is chosen.
 */
#include "app/context_menu.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "fake_platform.h"

using namespace velmora;
using platform::ContextAction;
using platform::ContextChoice;
using Fate = ContextChoice::Fate;

namespace {

// The hosts whose pages may load in the window, derived from the domain just as the configuration
// does it.
const auto kHosts = config::derive_addresses("velmora.chat").window_hosts;

// Drops addresses and labels so that a whole menu can be compared as one list.
std::vector<Fate> fates(const std::vector<ContextChoice>& choices) {
    std::vector<Fate> out;
    for (const auto& c : choices) out.push_back(c.fate);
    return out;
}

}  // namespace

// The menu the engine offers on a link around an image, with the browser's history entries.
TEST(ContextMenu, LinkAndImageEntriesFollowTheLinkRules) {
    const std::vector<ContextAction> offered{
        ContextAction::open_link,
        ContextAction::open_link_in_new_window,
        ContextAction::download_link,
        ContextAction::copy_link,
        ContextAction::separator,
        ContextAction::open_image_in_new_window,
        ContextAction::download_image,
        ContextAction::copy_image,
        ContextAction::copy_image_address,
        ContextAction::separator,
        ContextAction::go_back,
        ContextAction::go_forward,
        ContextAction::reload,
        ContextAction::separator,
        ContextAction::inspect_element,
    };
    // The link, the image and the media address, in that order. Link and image differ here, so an
    // entry that took the wrong one would show up in the checks below.
    platform::ContextTarget target{"https://elsewhere.test/page", "https://app.velmora.chat/a.png",
                                   ""};
    auto choices = app::choose_context_entries(offered, target);
    // The answer has one choice per offered entry in the same order, so removed entries keep their
    // index. The separator at index 4 stays between link and image entries. The one at index 9
    // goes, because what follows it is removed.
    EXPECT_EQ(fates(choices),
              (std::vector<Fate>{Fate::open_link, Fate::open_new_window, Fate::keep, Fate::keep,
                                 Fate::keep, Fate::open_new_window, Fate::keep, Fate::keep,
                                 Fate::keep, Fate::remove, Fate::remove, Fate::remove, Fate::remove,
                                 Fate::remove, Fate::remove}));
    EXPECT_EQ(choices[0].url, "https://elsewhere.test/page");
    EXPECT_EQ(choices[0].label, "Open Link");
    EXPECT_EQ(choices[1].url, "https://elsewhere.test/page");
    EXPECT_EQ(choices[1].label, "Open Link in Browser");
    // Index 5 takes the image's address, although a link was under the pointer too.
    EXPECT_EQ(choices[5].url, "https://app.velmora.chat/a.png");
    EXPECT_EQ(choices[5].label, "Open Image in Browser");
}

TEST(ContextMenu, EntriesThatWouldDoNothingHereAreRemoved) {
    // One entry with the addresses under the pointer, and the fate it should get.
    struct Case {
        ContextAction action;
        platform::ContextTarget target;
        Fate fate;
    };
    // The fate depends on the address as well as the action. A mail or telephone link can be
    // opened, while script, file, data and blob addresses and the program's own page cannot, and
    // an empty address leaves nothing to open. Downloading media stays even with no address in the
    // target.
    const Case cases[] = {
        {ContextAction::open_link, {"mailto:a@elsewhere.test", "", ""}, Fate::open_link},
        {ContextAction::open_link, {"tel:+123", "", ""}, Fate::open_link},
        {ContextAction::open_link, {"javascript:alert(1)", "", ""}, Fate::remove},
        {ContextAction::open_link, {"velmora://localhost/unreachable.html", "", ""}, Fate::remove},
        {ContextAction::open_link, {"", "", ""}, Fate::remove},
        {ContextAction::open_link_in_new_window, {"file:///etc/passwd", "", ""}, Fate::remove},
        {ContextAction::open_image_in_new_window,
         {"", "data:image/png;base64,AA", ""},
         Fate::remove},
        {ContextAction::open_media_in_new_window,
         {"", "", "https://app.velmora.chat/v.webm"},
         Fate::open_new_window},
        {ContextAction::open_media_in_new_window,
         {"", "", "blob:https://app.velmora.chat/x"},
         Fate::remove},
        {ContextAction::open_frame_in_new_window, {}, Fate::remove},
        {ContextAction::inspect_element, {}, Fate::remove},
        {ContextAction::other, {}, Fate::remove},
        {ContextAction::stop, {}, Fate::remove},
        // Editing, copying and spelling stay as the engine made them.
        {ContextAction::spelling_guess, {}, Fate::keep},
        {ContextAction::no_guesses_found, {}, Fate::keep},
        {ContextAction::learn_spelling, {}, Fate::keep},
        {ContextAction::paste, {}, Fate::keep},
        {ContextAction::copy, {}, Fate::keep},
        {ContextAction::select_all, {}, Fate::keep},
        {ContextAction::insert_emoji, {}, Fate::keep},
        {ContextAction::download_media, {}, Fate::keep},
    };
    for (const auto& c : cases) {
        // Offering a single entry keeps the separator rules out of the result.
        auto choices = app::choose_context_entries({c.action}, c.target);
        // A removed entry still comes back as a choice, with the fate to remove it. The assertion
        // also guards the index below.
        ASSERT_EQ(choices.size(), 1u);
        EXPECT_EQ(choices[0].fate, c.fate)
            << static_cast<int>(c.action) << " " << c.target.link_url;
    }
}

// A separator needs a shown entry before it and another after it, and a run of them shrinks to
// one.
TEST(ContextMenu, SeparatorsStayOnlyBetweenShownEntries) {
    using A = ContextAction;
    // Spelling suggestions, then history (removed), then editing.
    const std::vector<A> offered{A::separator, A::spelling_guess, A::separator, A::go_back,
                                 A::separator, A::separator,      A::copy,      A::paste,
                                 A::separator, A::inspect_element};
    // Traced by index: 0 has nothing before it and goes. 2 follows the spelling guess and stays. 4
    // and 5 go, because with the history entry removed they would repeat the line at 2. 8 goes,
    // because only the removed inspect entry follows.
    EXPECT_EQ(
        fates(app::choose_context_entries(offered, {})),
        (std::vector<Fate>{Fate::remove, Fate::keep, Fate::keep, Fate::remove, Fate::remove,
                           Fate::remove, Fate::keep, Fate::keep, Fate::remove, Fate::remove}));
    // Nothing left to show: no separator either.
    EXPECT_EQ(fates(app::choose_context_entries({A::reload, A::separator, A::inspect_element}, {})),
              (std::vector<Fate>{Fate::remove, Fate::remove, Fate::remove}));
}

// Either list or pointer may be empty: a row with both empty expects the choice to have no effect
// at all.
struct OpenCase {
    Fate fate;
    const char* url;
    std::vector<std::string> loaded;  // in the window
    const char* opened;               // by the launcher; nullptr for nothing
};

TEST(ContextMenu, ChosenEntriesGoWhereTheLinkRulesSay) {
    // The look-alike address begins with the app host but belongs to another domain, so hosts must
    // be compared whole and not by prefix. Refused addresses are tried here again, so this step
    // does not rely on the menu having dropped them. The last row shows that a kept entry is left
    // to the engine, even for an address the window could load.
    const OpenCase cases[] = {
        // Open Link: the service stays in the window, anything else goes outside.
        {Fate::open_link,
         "https://app.velmora.chat/next?x=1",
         {"https://app.velmora.chat/next?x=1"},
         nullptr},
        {Fate::open_link, "https://www.velmora.chat/", {"https://www.velmora.chat/"}, nullptr},
        // Plain http to the service is not shown in the window: the browser gets it.
        {Fate::open_link, "http://velmora.chat/p", {}, "http://velmora.chat/p"},
        {Fate::open_link, "https://elsewhere.test/page", {}, "https://elsewhere.test/page"},
        {Fate::open_link,
         "https://app.velmora.chat.elsewhere.test/",
         {},
         "https://app.velmora.chat.elsewhere.test/"},
        {Fate::open_link, "mailto:a@elsewhere.test", {}, "mailto:a@elsewhere.test"},
        {Fate::open_link, "javascript:alert(1)", {}, nullptr},
        {Fate::open_link, "velmora://localhost/unreachable.html", {}, nullptr},
        // Open in a new window: never in the window; web addresses, the service's too, go to
        // the browser as a link with a new-window target does.
        {Fate::open_new_window,
         "https://app.velmora.chat/next",
         {},
         "https://app.velmora.chat/next"},
        {Fate::open_new_window, "https://elsewhere.test/a.png", {}, "https://elsewhere.test/a.png"},
        {Fate::open_new_window, "file:///etc/passwd", {}, nullptr},
        {Fate::keep, "https://app.velmora.chat/", {}, nullptr},
    };
    for (const auto& c : cases) {
        // A new view and launcher for each row, so that loads and openings from an earlier row
        // cannot satisfy a later one.
        velmora::testing::FakeWebView view;
        velmora::testing::FakeLauncher launcher;
        app::open_from_context_menu(c.fate, c.url, view, kHosts, launcher);
        // Compares the whole list, which also catches a second load or one that should have gone
        // to the browser.
        EXPECT_EQ(view.loads, c.loaded) << c.url;
        if (c.opened) {
            // Exactly one opening is required, and the assertion stops before the index below
            // would read an empty list.
            ASSERT_EQ(launcher.opened.size(), 1u) << c.url;
            EXPECT_EQ(launcher.opened[0].first, c.opened);
        } else {
            EXPECT_TRUE(launcher.opened.empty()) << c.url;
        }
    }
}
