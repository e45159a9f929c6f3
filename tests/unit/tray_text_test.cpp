/*
 * Checks which text reaches the toolkit for tooltips and menu labels, given valid, broken and
 * overlong UTF-8. One table of inputs and results feeds both tests: the first changes the tooltip
 * of an existing tray, the second passes the same text when the tray is created.
 */
#include "platform/tray.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

using namespace velmora;
using velmora::testing::FakePlatform;

namespace {

const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEllipsis = "\xE2\x80\xA6";

// Text from outside, and what every toolkit receives for it.
struct Case {
    std::string given;
    std::string shown;
};
const std::vector<Case> kCases{
    {"Velmora: 3 unread messages", "Velmora: 3 unread messages"},
    {"Velmora \xC3\xB6" "ffnen", "Velmora \xC3\xB6" "ffnen"},
    {"bad \xC3 byte", "bad " + kFffd + " byte"},
    {"\xFF\xFE", kFffd + kFffd},
    {"", ""},
    {std::string(platform::kMaxTrayTextBytes, 'x'), std::string(platform::kMaxTrayTextBytes, 'x')},
    {std::string(platform::kMaxTrayTextBytes + 1, 'x'),
     std::string(platform::kMaxTrayTextBytes - kEllipsis.size(), 'x') + kEllipsis},
    // Repaired first, then cut: the replacement characters count.
    {std::string(platform::kMaxTrayTextBytes, '\xFF'),
     [] {
         std::string s;
         // Only whole three-byte characters are added, so the result may end up to two bytes below
         // the limit. With room for 10 bytes, three characters fit and take 9.
         while (s.size() + kFffd.size() <= platform::kMaxTrayTextBytes - kEllipsis.size())
             s += kFffd;
         return s + kEllipsis;
     }()},
};

}  // namespace

TEST(TrayText, TheToolkitReceivesValidBoundedTooltips) {
    FakePlatform platform;
    // A single tray takes all the cases in turn, so each text must fully replace the one before.
    auto tray = platform.create_tray({});
    for (const auto& c : kCases) {
        tray->set_tooltip(c.given);
        EXPECT_EQ(platform.last_tray->options.tooltip, c.shown) << c.given.size();
    }
}

TEST(TrayText, TheToolkitReceivesValidBoundedLabelsAndTooltipAtCreation) {
    using Item = platform::MenuItem;
    for (const auto& c : kCases) {
        FakePlatform platform;
        platform::TrayOptions options;
        options.tooltip = c.given;
        options.menu = {{Item::Kind::normal, "open", c.given, true, false},
                        {Item::Kind::separator, "", "", true, false}};
        auto tray = platform.create_tray(options);
        const auto& made = platform.last_tray->options;
        EXPECT_EQ(made.tooltip, c.shown) << c.given.size();
        ASSERT_EQ(made.menu.size(), options.menu.size());
        EXPECT_EQ(made.menu[0].label, c.shown) << c.given.size();
        // Ids pass through unchanged; only the shown text is repaired and cut.
        EXPECT_EQ(made.menu[0].id, "open");
        EXPECT_EQ(made.menu[1].label, "");
    }
}
