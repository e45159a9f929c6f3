#pragma once
// The user's languages as the locale names them, for the spelling dictionaries. Portable.
#include <string>
#include <vector>

namespace velmora::platform {

// The locale variables that name the user's languages (POSIX and GNU gettext).
struct LocaleSettings {
    std::string language;     // LANGUAGE: a colon-separated list, most preferred first
    std::string lc_all;       // LC_ALL
    std::string lc_messages;  // LC_MESSAGES
    std::string lang;         // LANG
};

// Reads the variables above from the process environment. Main thread (getenv).
LocaleSettings locale_from_environment();

// Dictionary names ("en_US", "de", "pt_BR") in the user's order, without duplicates. The
// locale in force is the first set one of LC_ALL, LC_MESSAGES and LANG; LANGUAGE's entries
// come before it, and count only when that locale is not "C" or "POSIX", as for gettext.
// Codeset and modifier are dropped ("de_DE.UTF-8@euro" is "de_DE"); a name that is not a
// language code with an optional country or region is skipped.
std::vector<std::string> spelling_languages(const LocaleSettings& locale);

// The languages the page is told the user reads (Accept-Language, navigator.languages), as
// language tags ("pt-BR", "fr"), in the order gettext looks for the program's own messages:
// LANGUAGE's entries, then the locale in force. As in gettext, LANGUAGE counts unless that
// locale is unset, "C" or "POSIX" ("C.UTF-8" counts). Names as for spelling_languages. Empty
// when nothing names a language: the engine keeps its default.
std::vector<std::string> preferred_languages(const LocaleSettings& locale);

}  // namespace velmora::platform
