#include "config/glob.h"

namespace velmora::config {

bool glob_match(std::string_view pattern, std::string_view text, GlobSyntax syntax) {
    const bool question_is_wildcard = syntax == GlobSyntax::star_and_question;
    // Greedy scan that remembers the last star; on a mismatch the star takes one more
    // character. Linear in practice, O(n*m) at worst, no recursion.
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == text[t] || (question_is_wildcard && pattern[p] == '?'))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace velmora::config
