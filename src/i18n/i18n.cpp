/*
 * Wraps the C library's gettext calls for one text domain and adds a printf that returns a string;
 * init has to run before the lookups for them to use the bound catalogs.
 */
#include "i18n/i18n.h"

#include <libintl.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>

namespace velmora::i18n {

void init(const std::string& dir) {
    std::setlocale(LC_ALL, "");
    ::bindtextdomain(kTextDomain, dir.c_str());
    ::bind_textdomain_codeset(kTextDomain, "UTF-8");
}

const char* tr(const char* msgid) { return ::dgettext(kTextDomain, msgid); }

const char* trn(const char* singular, const char* plural, unsigned long n) {
    return ::dngettext(kTextDomain, singular, plural, n);
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    // This pass only measures and uses up args, so the copy serves the real write. "%d" with 42
    // gives 2: the buffer takes 3 for the terminator, then is cut back to 2. An error or empty
    // text yields an empty string.
    const int size = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out;
    if (size > 0) {
        out.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(size));
    }
    va_end(again);
    return out;
}

}  // namespace velmora::i18n
