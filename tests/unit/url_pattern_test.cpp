/*
 * Checks the wildcard matcher and the URL patterns built on it. A pattern is parsed into scheme,
 * host, port, path, query and fragment, and a URL matches only when each part fits. URLs go
 * through parse_url() first, so the comparison sees a lower-case host and no default port. Most
 * cases are near misses that differ from a match in one part.
 */
#include <gtest/gtest.h>

#include "config/glob.h"
#include "config/url_pattern.h"

using velmora::config::glob_match;
using velmora::config::UrlPattern;

TEST(Glob, StarMatchesAnyRunIncludingSlashAndWholeTextOnly) {
    struct Case { const char* pattern; const char* text; bool match; };
    // The pattern must cover the whole text: "main" refuses both "main2" and "xmain". A star may
    // also stand for nothing, so "*" matches the empty text, and pieces between stars must come in
    // order, which is why "a*b*c" refuses "acb".
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything/at/all", true},
        {"ma*", "main", true},
        {"*in", "main", true},
        {"m*n", "main", true},
        {"m*n", "mai", false},
        {"https://*", "https://example.com/a/b?c#d", true},
        {"https://*", "http://example.com/", false},
        {"mailto:*", "mailto:a@b.c", true},
        {"mailto:*", "MAILTO:a@b.c", false},
        {"a*b*c", "aXXbYYbZZc", true},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "acb", false},
        {"**", "x", true},
        {"?", "x", false},  // only "*" is special
        {"?", "?", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
    }
}

TEST(Glob, QuestionMarkIsOneCharacterOnlyWhenAsked) {
    using velmora::config::GlobSyntax;
    EXPECT_TRUE(glob_match("a?c", "abc", GlobSyntax::star_and_question));
    // A question mark in the text is an ordinary character, so the wildcard matches it as well.
    EXPECT_TRUE(glob_match("a?c", "a?c", GlobSyntax::star_and_question));
    EXPECT_FALSE(glob_match("a?c", "ac", GlobSyntax::star_and_question));
    EXPECT_FALSE(glob_match("a?c", "abbc", GlobSyntax::star_and_question));
    EXPECT_TRUE(glob_match("*/?.pdf", "/home/me/a.pdf", GlobSyntax::star_and_question));
    // With the star-only syntax the question mark stands for itself, so "abc" does not fit.
    EXPECT_FALSE(glob_match("a?c", "abc", GlobSyntax::star));
}

TEST(Glob, ManyStarsStayFast) {
    // The final "b" occurs nowhere in the text, so no split of the text among the 200 stars can
    // succeed. A matcher that tried the splits one after another would not finish in reasonable
    // time.
    std::string pattern(200, '*');
    pattern += "b";
    std::string text(20000, 'a');
    EXPECT_FALSE(glob_match(pattern, text));
}

TEST(UrlPattern, ParsesRemoteOriginWithAnyPathQueryFragmentAndDefaultPort) {
    auto p = UrlPattern::parse("https://app.velmora.chat/*");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->text(), "https://app.velmora.chat/*");
    EXPECT_EQ(p->scheme(), "https");
    EXPECT_EQ(p->host(), "app.velmora.chat");
    EXPECT_EQ(p->port(), "");
    EXPECT_EQ(p->path(), "/*");
    EXPECT_EQ(p->query(), "*");
    EXPECT_EQ(p->fragment(), "*");
}

TEST(UrlPattern, EmptyPartsBecomeAny) {
    struct Case { const char* text; const char* path; const char* query; const char* fragment; };
    const Case cases[] = {
        {"https://h.test", "*", "*", "*"},
        {"https://h.test/", "*", "*", "*"},
        {"https://h.test/?#", "*", "*", "*"},
        {"https://h.test/a?q=1", "/a", "q=1", "*"},
        {"https://h.test/a#top", "/a", "*", "top"},
        {"https://h.test?x", "*", "x", "*"},
    };
    for (const auto& c : cases) {
        auto p = UrlPattern::parse(c.text);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->path(), c.path) << c.text;
        EXPECT_EQ(p->query(), c.query) << c.text;
        EXPECT_EQ(p->fragment(), c.fragment) << c.text;
    }
}

TEST(UrlPattern, RefusesWhatItCannotMatchFaithfully) {
    // Each text breaks one rule: no scheme, no host, a user part, pattern syntax other than the
    // star, a port above 65535 or not numeric, or a space inside the scheme or the host.
    for (const char* text : {"", "app.velmora.chat/*", "://h/", "https://", "https:///x",
                             "https://user@h.test/", "https://h.test/:id", "https://h.test/(a|b)",
                             "https://h.test/{x}?", "https://h.test:99999/", "https://h.test:x/",
                             "https://h.te st/", "ht tp://h.test/"}) {
        EXPECT_FALSE(UrlPattern::parse(text)) << text;
    }
}

TEST(UrlPattern, MatchesOnlyTheGrantedOrigin) {
    auto p = UrlPattern::parse("https://app.velmora.chat/*");
    ASSERT_TRUE(p);
    struct Case { const char* url; bool match; };
    const Case cases[] = {
        {"https://app.velmora.chat/", true},
        {"https://app.velmora.chat", true},
        {"https://app.velmora.chat/channels/42?tab=x#msg-1", true},
        {"https://APP.Velmora.Chat/x", true},
        {"https://app.velmora.chat:443/x", true},
        {"https://ignored@app.velmora.chat/", true},  // same host, so the same server
        {"http://app.velmora.chat/", false},
        {"https://app.velmora.chat:8443/", false},
        {"wss://app.velmora.chat/", false},
        {"https://www.velmora.chat/", false},
        {"https://velmora.chat/", false},
        {"https://evilapp.velmora.chat/", false},
        {"https://app.velmora.chat.evil.test/", false},
        {"https://app.velmora.chat@evil.test/", false},
        {"https://evil.test/app.velmora.chat/", false},
        {"https://evil.test/?https://app.velmora.chat/", false},
        {"https://app.velmora.chats/", false},
        {"https://app-velmora.chat/", false},
    };
    for (const auto& c : cases) {
        auto url = velmora::config::parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(p->matches(*url), c.match) << c.url;
    }
}

TEST(UrlPattern, ExplicitPortsAndComponentPatterns) {
    struct Case { const char* pattern; const char* url; bool match; };
    // An explicit 443 equals the https default, so it matches a URL without a port, and a port of
    // "*" accepts both. "*.h.test" needs the dot, so the bare "h.test" fails. "q=*" needs the
    // literal "q=", so a URL without a query fails.
    const Case cases[] = {
        {"https://h.test:443/*", "https://h.test/", true},
        {"https://h.test:8443/*", "https://h.test:8443/a", true},
        {"https://h.test:8443/*", "https://h.test/a", false},
        {"https://h.test:*/*", "https://h.test:1/a", true},
        {"https://h.test:*/*", "https://h.test/a", true},
        {"https://h.test/a/*", "https://h.test/a/b", true},
        {"https://h.test/a/*", "https://h.test/b/a", false},
        {"https://h.test/a?q=*", "https://h.test/a?q=1", true},
        {"https://h.test/a?q=*", "https://h.test/a", false},
        {"https://h.test/a#x", "https://h.test/a#y", false},
        {"https://*.h.test/", "https://a.h.test/", true},
        {"https://*.h.test/", "https://h.test/", false},
        {"*://h.test/", "http://h.test/", true},
    };
    for (const auto& c : cases) {
        auto p = UrlPattern::parse(c.pattern);
        ASSERT_TRUE(p) << c.pattern;
        auto url = velmora::config::parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(p->matches(*url), c.match) << c.pattern << " vs " << c.url;
    }
}
