/*
 * Follows the unread badge from its value to the places that show it: the text and tooltip, the
 * pixels drawn over an icon, the `set_badge` command, the launcher entry and the tray. The value
 * and drawing tests call plain functions. The service and tray tests build an app over a fake
 * platform, which the app owns while the test keeps a raw pointer to read what it recorded.
 * Commands go straight to the service's handler, and the platform is drained before the effects of
 * a command are looked at.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/tray_menu.h"
#include "config/app_config.h"
#include "config/window_icon.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "services/badge/badge_service.h"

using namespace velmora;
using nlohmann::json;
using services::badge::BadgeService;
using services::badge::UnreadBadge;
using velmora::testing::FakePlatform;

namespace {

// Four bytes a pixel with full alpha, so a size of 32 gives 4096 bytes.
platform::RgbaImage solid(uint32_t size, uint8_t r, uint8_t g, uint8_t b) {
    platform::RgbaImage image{size, size, {}};
    for (uint32_t i = 0; i < size * size; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, 255});
    return image;
}

// Pixels lie row by row: in an image 32 wide, x 5 and y 2 start at byte (2 * 32 + 5) * 4 = 276.
// There is no bounds check, and the pointer lasts only as long as the image's buffer.
const uint8_t* pixel(const platform::RgbaImage& image, uint32_t x, uint32_t y) {
    return &image.rgba[(size_t{y} * image.width + x) * 4];
}

// Red has some tolerance but must be opaque; white must be exact, so a digit's blended edge is not
// counted. The green base (16, 96, 16) passes neither test, so whatever they count was drawn by
// the badge.
bool is_red(const uint8_t* p) { return p[0] > 200 && p[1] < 80 && p[2] < 80 && p[3] == 255; }
bool is_white(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

}  // namespace

TEST(UnreadBadge, TextAndTooltip) {
    struct Case {
        UnreadBadge badge;
        std::string text;
        std::string tooltip;
    };
    // The text stops at "99+" from 100 on, while the tooltip keeps the exact number. The last
    // count is far beyond 32 bits, so a narrower type anywhere on the way would change its
    // tooltip.
    const std::vector<Case> cases{
        {UnreadBadge{}, "", "Velmora"},
        {UnreadBadge::of(0), "", "Velmora"},
        {UnreadBadge::dot(), "", "Velmora: unread messages"},
        {UnreadBadge::of(1), "1", "Velmora: 1 unread message"},
        {UnreadBadge::of(3), "3", "Velmora: 3 unread messages"},
        {UnreadBadge::of(99), "99", "Velmora: 99 unread messages"},
        {UnreadBadge::of(100), "99+", "Velmora: 100 unread messages"},
        {UnreadBadge::of(9007199254740991ull), "99+", "Velmora: 9007199254740991 unread messages"},
    };
    for (const auto& c : cases) {
        // The tooltip labels a failure because the text is empty in three of the cases.
        EXPECT_EQ(services::badge::badge_text(c.badge), c.text) << c.tooltip;
        EXPECT_EQ(services::badge::badge_tooltip("Velmora", c.badge), c.tooltip);
    }
    EXPECT_FALSE(UnreadBadge::of(0).visible);
}

TEST(DrawBadge, RedBadgeInTheTopRightCornerWithWhiteDigitsAndTheRestUntouched) {
    const auto base = solid(32, 0x10, 0x60, 0x10);
    for (std::string text : {"", "3", "42", "99+"}) {
        auto out = config::draw_badge(base, text);
        ASSERT_EQ(out.width, 32u);
        // A fatal check: the loops below index the buffer as 32 by 32 and would read past the end
        // of a shorter one.
        ASSERT_EQ(out.rgba.size(), base.rgba.size());
        // The lower left half is the icon as it was.
        for (uint32_t y = 17; y < 32; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                ASSERT_EQ(0, std::memcmp(pixel(out, x, y), pixel(base, x, y), 4))
                    << text << " " << x << "," << y;
            }
        }
        int red = 0, white = 0;
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                red += is_red(pixel(out, x, y));
                white += is_white(pixel(out, x, y));
            }
        }
        EXPECT_GT(red, 40) << text;
        // Empty text is the dot, which has no white at all. With digits the bound grows with the
        // length: "99+" needs more than 30 white pixels.
        if (text.empty())
            EXPECT_EQ(white, 0);
        else
            EXPECT_GT(white, 10 * static_cast<int>(text.size())) << text;
    }
    // Each count draws its own picture.
    EXPECT_NE(config::draw_badge(base, "3").rgba, config::draw_badge(base, "8").rgba);
    EXPECT_NE(config::draw_badge(base, "3").rgba, config::draw_badge(base, "").rgba);
    EXPECT_NE(config::draw_badge(base, "99").rgba, config::draw_badge(base, "99+").rgba);
}

TEST(DrawBadge, AMalformedImageComesBackUnchanged) {
    // 32 by 32 would need 4096 bytes and the buffer has 100, so drawing by the stated size would
    // run out of bounds.
    platform::RgbaImage broken{32, 32, std::vector<uint8_t>(100, 7)};
    EXPECT_EQ(config::draw_badge(broken, "3").rgba, broken.rgba);
    platform::RgbaImage empty;
    EXPECT_TRUE(config::draw_badge(empty, "3").rgba.empty());
}

namespace {

class BadgeServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto p = std::make_unique<FakePlatform>();
        // Taken before the move below empties `p`. The pointer stays good for as long as `app_`
        // keeps the platform.
        platform_ = p.get();
        framework::AppBuilder builder(std::move(p));
        builder.service(std::make_unique<BadgeService>());
        auto built = builder.build(config::build_app_config(), 0, nullptr);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // `app_` or `service_`.
        ASSERT_TRUE(built.ok());
        app_ = std::move(built.value());
        service_ = app_->service<BadgeService>("badge");
        ASSERT_NE(service_, nullptr);
        service_->watch([this](const UnreadBadge& b) { seen_.push_back(b); });
    }

    framework::CommandResult call(const json& args, const std::string& command = "set_badge") {
        framework::CommandCall c{command, args, "main", nullptr};
        // The handler returns an optional: no value means the command is not this service's, which
        // differs from a refusal, a value whose `ok()` is false.
        auto result = service_->handle_command(*app_, c);
        EXPECT_TRUE(result.has_value()) << command;
        // Runs the work queued for the main thread, so a caller can read `updates()` and `seen_`
        // as soon as this returns.
        platform_->drain();
        return result.value_or(framework::CommandResult(nullptr));
    }
    // The reference follows the live list, but a reference to one of its elements may dangle once
    // another update is appended.
    const std::vector<platform::LauncherEntryState>& updates() {
        return platform_->launcher_entry_.updates;
    }

    FakePlatform* platform_ = nullptr;
    std::unique_ptr<framework::App> app_;
    BadgeService* service_ = nullptr;
    std::vector<UnreadBadge> seen_;
};

}  // namespace

TEST_F(BadgeServiceTest, ACountOrADotReachesTheLauncherEntryAndTheObservers) {
    struct Case {
        json args;
        UnreadBadge badge;
        int64_t count;
        bool count_visible;
    };
    // The order matters, as all cases run on one service and each starts from the badge the last
    // one left. A null count and a missing one both mean the dot, which the launcher gets as a
    // hidden count of 0, just like no badge.
    const std::vector<Case> cases{
        {{{"count", 3u}}, UnreadBadge::of(3), 3, true},
        {{{"count", 250u}}, UnreadBadge::of(250), 250, true},
        {{{"count", nullptr}}, UnreadBadge::dot(), 0, false},
        {json::object(), UnreadBadge::dot(), 0, false},
        {{{"count", 0u}}, UnreadBadge{}, 0, false},
        {{{"count", 9007199254740991ull}},
         UnreadBadge::of(9007199254740991ull),
         9007199254740991ll,
         true},
    };
    // For the second dot, `back()` still reads the record of the first, so the checks hold though
    // nothing new came. Six cases thus leave five records.
    for (const auto& c : cases) {
        auto result = call(c.args);
        EXPECT_TRUE(result.ok()) << c.args;
        EXPECT_EQ(result.value(), nullptr);
        ASSERT_FALSE(updates().empty()) << c.args;
        EXPECT_EQ(updates().back().app_uri, "application://com.velmora.desktop.desktop");
        EXPECT_EQ(updates().back().count, c.count) << c.args;
        EXPECT_EQ(updates().back().count_visible, c.count_visible) << c.args;
        ASSERT_FALSE(seen_.empty());
        EXPECT_EQ(seen_.back(), c.badge) << c.args;
        EXPECT_EQ(service_->current(), c.badge);
    }
    // The second dot is no change: nothing is sent for it.
    EXPECT_EQ(seen_.size(), cases.size() - 1);
    EXPECT_EQ(updates().size(), cases.size() - 1);
}

TEST_F(BadgeServiceTest, ABadCountIsRefusedAndChangesNothing) {
    // Starts from a badge of 5, so a refused call that reset or replaced it would show in the
    // checks at the end.
    call({{"count", 5u}});
    const auto updates_before = updates().size();
    const std::vector<std::pair<json, std::string>> cases{
        {{{"count", -1}},
         "invalid args `count` for command `set_badge`: invalid type: integer `-1`, expected an "
         "unsigned integer"},
        {{{"count", 2.5}},
         "invalid args `count` for command `set_badge`: invalid type: floating point, expected an "
         "unsigned integer"},
        {{{"count", "3"}},
         "invalid args `count` for command `set_badge`: invalid type: string, expected an unsigned "
         "integer"},
        {{{"count", true}},
         "invalid args `count` for command `set_badge`: invalid type: boolean `true`, expected an "
         "unsigned integer"},
    };
    for (const auto& [args, error] : cases) {
        auto result = call(args);
        EXPECT_FALSE(result.ok()) << args;
        // On a refusal `value()` carries the error, and the page gets this wording, so it is
        // compared whole.
        EXPECT_EQ(result.value(), error);
    }
    EXPECT_EQ(updates().size(), updates_before);
    EXPECT_EQ(service_->current(), UnreadBadge::of(5));
    EXPECT_EQ(seen_.size(), 1u);
    // An unknown command yields no value at all rather than an error.
    framework::CommandCall other{"clear_badge", json::object(), "main", nullptr};
    EXPECT_FALSE(service_->handle_command(*app_, other).has_value());
}

TEST_F(BadgeServiceTest, ClearedOnTheLauncherAtStartAndAtExit) {
    platform::WindowOptions o;
    o.label = "main";
    app_->create_window(o);
    // The second window must not send another clearing update: the count stays at one. The
    // observers hear nothing, since the badge itself has not changed.
    app_->create_window(o);
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_FALSE(updates()[0].count_visible);
    EXPECT_EQ(updates()[0].count, 0);
    EXPECT_TRUE(seen_.empty());

    call({{"count", 7u}});
    // The list is read with no drain in between, so the clearing update has to be sent before
    // `on_exit` returns. It is the third, after the one at start and the 7.
    service_->on_exit(*app_);
    ASSERT_EQ(updates().size(), 3u);
    EXPECT_FALSE(updates().back().count_visible);
}

TEST(TrayBadge, TheTrayShowsTheBadgeAndNamesTheCountThenGoesBackToThePlainIcon) {
    auto p = std::make_unique<FakePlatform>();
    FakePlatform* platform = p.get();
    framework::AppBuilder builder(std::move(p));
    builder.service(std::make_unique<BadgeService>());
    auto app = std::move(builder.build(config::build_app_config(), 0, nullptr).value());
    ASSERT_TRUE(app::create_tray(*app).ok());
    auto& tray = *platform->last_tray;
    // A copy, while `tray` is a reference whose options change with each badge. The last check
    // compares against this copy byte for byte.
    const auto plain = tray.options.icon;
    auto* badge = app->service<BadgeService>("badge");

    auto set = [&](const json& args) {
        framework::CommandCall c{"set_badge", args, "main", nullptr};
        // A fatal failure here leaves only the lambda, and the test goes on with its next line.
        ASSERT_TRUE(badge->handle_command(*app, c)->ok());
        platform->drain();
    };
    set({{"count", 3u}});
    EXPECT_EQ(tray.options.tooltip, "Velmora: 3 unread messages");
    EXPECT_NE(tray.options.icon.rgba, plain.rgba);
    // The expected icon comes from the app's own function, so this checks that the tray received
    // it; how the badge looks is left to the drawing tests.
    EXPECT_EQ(tray.options.icon.rgba, app::badged_tray_icon(UnreadBadge::of(3)).rgba);
    const auto three = tray.options.icon;

    set({{"count", 120u}});
    EXPECT_EQ(tray.options.tooltip, "Velmora: 120 unread messages");
    EXPECT_NE(tray.options.icon.rgba, three.rgba);

    set(json::object());
    EXPECT_EQ(tray.options.tooltip, "Velmora: unread messages");
    EXPECT_EQ(tray.options.icon.rgba, app::badged_tray_icon(UnreadBadge::dot()).rgba);

    set({{"count", 0u}});
    EXPECT_EQ(tray.options.tooltip, "Velmora");
    EXPECT_EQ(tray.options.icon.rgba, plain.rgba);
}
