#pragma once
// Whole-text glob matching. "*" matches any run of characters, the empty run and "/"
// included; every other character matches itself. Window labels and URL scopes
// ("https://*", "mailto:*") use this syntax. The opener's scopes additionally read "?" as
// exactly one character.
#include <string_view>

namespace velmora::config {

enum class GlobSyntax {
    star,               // "*" is the only wildcard
    star_and_question,  // "*" as above, and "?" matches exactly one character
};

bool glob_match(std::string_view pattern, std::string_view text,
                GlobSyntax syntax = GlobSyntax::star);

}  // namespace velmora::config
