/*
 * Turns the locale variables into two ordered lists, one of dictionary names and one of language
 * tags. Both pass every entry through dictionary_name(), put LANGUAGE's entries before the locale
 * in force, and keep the first of any duplicates. They differ in when LANGUAGE counts and in the
 * separator of the names they return.
 */
#include "platform/locale_languages.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace velmora::platform {
namespace {

// ASCII only: locale names are, and the C classes would follow the current locale.
bool all_in(std::string_view s, char first, char last) {
    // True for an empty string, so callers check the length as well.
    return std::all_of(s.begin(), s.end(), [=](char c) { return c >= first && c <= last; });
}

// "ll" or "lll", then optionally "_" and a two-letter country or three-digit region. The
// result names a dictionary file, so nothing else gets through.
std::optional<std::string> dictionary_name(std::string_view locale_name) {
    std::string_view name = locale_name.substr(0, locale_name.find_first_of(".@"));
    std::string_view language = name.substr(0, name.find('_'));
    // The length test alone turns away "C" and "POSIX", and an empty entry too.
    if (language.size() < 2 || language.size() > 3 || !all_in(language, 'a', 'z')) {
        return std::nullopt;
    }
    if (language.size() == name.size()) return std::string(language);
    // Sizes that differ mean there is an underscore to step over. "en_" leaves an empty region,
    // which fails both tests below.
    std::string_view region = name.substr(language.size() + 1);
    bool country = region.size() == 2 && all_in(region, 'A', 'Z');
    bool numeric = region.size() == 3 && all_in(region, '0', '9');
    if (!country && !numeric) return std::nullopt;
    return std::string(name);
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// The values are matched to the struct's fields by position, so the two orders must agree.
LocaleSettings locale_from_environment() {
    return {env("LANGUAGE"), env("LC_ALL"), env("LC_MESSAGES"), env("LANG")};
}

std::vector<std::string> spelling_languages(const LocaleSettings& locale) {
    std::string in_force = !locale.lc_all.empty()        ? locale.lc_all
                           : !locale.lc_messages.empty() ? locale.lc_messages
                                                         : locale.lang;
    // Decided before LANGUAGE is looked at: with LC_ALL "C.UTF-8" and LANGUAGE "fr" the result is
    // empty, whereas preferred_languages() gives "fr".
    auto main_language = dictionary_name(in_force);
    // "C", "POSIX", "C.UTF-8", nothing set, or a name we cannot read: no language to check.
    if (!main_language) return {};

    std::vector<std::string> out;
    auto add = [&out](std::optional<std::string> name) {
        if (name && std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
    };
    // "de_AT::en_US" yields de_AT, then an empty entry that is skipped, then en_US. The last entry
    // has no colon after it, and the list is then set empty to end the loop.
    std::string_view list = locale.language;
    while (!list.empty()) {
        auto colon = list.find(':');
        add(dictionary_name(list.substr(0, colon)));
        list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
    add(main_language);
    return out;
}

std::vector<std::string> preferred_languages(const LocaleSettings& locale) {
    const std::string& in_force = !locale.lc_all.empty()        ? locale.lc_all
                                  : !locale.lc_messages.empty() ? locale.lc_messages
                                                                : locale.lang;
    // Compares the whole name, so "C.UTF-8" goes on to the list even though it adds no language
    // itself at the end.
    if (in_force.empty() || in_force == "C" || in_force == "POSIX") return {};

    std::vector<std::string> out;
    auto add = [&out](std::optional<std::string> name) {
        if (!name) return;
        // Done before the search, because the names already in the list have hyphens; "pt_BR"
        // would not match "pt-BR".
        std::replace(name->begin(), name->end(), '_', '-');
        if (std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
    };
    std::string_view list = locale.language;
    while (!list.empty()) {
        auto colon = list.find(':');
        add(dictionary_name(list.substr(0, colon)));
        list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
    add(dictionary_name(in_force));
    return out;
}

}  // namespace velmora::platform
