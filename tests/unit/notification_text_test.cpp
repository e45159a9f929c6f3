/*
 * Checks the helpers that prepare a desktop notification: repairing, capping and escaping its
 * text, pacing bursts, bounding its action buttons, and deciding which pictures and hints go
 * along. Tests are mostly tables of input and expected result run through free functions that keep
 * no state between rows. The burst counter is the exception: each call changes what the next one
 * answers, so its calls form one timeline that has to stay in order. Limits are taken from the
 * platform's constants where they exist, so those expectations move along with a changed limit.
 */
#include "platform/notification_text.h"

#include <gtest/gtest.h>

using namespace velmora::platform;
using namespace std::chrono_literals;

TEST(NotificationText, TheBodyIsEscapedOnlyForServersThatRenderMarkup) {
    struct Case {
        std::string body;
        std::string with_markup;
    };
    const std::vector<Case> cases{
        {"if a < b && c > d then we ship", "if a &lt; b &amp;&amp; c &gt; d then we ship"},
        {"<b>not bold</b>", "&lt;b&gt;not bold&lt;/b&gt;"},
        {"&amp; stays as typed", "&amp;amp; stays as typed"},
        {"<a href=\"https://x.example/\">click</a>",
         "&lt;a href=&quot;https://x.example/&quot;&gt;click&lt;/a&gt;"},
        {"it's", "it&apos;s"},
        {"plain text, ünïcødé", "plain text, ünïcødé"},
        {"", ""},
    };
    // Each string is tried with markup on and off as the body, then as a title with markup on. A
    // title that came back escaped would show entities to the user.
    for (const auto& c : cases) {
        EXPECT_EQ(notification_text("t", c.body, true).body, c.with_markup) << c.body;
        EXPECT_EQ(notification_text("t", c.body, false).body, c.body) << c.body;
        // Titles are never markup, so they go as they are.
        EXPECT_EQ(notification_text(c.body, "", true).title, c.body);
    }
}

TEST(NotificationText, TitleAndBodyAreCappedOnACharacterBoundary) {
    // Three bytes in UTF-8, and they count towards the cap: "eleven chars" capped at 10 keeps 7
    // bytes of text, "eleven ", and the ellipsis fills the other 3.
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    // The room for text is the cap less 3, rounded down to a whole character. For "aéééé" at 7
    // that leaves 4 bytes: "aé" takes 3, the next "é" would make 5, so the result has 6 bytes, not
    // 7. For the four-byte character, "ab" plus 4 is 6, over the same 4. At a cap of 2 not even
    // the ellipsis fits, so nothing is left.
    const std::vector<Case> cases{
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven chars", 10, "eleven " + ellipsis},
        // "é" is two bytes: never half of it.
        {"aaaaaaéé", 9, "aaaaaa" + ellipsis},
        {"aéééé", 7, "aé" + ellipsis},
        // A four-byte character right at the cut.
        {"ab\xF0\x9F\x98\x80"
         "cdef",
         7, "ab" + ellipsis},
        {"abcdef", 2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cap_utf8(c.text, c.max), c.expected) << c.text << " " << c.max;

    const std::string long_text(100000, 'x');
    auto text = notification_text(long_text, long_text, false);
    EXPECT_EQ(text.title.size(), kMaxNotificationTitleBytes);
    // The sizes can be compared exactly because 'x' is one byte: no character straddles the cut,
    // so the ellipsis ends right at the cap.
    EXPECT_EQ(text.body.size(), kMaxNotificationBodyBytes);
    EXPECT_TRUE(text.body.ends_with(ellipsis));
    // Capped before escaping: the user reads the same number of characters either way, and
    // no entity is cut in half.
    const std::string angles(100000, '<');
    auto escaped = notification_text("t", angles, true).body;
    // Every kept '<' becomes the four bytes of "&lt;", so the escaped body may be about four times
    // the cap. The ellipsis is added once and is not escaped.
    EXPECT_EQ(escaped.size(), (kMaxNotificationBodyBytes - ellipsis.size()) * 4 + ellipsis.size());
    EXPECT_TRUE(escaped.ends_with("&lt;" + ellipsis));
}

TEST(NotificationText, InvalidUtf8BecomesTheReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    // One replacement for each rejected byte, not one for each broken sequence: the cut E2 82
    // gives two, the surrogate ED A0 80 gives three, and F4 90 80 80, past U+10FFFF, gives four.
    // Valid sequences pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"bad \xFF end", "bad " + fffd + " end"},
        {"lone \x80", "lone " + fffd},
        {"cut \xE2\x82", "cut " + fffd + fffd},
        {"overlong \xC0\xAF", "overlong " + fffd + fffd},
        {"surrogate \xED\xA0\x80", "surrogate " + fffd + fffd + fffd},
        {"too high \xF4\x90\x80\x80", "too high " + fffd + fffd + fffd + fffd},
        {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(valid_utf8(in), out) << in;
        EXPECT_EQ(notification_text(in, in, false).title, out);
    }
}

TEST(NotificationBurst, PastTheBurstEachOneReplacesTheLastUntilThePaceDrops) {
    NotificationBurst burst(3, 10s);
    // Time is passed in, so the test moves the clock itself and needs no sleeping.
    NotificationBurst::Clock::time_point t{};
    std::vector<bool> replaced;
    for (int i = 0; i < 6; ++i) replaced.push_back(burst.replaces_last(t + i * 100ms));
    EXPECT_EQ(replaced, (std::vector<bool>{false, false, false, true, true, true}));
    // Still within ten seconds of the third-last one: replaces.
    EXPECT_TRUE(burst.replaces_last(t + 9s));
    // Ten seconds after the third-last one: a new notification again.
    EXPECT_FALSE(burst.replaces_last(t + 20s));
    // The call before this one was at 20s, 11 seconds earlier, so nothing falls inside the
    // ten-second window.
    EXPECT_FALSE(burst.replaces_last(t + 31s));

    // One a minute never counts as a burst.
    NotificationBurst slow;
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(slow.replaces_last(t + i * 60s)) << i;
    // Fifty at once: the default burst lets ten through as new ones.
    NotificationBurst storm;
    int added = 0;
    // Asking also records the notification: all fifty share one time, yet the answer changes from
    // false to true. So it is asked once per notification, and a false answer counts as a new one.
    for (int i = 0; i < 50; ++i) added += storm.replaces_last(t) ? 0 : 1;
    EXPECT_EQ(added, static_cast<int>(NotificationBurst::kDefaultLimit));
}

TEST(NotificationActions, AtMostAFewUsableActionsWithCappedLabels) {
    namespace platform = velmora::platform;
    using platform::NotificationAction;
    const std::string long_label(300, 'L');
    struct Case {
        const char* what;
        std::vector<NotificationAction> given;
        std::vector<NotificationAction> offered;
    };
    // Five usable actions come back as the first three, in the order given. Unusable ones are
    // dropped whole, and the usable one after them is still offered.
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"kept in order",
         {{"reply", "Reply"}, {"read", "Read"}},
         {{"reply", "Reply"}, {"read", "Read"}}},
        {"past the bound",
         {{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}, {"e", "E"}},
         {{"a", "A"}, {"b", "B"}, {"c", "C"}}},
        {"the body click's name and empty ids are left out",
         {{"default", "Hijack"}, {"", "Empty"}, {"ok", "OK"}},
         {{"ok", "OK"}}},
        {"an id too long is left out, not cut",
         {{std::string(platform::kMaxNotificationActionIdBytes + 1, 'i'), "Long"}, {"ok", "OK"}},
         {{"ok", "OK"}}},
        {"an id that is not UTF-8 is left out", {{"\xff", "Bad"}, {"ok", "OK"}}, {{"ok", "OK"}}},
        {"a long label is cut",
         {{"ok", long_label}},
         {{"ok", platform::cap_utf8(long_label, platform::kMaxNotificationActionTitleBytes)}}},
    };
    for (const auto& c : cases) {
        auto offered = platform::bounded_actions(c.given);
        // Has to stop the test on a mismatch: the loop below indexes the expected list by the size
        // of the returned one.
        ASSERT_EQ(offered.size(), c.offered.size()) << c.what;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            EXPECT_EQ(offered[i].id, c.offered[i].id) << c.what;
            EXPECT_EQ(offered[i].title, c.offered[i].title) << c.what;
        }
    }
}

TEST(NotificationPicture, TheAppsPictureGoesOnlyWhereItAddsSomething) {
    // Four bytes a pixel make 16 for 2 by 2, so 15 is one short. The picture without width needs 0
    // bytes and has 0, so a check of the byte count alone would let it pass.
    const RgbaImage whole{2, 2, std::vector<uint8_t>(16, 0xff)};
    const RgbaImage short_of_bytes{2, 2, std::vector<uint8_t>(15, 0xff)};
    const RgbaImage no_width{0, 2, {}};
    struct Case {
        const char* what;
        const RgbaImage* picture;
        bool icon_found;
        bool has_picture;
        bool adds;
    };
    // The first row meets all the conditions: a usable picture, no icon found, no picture already
    // there. Each later row breaks one of them.
    const std::vector<Case> cases{
        {"the theme lacks the icon", &whole, false, false, true},
        {"the theme finds the icon", &whole, true, false, false},
        {"the notification has a picture of its own", &whole, false, true, false},
        {"no picture", nullptr, false, false, false},
        {"a picture short of its bytes", &short_of_bytes, false, false, false},
        {"a picture without width", &no_width, false, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adds_app_picture(c.picture, c.icon_found, c.has_picture), c.adds) << c.what;
}

TEST(NotificationPicture, TheEnginesHintsStayButItsDesktopEntry) {
    const std::vector<std::pair<const char*, bool>> kept{
        {"desktop-entry", false}, {"image-data", true}, {"sound-name", true},
        {"urgency", true},        {"category", true},
    };
    for (const auto& [name, keeps] : kept) EXPECT_EQ(keeps_engine_hint(name), keeps) << name;
    // The names servers read a picture under, the old one and the path included.
    const std::vector<std::pair<const char*, bool>> pictures{
        {"image-data", true},     {"image_data", true}, {"image-path", true},
        {"desktop-entry", false}, {"image", false},
    };
    for (const auto& [name, picture] : pictures) EXPECT_EQ(is_picture_hint(name), picture) << name;
}
