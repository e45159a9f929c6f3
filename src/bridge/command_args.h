#pragma once
// Reading a page command's arguments. Each reader either yields the value or the exact
// rejection text the page receives:
//   missing:     "command <command> missing required key <key>"
//   wrong shape: "invalid args `<key>` for command `<command>`: <reason>"
// Optional readers treat an absent key and a null value alike as absent.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/page_channel.h"
#include "framework/service.h"
#include "platform/result.h"

namespace velmora::bridge {

std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_args_error(std::string_view command, std::string_view key,
                               std::string_view reason);
// The reason for a value of the wrong kind: "invalid type: <what was received>, expected
// <expected>", e.g. "invalid type: integer `5`, expected a string".
std::string invalid_type_reason(const nlohmann::json& value, std::string_view expected);

class CommandArgs {
  public:
    explicit CommandArgs(const framework::CommandCall& call) : call_(call) {}

    Result<std::string> required_string(const std::string& key) const;
    Result<std::optional<std::string>> optional_string(const std::string& key) const;
    Result<uint64_t> required_unsigned(const std::string& key) const;
    Result<std::optional<uint64_t>> optional_unsigned(const std::string& key) const;
    // An integer that fits 32 unsigned bits; others fail with "invalid value: ..., expected u32".
    Result<std::optional<uint32_t>> optional_u32(const std::string& key) const;
    Result<nlohmann::json> required_array(const std::string& key) const;
    Result<std::optional<nlohmann::json>> optional_array(const std::string& key) const;
    Result<nlohmann::json> required_object(const std::string& key) const;
    Result<std::optional<nlohmann::json>> optional_object(const std::string& key) const;
    // A page channel handed over as {"__velmoraChannel": <id>}.
    Result<framework::PageChannel> required_channel(const std::string& key) const;

  private:
    const nlohmann::json* find(const std::string& key) const;
    Error invalid(const std::string& key, std::string_view reason) const;

    const framework::CommandCall& call_;
};

}  // namespace velmora::bridge
