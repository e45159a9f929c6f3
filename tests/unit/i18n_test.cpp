/*
 * Checks the texts shown to the user in several languages, from tooltip plurals and tray labels to
 * download notifications and the words of the unreachable page. The language is state of the whole
 * process, switched by a scope guard, so a text has to be made while its guard is alive. The
 * language "xx" has no catalog and yields the English originals, which serve as the reference. The
 * last test covers the formatting helper that takes positional arguments.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/page_recovery.h"
#include "app/tray_menu.h"
#include "config/app_config.h"
#include "fake_platform.h"
#include "framework/app.h"
#include "services/badge/unread_badge.h"
#include "services/download/downloads.h"
#include "temp_home.h"

namespace velmora {
namespace {

using services::badge::badge_tooltip;
using services::badge::UnreadBadge;

// Runs the body in a language, with the catalogs of this build, and puts back the C locale
// the other tests expect.
class InLanguage {
  public:
    explicit InLanguage(const char* language) {
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* was = std::getenv("LANGUAGE")) saved_ = was;
        setenv("LANGUAGE", language, 1);
        // LC_ALL outranks LANG and the other LC_ variables, so the machine's own locale does not
        // leak into the tests. Both variables are in place before init runs.
        setenv("LC_ALL", "C.UTF-8", 1);
        i18n::init(VELMORA_LOCALE_DIR);
    }
    ~InLanguage() {
        if (saved_)
            setenv("LANGUAGE", saved_->c_str(), 1);
        else
            unsetenv("LANGUAGE");
        unsetenv("LC_ALL");
        // Changing the environment does not alter a locale already in effect, so it is reset
        // explicitly.
        std::setlocale(LC_ALL, "C");
    }

  private:
    // Empty means that LANGUAGE was not set at all, which differs from being set to an empty
    // string: the destructor then removes the variable.
    std::optional<std::string> saved_;
};

struct TooltipCase {
    const char* language;
    UnreadBadge badge;
    const char* tooltip;
};

TEST(Translations, TooltipFollowsTheLanguageAndItsPluralRule) {
    const TooltipCase cases[] = {
        {"de", UnreadBadge::of(1), "Velmora: 1 ungelesene Nachricht"},
        {"de", UnreadBadge::of(3), "Velmora: 3 ungelesene Nachrichten"},
        {"de", UnreadBadge::dot(), "Velmora: ungelesene Nachrichten"},
        {"de", UnreadBadge{}, "Velmora"},
        // French: one form for 0 and 1, the other from 2.
        {"fr", UnreadBadge::of(1), "Velmora\u00a0: 1 message non lu"},
        {"fr", UnreadBadge::of(2), "Velmora\u00a0: 2 messages non lus"},
        {"pt_BR", UnreadBadge::of(5), "Velmora: 5 mensagens não lidas"},
        {"es", UnreadBadge::of(1), "Velmora: 1 mensaje sin leer"},
        // Japanese has a single form.
        {"ja", UnreadBadge::of(1), "Velmora: 未読メッセージ 1 件"},
        {"ja", UnreadBadge::of(40), "Velmora: 未読メッセージ 40 件"},
        // The first language with a catalog wins; none at all is English.
        {"xx:pt_BR:de", UnreadBadge::of(2), "Velmora: 2 mensagens não lidas"},
        {"xx", UnreadBadge::of(3), "Velmora: 3 unread messages"},
        {"xx", UnreadBadge::of(1), "Velmora: 1 unread message"},
    };
    for (const auto& c : cases) {
        // Made anew in each round and destroyed at its end, so each language starts from the
        // restored environment.
        InLanguage language(c.language);
        EXPECT_EQ(badge_tooltip("Velmora", c.badge), c.tooltip) << c.language;
    }
}

TEST(Translations, TrayMenuIsGerman) {
    // Has to precede create_tray, where the labels are made.
    InLanguage language("de");
    testing::TempHome home;
    auto p = std::make_unique<testing::FakePlatform>();
    auto* platform = p.get();
    framework::AppBuilder builder(std::move(p));
    auto app = std::move(builder.build(config::build_app_config(), 0, nullptr).value());
    ASSERT_TRUE(app::create_tray(*app).ok());
    for (const auto& [id, label] : {std::pair{"open", "Velmora öffnen"},
                                    {"login", "Bei der Anmeldung starten"},
                                    {"quit", "Beenden"}}) {
        // Items are looked up by id, which stays the same in each language while the label
        // changes.
        const platform::MenuItem* item = platform->last_tray->item(id);
        ASSERT_NE(item, nullptr) << id;
        EXPECT_EQ(item->label, label) << id;
    }
}

// The titles of the download notifications, made when each is posted.
std::vector<std::string> download_titles(const char* language) {
    InLanguage in(language);
    testing::TempHome home;
    testing::FakeNotifier notifier;
    testing::FakeLauncher launcher;
    services::download::DownloadsOptions options;
    options.home = home.home;
    auto downloads = std::make_shared<services::download::Downloads>(notifier, launcher, options);
    const std::string dir = home.root + "/dl";
    auto saved = downloads->begin({"report.pdf", dir});
    auto lost = downloads->begin({"big.iso", dir});
    // An empty list matches none of the expected titles, so a download that cannot begin fails the
    // calling test.
    if (!saved || !lost) return {};
    // Plays the engine's part by putting bytes where the transfer would have written them, before
    // the download is reported finished.
    testing::TempHome::write(saved->partial_path, "bytes");
    saved->finished();
    lost->failed("Network error");
    std::vector<std::string> titles;
    // Titles come in posting order: the finished download first, then the failed one.
    for (const auto& p : notifier.posted) titles.push_back(p.request.title);
    return titles;
}

TEST(Translations, DownloadNotificationsFollowTheLanguage) {
    using Titles = std::vector<std::string>;
    EXPECT_EQ(download_titles("de"), (Titles{"Download abgeschlossen", "Download fehlgeschlagen"}));
    EXPECT_EQ(download_titles("ja"),
              (Titles{"ダウンロードが完了しました", "ダウンロードに失敗しました"}));
    EXPECT_EQ(download_titles("xx:fr"),
              (Titles{"Téléchargement terminé", "Échec du téléchargement"}));
    EXPECT_EQ(download_titles("xx"), (Titles{"Download complete", "Download failed"}));
}

TEST(Translations, UnreachablePageWordsComeFromTheCatalog) {
    const char* keys[] = {"lang",    "network",    "tls",      "host",
                          "try_now", "trying_now", "next_try", "trying_again"};
    nlohmann::json english;
    {
        // The inner scope ends the fallback language before the loop below switches to others; the
        // parsed English words outlive it for comparison.
        InLanguage in("xx");
        english = nlohmann::json::parse(app::unreachable_page_text_json());
    }
    EXPECT_EQ(english["lang"], "en");
    EXPECT_EQ(english["try_now"], "Try now");
    EXPECT_EQ(english["next_try"], "Next try in {seconds} s.");
    for (const char* language : {"de", "fr", "es", "pt_BR", "ja"}) {
        InLanguage in(language);
        auto words = nlohmann::json::parse(app::unreachable_page_text_json());
        for (const char* key : keys) {
            // Indexing a non-const JSON object with a missing key inserts null, so an absent word
            // fails here as well as one of the wrong type.
            ASSERT_TRUE(words[key].is_string()) << language << " " << key;
            // Every word is the language's own, and the count's place survives translation.
            EXPECT_NE(words[key], english[key]) << language << " " << key;
        }
        EXPECT_NE(words["next_try"].get<std::string>().find("{seconds}"), std::string::npos)
            << language;
    }
    InLanguage in("pt_BR");
    auto words = nlohmann::json::parse(app::unreachable_page_text_json());
    // The catalog is called pt_BR, but the page gets the form with a hyphen that HTML language
    // tags use.
    EXPECT_EQ(words["lang"], "pt-BR");
    EXPECT_EQ(words["try_now"], "Tentar agora");
}

// The page's script: one statement, ASCII only, the state and the words as JSON.
TEST(Translations, UnreachablePageScriptCarriesStateAndWords) {
    InLanguage in("de");
    const std::string prefix = "window.velmoraUnreachable = ";
    // Checks the frame of the statement and returns its JSON: the prefix is cut from the front and
    // the two characters ";\n" from the end. Searching backwards from position 0 can match at the
    // start alone, which makes it a prefix test.
    auto parse = [&](const std::string& script) {
        EXPECT_EQ(script.rfind(prefix, 0), 0u);
        EXPECT_EQ(script.substr(script.size() - 2), ";\n");
        // The loop variable is unsigned on purpose: as a signed char, a byte from 0x80 up would be
        // negative and pass the comparison.
        for (unsigned char c : script) EXPECT_LT(c, 0x80u);
        return nlohmann::json::parse(
            script.substr(prefix.size(), script.size() - prefix.size() - 2));
    };
    // Without a page the state is null, but the words are still supplied.
    auto none = parse(app::unreachable_page_script(nullptr));
    EXPECT_TRUE(none["state"].is_null());
    EXPECT_EQ(none["words"]["try_now"], "Jetzt versuchen");

    app::UnreachablePage page;
    page.host = "app.velmora.chat";
    // Engine text that tries to end the statement and the script element.
    page.error = "x\u2028\u2029\";</script><script>alert(1)//\xff";
    page.retry_in_seconds = 4;
    page.target_url = "https://app.velmora.chat/";
    auto shown = parse(app::unreachable_page_script(&page));
    EXPECT_EQ(shown["state"]["host"], "app.velmora.chat");
    EXPECT_EQ(shown["state"]["retry"], 4);
    // Carried whole as data (the invalid byte replaced), never as script.
    EXPECT_EQ(shown["state"]["error"].get<std::string>().rfind(
                  "x\u2028\u2029\";</script><script>alert(1)//", 0),
              0u);
    EXPECT_EQ(shown["words"]["network"],
              "Velmora kann den Dienst gerade nicht erreichen und versucht es selbstständig "
              "weiter.");
}

TEST(Translations, FormatHandlesPositionalArguments) {
    EXPECT_EQ(i18n::format("%2$s-%1$s", "a", "b"), "b-a");
    EXPECT_EQ(i18n::format("%s", ""), "");
    // The length is far beyond a small fixed buffer, so a result cut to such a buffer would show
    // here.
    EXPECT_EQ(i18n::format("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

}  // namespace
}  // namespace velmora
