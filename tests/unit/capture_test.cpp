/*
 * Checks who is given the camera or microphone and how their use is shown to the user. The first
 * two tests call pure functions with plain values: a decision from the capture kind, the top
 * document and the app host, then titles, tooltips and icons from a capture state. The last test
 * joins the parts on the fake platform. There, page events and window visibility feed the decider
 * that the main window installed, and a capture report to that window also reaches the tray
 * through the one indicator they share.
 */
#include "app/capture.h"

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/tray_menu.h"
#include "config/app_config.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "temp_home.h"

using namespace velmora;
using platform::CaptureState;
using platform::MediaDecision;
using platform::MediaKind;

namespace {

// Passed to the decision as a bare host, without scheme or port. A row on http or on port 8443
// therefore shows that those parts of the address are checked as well.
constexpr const char* kAppHost = "app.velmora.chat";

// One row of the decision table. The braces for the top document give its address, whether it is
// being replaced and, where written, whether its window is shown.
struct CaptureCase {
    const char* name;
    MediaKind kind;
    app::TopDocument top;
    MediaDecision expected;
};

}  // namespace

// Only the app origin's committed top document gets the camera or microphone, without a
// prompt; every other document is refused, and other capture is left to the engine.
TEST(CaptureDecision, Table) {
    // Rows with two fields leave the third at its default. That default has to mean a shown
    // window, because the first two rows expect allow. The two screen rows give ask for the app
    // origin and for another host alike, so the capture kind is settled before the origin matters.
    const CaptureCase cases[] = {
        {"app origin, microphone", MediaKind::microphone, {"https://app.velmora.chat/", false},
         MediaDecision::allow},
        {"app origin, camera, deep path", MediaKind::camera,
         {"https://app.velmora.chat/call/42?x=1#y", false}, MediaDecision::allow},
        {"www host", MediaKind::camera, {"https://www.velmora.chat/", false}, MediaDecision::deny},
        {"bare domain", MediaKind::microphone, {"https://velmora.chat/", false},
         MediaDecision::deny},
        {"plain http on the app host", MediaKind::camera, {"http://app.velmora.chat/", false},
         MediaDecision::deny},
        {"another port", MediaKind::camera, {"https://app.velmora.chat:8443/", false},
         MediaDecision::deny},
        {"user information", MediaKind::camera, {"https://u:p@app.velmora.chat/", false},
         MediaDecision::deny},
        {"look-alike host", MediaKind::camera, {"https://app.velmora.chat.evil.test/", false},
         MediaDecision::deny},
        {"the program's own page", MediaKind::microphone,
         {"velmora://localhost/unreachable.html", false}, MediaDecision::deny},
        {"about:blank", MediaKind::camera, {"about:blank", false}, MediaDecision::deny},
        {"before any commit, or after a crash", MediaKind::camera, {"", false},
         MediaDecision::deny},
        {"app origin being replaced", MediaKind::camera, {"https://app.velmora.chat/", true},
         MediaDecision::deny},
        {"app origin, window hidden to the tray", MediaKind::microphone,
         {"https://app.velmora.chat/", false, false}, MediaDecision::deny},
        {"screen from the app origin", MediaKind::other, {"https://app.velmora.chat/", false},
         MediaDecision::ask},
        {"screen from elsewhere", MediaKind::other, {"https://www.velmora.chat/", false},
         MediaDecision::ask},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::decide_capture(c.kind, c.top, kAppHost), c.expected) << c.name;
    // With no app host configured, even the usual app address is denied, so an empty host must not
    // act as a match for everything.
    EXPECT_EQ(app::decide_capture(MediaKind::camera, {"https://app.velmora.chat/", false}, ""),
              MediaDecision::deny);
}

// The capture state is written as camera, then microphone. An empty state means nothing is in use
// and must hand back the text or icon unchanged.
TEST(CaptureIndicator, TitleTooltipAndIconFollowWhatIsInUse) {
    EXPECT_EQ(app::capture_title("Velmora", {}), "Velmora");
    EXPECT_EQ(app::capture_title("Velmora", {true, true}), "Velmora (camera and microphone in use)");
    EXPECT_EQ(app::capture_title("Velmora", {true, false}), "Velmora (camera in use)");
    EXPECT_EQ(app::capture_title("Velmora", {false, true}), "Velmora (microphone in use)");
    // The state goes on a second line below the existing text, so the unread count stays readable.
    EXPECT_EQ(app::capture_tooltip("Velmora: 3 unread messages", {false, true}),
              "Velmora: 3 unread messages\nmicrophone in use");
    EXPECT_EQ(app::capture_tooltip("Velmora", {}), "Velmora");

    // Builds a black 32 by 32 image of 4096 bytes. The loop sets the alpha byte of each pixel, at
    // offsets 3, 7, 11 and so on, which makes it opaque, and the red mark then has a plain
    // background to stand out from.
    platform::RgbaImage plain{32, 32, std::vector<uint8_t>(32 * 32 * 4, 0)};
    for (size_t i = 3; i < plain.rgba.size(); i += 4) plain.rgba[i] = 255;
    EXPECT_EQ(app::capture_tray_icon(plain, {}).rgba, plain.rgba);
    auto marked = app::capture_tray_icon(plain, {false, true});
    // Pixels lie row by row, four bytes each: (5, 26) starts at (26 * 32 + 5) * 4 = 3348. Alpha is
    // left out of the result.
    auto at = [&](const platform::RgbaImage& img, int x, int y) {
        const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // Red in the middle of the mark, lower left; the upper right (the badge's) untouched.
    auto centre = at(marked, 5, 26);
    EXPECT_GT(centre[0], 180);
    EXPECT_LT(centre[1], 80);
    EXPECT_EQ(at(marked, 28, 3), at(plain, 28, 3));
    // The size claims 4096 bytes but the buffer has 10. Drawing the mark would write past its end,
    // so such an image must come back as it was.
    platform::RgbaImage wrong{32, 32, std::vector<uint8_t>(10, 0)};
    EXPECT_EQ(app::capture_tray_icon(wrong, {true, true}).rgba, wrong.rgba);
}

// The whole path on the fake platform: the main window's decider follows the committed
// top document, and the engine's capture reports reach the title and the tray.
TEST(CaptureIndicator, MainWindowAndTrayShowCaptureAndGrantOnlyTheAppOrigin) {
    velmora::testing::TempHome home;
    auto p = std::make_unique<velmora::testing::FakePlatform>();
    // Taken before the move leaves p empty. The test reaches the created window and tray through
    // this pointer.
    auto* platform = p.get();
    framework::AppBuilder builder(std::move(p));
    auto app = std::move(builder.build(config::build_app_config(), 0, nullptr).value());
    auto capture = std::make_shared<app::CaptureIndicator>();
    // The same indicator goes to the window and to the tray. Without that sharing, a report made
    // to the window could not change the tray's tooltip and icon.
    auto window = app::create_main_window(*app, true, capture);
    ASSERT_TRUE(window);
    ASSERT_TRUE(app::create_tray(*app, nullptr, capture).ok());
    auto& fake = *platform->windows.back();
    auto& tray = *platform->last_tray;
    const auto& options = fake.options;
    // A copy, not a reference, because the tray's own icon is replaced further down and is
    // compared with this one.
    const auto plain_icon = tray.options.icon.rgba;

    EXPECT_EQ(options.decide_media(MediaKind::camera), MediaDecision::deny);  // nothing yet
    options.page_events.committed("https://app.velmora.chat/");
    EXPECT_EQ(options.decide_media(MediaKind::camera), MediaDecision::deny);  // hidden start
    // No event goes with this change, so the decider has to read the visibility at the moment it
    // is asked.
    fake.visible = true;
    EXPECT_EQ(options.decide_media(MediaKind::camera), MediaDecision::allow);
    options.page_events.started();  // leaving for another document
    EXPECT_EQ(options.decide_media(MediaKind::microphone), MediaDecision::deny);
    // The navigation ended without a new document, so the earlier commit counts again without
    // being repeated.
    options.page_events.stayed();
    EXPECT_EQ(options.decide_media(MediaKind::microphone), MediaDecision::allow);
    options.page_events.started();
    options.page_events.committed("https://www.velmora.chat/");
    EXPECT_EQ(options.decide_media(MediaKind::microphone), MediaDecision::deny);
    // The app page is committed again first, in a visible window, so the denial that follows can
    // come only from the lost page process.
    options.page_events.committed("https://app.velmora.chat/");
    options.page_events.process_gone(platform::PageGoneReason::crashed);
    EXPECT_EQ(options.decide_media(MediaKind::camera), MediaDecision::deny);

    ASSERT_TRUE(options.capture_changed);
    options.capture_changed({true, true});
    EXPECT_EQ(fake.title, "Velmora (camera and microphone in use)");
    EXPECT_EQ(tray.options.tooltip, "Velmora\ncamera and microphone in use");
    EXPECT_NE(tray.options.icon.rgba, plain_icon);
    // The icon must return byte for byte, which means that marks are drawn on a copy of the plain
    // icon and not on the one shown last.
    options.capture_changed({});
    EXPECT_EQ(fake.title, "Velmora");
    EXPECT_EQ(tray.options.tooltip, "Velmora");
    EXPECT_EQ(tray.options.icon.rgba, plain_icon);
}
