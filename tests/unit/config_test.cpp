/*
 * Pins the built-in configuration: identity, addresses, the local start page, the window icon and
 * version parsing. Most tests build the real configuration and compare it with literals, so a
 * deliberate change of version, name or icon has to be made here too.
 */
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "config/semver.h"
#include "config/service_domain.h"
#include "config/window_icon.h"

using namespace velmora::config;

TEST(AppConfig, ReportsItsIdentity) {
    auto config = build_app_config();
    EXPECT_EQ(config->product_name, "Velmora");
    EXPECT_EQ(config->version, "1.1.0");
    EXPECT_EQ(config->semver.major, 1u);
    EXPECT_EQ(config->semver.minor, 1u);
    EXPECT_EQ(config->semver.patch, 0u);
    EXPECT_TRUE(config->semver.pre_release.empty());
    EXPECT_TRUE(config->semver.build.empty());
    EXPECT_EQ(config->identifier, "com.velmora.desktop");
    EXPECT_EQ(config->package_name, "velmora");
}

// A foreign domain is used so that an address with the real one written into it would fail. The
// last check ties the real configuration to the shared constant.
TEST(AppConfig, DerivesEveryAddressFromTheOneDomain) {
    auto a = derive_addresses("example.org");
    EXPECT_EQ(a.start_url, "https://app.example.org/");
    EXPECT_EQ(a.remote_origin_pattern, "https://app.example.org/*");
    EXPECT_EQ(a.window_hosts, (std::array<std::string, 3>{"app.example.org", "example.org", "www.example.org"}));
    EXPECT_EQ(build_app_config()->web_service.domain, kServiceDomain);
}

// The page is looked up by its path with the leading slash, and an unknown path gives no asset.
// The delay of 0 in the refresh makes the page move on at once.
TEST(AppConfig, LocalPageRedirectsToTheStartUrl) {
    auto config = build_app_config();
    auto page = config->asset("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_NE(page->bytes.find("<title>Velmora</title>"), std::string::npos);
    EXPECT_NE(page->bytes.find("http-equiv=\"refresh\" content=\"0; url=" + config->web_service.start_url + "\""),
              std::string::npos);
    // The three escaped bytes are the UTF-8 form of the ellipsis character.
    EXPECT_NE(page->bytes.find("Opening Velmora\xE2\x80\xA6"), std::string::npos);
    EXPECT_FALSE(config->asset("/other.html").has_value());
}

TEST(WindowIcon, Is32By32OpaqueRgbaWithBubbleAndDots) {
    auto config = build_app_config();
    EXPECT_EQ(config->window_icon.width, 32u);
    EXPECT_EQ(config->window_icon.height, 32u);
    // 32 * 32 pixels of four bytes. This is asserted before the reads below, which index up to
    // byte 4095.
    ASSERT_EQ(config->window_icon.rgba.size(), 4096u);
    // Points at a pixel's red byte: (7, 9) is at (9 * 32 + 7) * 4 = 1180. Index 2 from there is
    // blue.
    auto px = [&](int x, int y) { return &config->window_icon.rgba[(y * 32 + x) * 4]; };
    for (int i = 3; i < 4096; i += 4) ASSERT_EQ(config->window_icon.rgba[i], 255);
    EXPECT_EQ(px(0, 0)[0], 0x6d);  // violet corner
    EXPECT_EQ(px(0, 0)[2], 0xd9);
    EXPECT_EQ(px(7, 9)[0], 0xff);  // inside the bubble: white
    EXPECT_LT(px(16, 14)[0], 0xff);  // the middle dot is not white
    // The stored icon must equal what the renderer draws at size 32, so a change to one needs the
    // same change to the other.
    EXPECT_EQ(render_icon(32), std::vector<uint8_t>(default_window_icon.begin(), default_window_icon.end()));
}

TEST(SemVer, ParsesAndRejects) {
    struct Case { const char* text; bool ok; };
    // The refused texts are a missing part, a leading zero, an empty pre-release after the hyphen,
    // letters for numbers and a fourth number.
    for (auto c : {Case{"1.1.0", true}, Case{"0.0.1-rc.1+b7", true}, Case{"1.1", false},
                   Case{"01.1.0", false}, Case{"1.1.0-", false}, Case{"a.b.c", false}, Case{"1.1.0.0", false}}) {
        EXPECT_EQ(parse_semver(c.text).ok(), c.ok) << c.text;
    }
    // The text splits at the hyphen and the plus sign, and neither sign is kept in the parts.
    auto v = parse_semver("2.3.4-beta.2+exp");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.value().pre_release, "beta.2");
    EXPECT_EQ(v.value().build, "exp");
}
