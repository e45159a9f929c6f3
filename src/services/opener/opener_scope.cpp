/*
 * Decides whether a target may be opened with the requested program. Grants arrive as JSON, or the
 * built-in URL patterns are used, and either becomes a list of allowed and a list of denied
 * entries. A query runs through the denied list first, then the allowed one, and a target that
 * matches neither is refused.
 */
#include "services/opener/opener_scope.h"

#include "config/permissions.h"

namespace velmora::services::opener {

bool AppRule::accepts(const std::optional<std::string>& with) const {
    switch (kind) {
        case Kind::unset:
            return !with.has_value();
        case Kind::any:
            return true;
        case Kind::none:
            return false;
        case Kind::named:
            return with.has_value() && *with == name;
    }
    // Reached only when kind holds a value outside the enumerators; such a rule refuses.
    return false;
}

OpenerScope OpenerScope::default_scope() {
    std::vector<ScopeEntry> allowed;
    for (const char* pattern : config::kOpenerDefaultUrls) {
        // The empty braces leave the app rule unset, so a default URL is refused as soon as a
        // program is requested with it.
        allowed.push_back({ScopeEntry::Target::url, pattern, {}});
    }
    return OpenerScope(std::move(allowed), {});
}

namespace {

Result<std::vector<ScopeEntry>> parse_entries(const nlohmann::json& list, const char* side) {
    std::vector<ScopeEntry> entries;
    // Null means no entries rather than an error: a null deny list blocks nothing, a null allow
    // list lets nothing through.
    if (list.is_null()) return entries;
    if (!list.is_array()) return Error{std::string(side) + " entries must be an array"};
    for (const auto& item : list) {
        ScopeEntry entry;
        if (!item.is_object()) return Error{std::string(side) + " entry must be an object"};
        bool has_url = item.contains("url"), has_path = item.contains("path");
        // Equal flags mean both keys or neither, so one comparison rejects both cases.
        if (has_url == has_path) {
            return Error{std::string(side) + " entry needs exactly one of \"url\" and \"path\""};
        }
        const auto& pattern = has_url ? item["url"] : item["path"];
        if (!pattern.is_string()) return Error{std::string(side) + " entry pattern must be a string"};
        entry.target = has_url ? ScopeEntry::Target::url : ScopeEntry::Target::path;
        entry.pattern = pattern.get<std::string>();
        // A missing "app" keeps the rule unset, but an explicit null is neither boolean nor string
        // and fails the parse.
        if (auto app = item.find("app"); app != item.end()) {
            if (app->is_boolean()) {
                entry.app.kind = app->get<bool>() ? AppRule::Kind::any : AppRule::Kind::none;
            } else if (app->is_string()) {
                entry.app.kind = AppRule::Kind::named;
                entry.app.name = app->get<std::string>();
            } else {
                return Error{std::string(side) + " entry \"app\" must be a boolean or a string"};
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

Result<OpenerScope> OpenerScope::from_json(const nlohmann::json& allow, const nlohmann::json& deny) {
    auto allowed = parse_entries(allow, "allow");
    if (!allowed) return Error{allowed.error()};
    auto denied = parse_entries(deny, "deny");
    if (!denied) return Error{denied.error()};
    return OpenerScope(std::move(allowed.value()), std::move(denied.value()));
}

bool OpenerScope::allows(ScopeEntry::Target target, const std::string& text,
                         const std::optional<std::string>& with) const {
    // The entry's app rule is not consulted here: a denied entry with "app": "viewer" also blocks
    // requests for other programs or for none.
    for (const auto& entry : denied_) {
        if (entry.target == target && scope_glob_match(entry.pattern, text)) return false;
    }
    // A pattern match whose app rule refuses does not end the search. With "mailto:*" unset and a
    // later "mailto:*" set to true, a request naming a program passes on the second.
    for (const auto& entry : allowed_) {
        if (entry.target == target && scope_glob_match(entry.pattern, text) &&
            entry.app.accepts(with)) {
            return true;
        }
    }
    return false;
}

bool OpenerScope::allows_url(const std::string& url, const std::optional<std::string>& with) const {
    return allows(ScopeEntry::Target::url, url, with);
}

bool OpenerScope::allows_path(const std::string& path,
                              const std::optional<std::string>& with) const {
    return allows(ScopeEntry::Target::path, path, with);
}

}  // namespace velmora::services::opener
