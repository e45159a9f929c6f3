#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velmora::config {

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // empty when none
    std::string build;        // empty when none
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" (numbers without leading zeros).
Result<SemVer> parse_semver(std::string_view text);

}  // namespace velmora::config
