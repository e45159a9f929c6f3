#include "config/link_rules.h"

#include <gtest/gtest.h>

using velmora::config::mail_client_url;
using velmora::config::parse_url;
using velmora::config::logged_origin;
using velmora::config::redacted_url;

TEST(MailClientUrl, KeepsTheAddressAndTheFieldsThatStartAMessage) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"mailto:a@example.com", "mailto:a@example.com"},
        {"mailto:a@example.com?subject=Hi&body=Hello%20there",
         "mailto:a@example.com?subject=Hi&body=Hello%20there"},
        {"mailto:a@example.com?attach=/home/u/.ssh/id_rsa", "mailto:a@example.com"},
        {"mailto:a@example.com?subject=Hi&attach=/etc/passwd&body=x",
         "mailto:a@example.com?subject=Hi&body=x"},
        {"mailto:a@example.com?Attachment=~/.gnupg&ATTACH=f&attach", "mailto:a@example.com"},
        {"mailto:?to=a@example.com&cc=b@example.com&bcc=c@example.com&in-reply-to=%3Cid%3E",
         "mailto:?to=a@example.com&cc=b@example.com&bcc=c@example.com"},
        {"mailto:a@example.com?SUBJECT=Hi&Body=x", "mailto:a@example.com?SUBJECT=Hi&Body=x"},
        // A percent-encoded key is no field a client should read as ours.
        {"mailto:a@example.com?%61ttach=/etc/passwd&subject=s", "mailto:a@example.com?subject=s"},
        {"mailto:a@example.com?&&subject=s&", "mailto:a@example.com?subject=s"},
        {"mailto:a@example.com?x-evil=1#frag", "mailto:a@example.com"},
        {"mailto:a@example.com,b@example.com?cc=c@example.com",
         "mailto:a@example.com,b@example.com?cc=c@example.com"},
        // Other schemes are not touched.
        {"https://example.com/?attach=x#y", "https://example.com/?attach=x#y"},
    };
    for (const auto& [in, out] : cases) {
        auto url = parse_url(in);
        ASSERT_TRUE(url) << in;
        EXPECT_EQ(mail_client_url(*url).serialize(), out) << in;
    }
}

TEST(RedactedUrl, ShowsSchemeHostAndPathOnly) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://app.velmora.chat/", "https://app.velmora.chat/"},
        {"https://app.velmora.chat/login/magic?token=s3cr3t",
         "https://app.velmora.chat/login/magic"},
        {"https://app.velmora.chat/invite#code=abc", "https://app.velmora.chat/invite"},
        {"https://app.velmora.chat/auth/callback?code=x&state=y#z",
         "https://app.velmora.chat/auth/callback"},
        {"https://user:pass@app.velmora.chat:8443/p?q", "https://app.velmora.chat:8443/p"},
        {"velmora://localhost/unreachable.html?reason=x", "velmora://localhost/unreachable.html"},
        {"about:blank", "about:blank"},
        // Not a URL this parser takes: still never the query or fragment.
        {"not a url?token=1", "not a url"},
        {"https://bad host/?token=1", "https://bad host/"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(redacted_url(in), out) << in;
}

TEST(LoggedOrigin, KeepsNoPathQueryOrUser) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://app.velmora.chat/", "https://app.velmora.chat"},
        // Tokens ride in the path as often as in the query.
        {"https://app.velmora.chat/invite/Zx81kQ", "https://app.velmora.chat"},
        {"https://app.velmora.chat/reset-password/tok3n?x=1#y", "https://app.velmora.chat"},
        {"https://user:pass@app.velmora.chat:8443/p?q", "https://app.velmora.chat:8443"},
        {"https://APP.velmora.chat:443/login", "https://app.velmora.chat"},
        {"velmora://localhost/unreachable.html?reason=x", "velmora://localhost"},
        {"about:blank", "about:"},
        {"mailto:someone@example.org?subject=s", "mailto:"},
        {"not a url/with/path", "(not a URL)"},
        {"", "(not a URL)"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(logged_origin(in), out) << in;
}
