#pragma once
// The program's messages in the user's language, through GNU gettext as the C library
// provides it (<libintl.h>). Portable: no toolkit header.
//
// Strings that belong to the page bridge's contract (command names, refusal texts) are
// never passed through here.
#include <string>

// Marks a string for extraction where it is translated later (tables of messages).
#define N_(text) text

namespace velmora::i18n {

inline constexpr const char* kTextDomain = "velmora";

// Takes the locale from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as gettext
// reads them) and binds our text domain to `dir` (the program's catalogs,
// launch::locale_dir), in UTF-8. Main thread, before any other
// thread starts: setlocale is not thread-safe.
void init(const std::string& dir);

// The translation of `msgid`, or `msgid` itself when no catalog has one.
const char* tr(const char* msgid);

// The plural form for `n` in the user's language; English rules without a catalog.
const char* trn(const char* singular, const char* plural, unsigned long n);

// printf into a string. Translated formats are checked against their source by msgfmt -c.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmora::i18n
