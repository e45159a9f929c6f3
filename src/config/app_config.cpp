/*
 * Fills the configuration record and answers lookups of the pages embedded in the program.
 * build_app_config applies the profile, parses the version, then derives the service's addresses,
 * from which the permission data is built; a failed parse throws, so no half-filled record gets
 * out. The lookup compares the path with a fixed table and unpacks the match anew at each call.
 */
#include "config/app_config.h"

#include <brotli/decode.h>

#include <stdexcept>

#include "config/service_domain.h"
#include "config/window_icon.h"
#include "i18n/i18n.h"

namespace velmora::config {

// The local pages, Brotli-compressed at build time, and the product icon as PNG.
extern const std::string_view kIndexHtmlBrotli;
extern const std::string_view kUnreachableHtmlBrotli;
extern const std::string_view kUnreachableCssBrotli;
extern const std::string_view kUnreachableJsBrotli;
extern const std::string_view kIconPng;

WebServiceAddresses derive_addresses(std::string_view domain) {
    WebServiceAddresses a;
    a.domain = std::string(domain);
    a.window_hosts = {"app." + a.domain, a.domain, "www." + a.domain};
    a.start_url = "https://" + a.window_hosts[0] + "/";
    a.remote_origin_pattern = "https://" + a.window_hosts[0] + "/*";
    return a;
}

namespace {

// Unpacks in 4096-byte steps, so the final size need not be known beforehand. The decoder has the
// whole input from the first call; if it still asks for more at the end, the data was cut short,
// and that fails just as corrupt data does.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    size_t avail_in = compressed.size();
    BrotliDecoderResult result;
    do {
        uint8_t buffer[4096];
        uint8_t* next_out = buffer;
        size_t avail_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        // avail_out is the room left unused: with 96 bytes left, 4000 are appended.
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace

std::optional<LocalAsset> AppConfig::asset(std::string_view path) const {
    struct Compressed {
        std::string_view path;
        std::string_view mime_type;
        const std::string_view& bytes;
    };
    static const Compressed kPages[] = {
        {"/", "text/html", kIndexHtmlBrotli},
        {"/index.html", "text/html", kIndexHtmlBrotli},
        {"/unreachable.html", "text/html", kUnreachableHtmlBrotli},
        {"/unreachable.css", "text/css", kUnreachableCssBrotli},
        {"/unreachable.js", "text/javascript", kUnreachableJsBrotli},
    };
    for (const auto& page : kPages) {
        // Compared exactly, so "/index.html?x" finds nothing.
        if (page.path != path) continue;
        auto text = brotli_decompress(page.bytes);
        if (!text) return std::nullopt;
        return LocalAsset{std::string(page.mime_type), std::move(*text)};
    }
    if (path == "/icon.png") return LocalAsset{"image/png", std::string(kIconPng)};
    return std::nullopt;
}

// For "work" the identifier and desktop id become "com.velmora.desktop.profile_work"; icon_name
// stays as it was. The display name is translated here and stored as text.
void AppConfig::use_profile(const Profile& chosen) {
    profile = chosen;
    identifier = chosen.identifier();
    desktop_id = chosen.identifier();
    display_name = chosen.is_default()
                       ? product_name
                       // TRANSLATORS: the program's name for one of several accounts side by
                       // side, in the window title, the tray and notifications; %1$s is the
                       // product (Velmora), %2$s the profile's name as the user gave it.
                       : i18n::format(i18n::tr("%1$s (profile %2$s)"), product_name.c_str(),
                                      chosen.name().c_str());
}

std::shared_ptr<const AppConfig> build_app_config(const Profile& profile) {
    auto config = std::make_shared<AppConfig>();
    config->use_profile(profile);
    auto semver = parse_semver(config->version);
    if (!semver) throw std::runtime_error(semver.error());
    config->semver = semver.value();
    config->web_service = derive_addresses(kServiceDomain);
    // Reads the remote pattern out of web_service, so the addresses must be derived first.
    config->permissions = build_permissions(config->web_service);
    config->window_icon = {32, 32, {default_window_icon.begin(), default_window_icon.end()}};
    return config;
}

}  // namespace velmora::config
