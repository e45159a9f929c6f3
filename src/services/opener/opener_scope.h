#pragma once
// Which URLs and paths the opener may hand out, and with which programs. A scope comes with
// the grants that admitted a call; entries are globs where "*" also crosses "/".
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/glob.h"
#include "platform/result.h"

namespace velmora::services::opener {

// The "app" field of an entry: which requested programs ("with") it accepts.
struct AppRule {
    enum class Kind {
        unset,  // field absent: only requests without a program
        any,    // true
        none,   // false
        named,  // exactly `name`
    };
    Kind kind = Kind::unset;
    std::string name;

    bool accepts(const std::optional<std::string>& with) const;
};

struct ScopeEntry {
    enum class Target { url, path };
    Target target = Target::url;
    std::string pattern;
    AppRule app;
};

class OpenerScope {
public:
    OpenerScope() = default;
    OpenerScope(std::vector<ScopeEntry> allowed, std::vector<ScopeEntry> denied)
        : allowed_(std::move(allowed)), denied_(std::move(denied)) {}

    // The service's default set: "mailto:*", "tel:*", "http://*", "https://*", no program.
    static OpenerScope default_scope();
    // Entries as grants write them: [{"url": "<glob>", "app": true|false|"name"}, {"path": ...}].
    // Fails with a description of the first malformed entry.
    static Result<OpenerScope> from_json(const nlohmann::json& allow, const nlohmann::json& deny);

    // A denied entry matching the target refuses whatever the program; otherwise an allowed
    // entry must match the target and accept `with` as the page sent it.
    bool allows_url(const std::string& url, const std::optional<std::string>& with) const;
    bool allows_path(const std::string& path, const std::optional<std::string>& with) const;

    const std::vector<ScopeEntry>& allowed() const { return allowed_; }
    const std::vector<ScopeEntry>& denied() const { return denied_; }

private:
    bool allows(ScopeEntry::Target target, const std::string& text,
                const std::optional<std::string>& with) const;

    std::vector<ScopeEntry> allowed_;
    std::vector<ScopeEntry> denied_;
};

// The scopes' glob: case-sensitive; "*" matches any run of characters, "/" included; "?" one
// character; everything else itself.
inline bool scope_glob_match(std::string_view pattern, std::string_view text) {
    return config::glob_match(pattern, text, config::GlobSyntax::star_and_question);
}

}  // namespace velmora::services::opener
