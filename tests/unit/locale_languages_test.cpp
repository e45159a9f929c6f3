#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/locale_languages.h"

using velmora::platform::LocaleSettings;
using velmora::platform::spelling_languages;

namespace {

struct Case {
    const char* name;
    LocaleSettings locale;
    std::vector<std::string> languages;
};

class SpellingLanguages : public ::testing::TestWithParam<Case> {};

TEST_P(SpellingLanguages, Table) {
    const Case& c = GetParam();
    EXPECT_EQ(spelling_languages(c.locale), c.languages) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpellingLanguages,
    ::testing::Values(
        Case{"lang only", {"", "", "", "en_US.UTF-8"}, {"en_US"}},
        Case{"codeset and modifier dropped", {"", "", "", "de_DE.ISO-8859-15@euro"}, {"de_DE"}},
        Case{"language without country", {"", "", "", "fr"}, {"fr"}},
        Case{"three-letter language, numeric region", {"", "", "", "ast_419.UTF-8"}, {"ast_419"}},
        // The first set of LC_ALL, LC_MESSAGES, LANG is the locale in force.
        Case{"lc_all wins", {"", "pt_BR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"}, {"pt_BR"}},
        Case{"lc_messages before lang", {"", "", "de_DE.UTF-8", "en_US.UTF-8"}, {"de_DE"}},
        // LANGUAGE lists the user's languages first, in order, without repeats.
        Case{"language list first", {"fr_CA:en_GB:fr_CA", "", "", "en_GB.UTF-8"},
             {"fr_CA", "en_GB"}},
        Case{"empty entries skipped", {":de::nl_NL:", "", "", "en_US.UTF-8"},
             {"de", "nl_NL", "en_US"}},
        // With the C locale gettext ignores LANGUAGE; there is no language to check.
        Case{"C", {"de", "", "", "C"}, {}},
        Case{"C.UTF-8", {"de:fr", "", "", "C.UTF-8"}, {}},
        Case{"POSIX in lc_all", {"", "POSIX", "", "en_US.UTF-8"}, {}},
        Case{"nothing set", {"de", "", "", ""}, {}},
        // Names that are not a language code with a region never reach the engine.
        Case{"path-like entries", {"../../etc/passwd:en_US/../x:de", "", "", "en_US.UTF-8"},
             {"de", "en_US"}},
        Case{"odd case and lengths", {"EN_us:e:english:en_USA:en_U", "", "", "nl_BE.UTF-8"},
             {"nl_BE"}},
        Case{"unreadable locale in force", {"de", "", "", "en-US"}, {}}));

struct PreferredCase {
    const char* name;
    LocaleSettings locale;
    std::vector<std::string> tags;
};

class PreferredLanguages : public ::testing::TestWithParam<PreferredCase> {};

TEST_P(PreferredLanguages, Table) {
    const PreferredCase& c = GetParam();
    EXPECT_EQ(velmora::platform::preferred_languages(c.locale), c.tags) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreferredLanguages,
    ::testing::Values(
        PreferredCase{"lang only", {"", "", "", "de_DE.UTF-8"}, {"de-DE"}},
        // LANGUAGE's whole list, in order, then the locale in force.
        PreferredCase{"language list", {"pt_BR:fr", "", "", "en_US.UTF-8"},
                      {"pt-BR", "fr", "en-US"}},
        PreferredCase{"repeats once", {"de:de_DE:de", "", "", "de_DE.UTF-8"}, {"de", "de-DE"}},
        PreferredCase{"lc_all in force", {"ja", "es_ES.UTF-8", "", "fr_FR.UTF-8"}, {"ja", "es-ES"}},
        // gettext reads LANGUAGE with C.UTF-8, so the page hears the same languages.
        PreferredCase{"C.UTF-8 keeps LANGUAGE", {"de:fr", "", "", "C.UTF-8"}, {"de", "fr"}},
        PreferredCase{"C ignores LANGUAGE", {"de", "", "", "C"}, {}},
        PreferredCase{"POSIX ignores LANGUAGE", {"de", "POSIX", "", "de_DE.UTF-8"}, {}},
        PreferredCase{"nothing set", {"de", "", "", ""}, {}},
        PreferredCase{"unknown names skipped", {"../x:de:english", "", "", "C.UTF-8"}, {"de"}},
        PreferredCase{"numeric region", {"es_419", "", "", "C.UTF-8"}, {"es-419"}}));

// The reader takes the variables the process was started with.
TEST(SpellingLanguagesEnvironment, ReadsTheLocaleVariables) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    setenv("LANGUAGE", "sv:da", 1);
    unsetenv("LC_ALL");
    setenv("LC_MESSAGES", "nb_NO.UTF-8", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    auto locale = velmora::platform::locale_from_environment();
    for (const auto& s : saved) {
        if (s.value) {
            setenv(s.name, s.value->c_str(), 1);
        } else {
            unsetenv(s.name);
        }
    }
    EXPECT_EQ(locale.language, "sv:da");
    EXPECT_EQ(locale.lc_all, "");
    EXPECT_EQ(locale.lc_messages, "nb_NO.UTF-8");
    EXPECT_EQ(locale.lang, "en_US.UTF-8");
    EXPECT_EQ(spelling_languages(locale), (std::vector<std::string>{"sv", "da", "nb_NO"}));
}

}  // namespace
