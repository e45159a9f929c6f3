/*
 * Feeds strings to parse_url() and checks the scheme, the host and the text written back, or that
 * the input is refused. These are the parts later comparisons work on, so different spellings of
 * one address must come out equal.
 */
#include <gtest/gtest.h>

#include "config/url.h"

using velmora::config::parse_url;

TEST(Url, NormalisesWhatTheDecisionsLookAt) {
    struct Case {
        const char* input;
        const char* scheme;
        const char* host;  // nullptr: no host
        const char* serialized;
    };
    // "%41pp" is decoded to "App" and then lower-cased to "app". Port 443 is dropped for https,
    // while 8080 stays for http. Backslashes act as slashes, and surrounding white space is
    // removed. A trailing dot on the host is kept, so that host differs from the one without it.
    const Case cases[] = {
        {"https://app.velmora.chat/", "https", "app.velmora.chat", "https://app.velmora.chat/"},
        {"HTTPS://APP.Velmora.CHAT", "https", "app.velmora.chat", "https://app.velmora.chat/"},
        {"https://app.velmora.chat:443/a?b#c", "https", "app.velmora.chat", "https://app.velmora.chat/a?b#c"},
        {"http://app.velmora.chat:8080/x", "http", "app.velmora.chat", "http://app.velmora.chat:8080/x"},
        {"https://user:pw@evil.test/", "https", "evil.test", "https://user:pw@evil.test/"},
        {"https://app.velmora.chat@evil.test/", "https", "evil.test", "https://app.velmora.chat@evil.test/"},
        {"https://app.velmora.chat./", "https", "app.velmora.chat.", "https://app.velmora.chat./"},
        {"https://%41pp.velmora.chat/", "https", "app.velmora.chat", "https://app.velmora.chat/"},
        {"https:\\\\app.velmora.chat\\x", "https", "app.velmora.chat", "https://app.velmora.chat/x"},
        {"mailto:someone@example.org", "mailto", nullptr, "mailto:someone@example.org"},
        {"tel:+123", "tel", nullptr, "tel:+123"},
        {"about:blank", "about", nullptr, "about:blank"},
        {"velmora://localhost/index.html", "velmora", "localhost", "velmora://localhost/index.html"},
        {"https://[::1]:8443/", "https", "[::1]", "https://[::1]:8443/"},
        {"  https://a.test/\n", "https", "a.test", "https://a.test/"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url.has_value()) << c.input;
        EXPECT_EQ(url->scheme, c.scheme) << c.input;
        // Schemes such as mailto carry no host, which is different from an empty one. Where a host
        // is expected, a placeholder text stands in for an absent value, so the case fails by
        // comparison and prints its input.
        if (c.host)
            EXPECT_EQ(url->host.value_or("<none>"), c.host) << c.input;
        else
            EXPECT_FALSE(url->host.has_value()) << c.input;
        EXPECT_EQ(url->serialize(), c.serialized) << c.input;
    }
}

TEST(Url, RejectsWhatIsNotAUrl) {
    // Covers a scheme that is absent or starts with a digit, an empty host, spaces, ports out of
    // range or not numeric, raw non-ASCII bytes in the host and an unclosed IPv6 bracket.
    for (const char* input : {"", "app.velmora.chat", "://x", "1https://x/", "https://", "https://a b/",
                              "https://a.test:99999/", "https://a.test:8x/", "https://h\xC3\xA9.test/",
                              "https://[::1/", "ht tp://x/"}) {
        EXPECT_FALSE(parse_url(input).has_value()) << input;
    }
}
