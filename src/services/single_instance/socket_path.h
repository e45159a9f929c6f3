#pragma once
// Where the instance socket lives: a per-user directory nobody else can write to, under
// the file name derived from the identifier.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace velmora::services::single_instance {

// The identifier with every "." and "-" replaced by "_": "com.velmora.desktop" gives
// "com_velmora_desktop".
std::string socket_base_name(std::string_view identifier);
// socket_base_name + "_si.sock".
std::string socket_file_name(std::string_view identifier);

// dir + "/" + socket_file_name. An error when the path holds a zero byte or does not fit a
// Unix socket address.
Result<std::string> socket_path_in(std::string_view dir, std::string_view identifier);
// dir + "/" + file_name, with the same checks.
Result<std::string> socket_path_named(std::string_view dir, std::string_view file_name);

// Creates `path` with mode 0700 when it is missing, then checks that it is a real directory
// (not a link) owned by the effective user with no access for group or others.
Status ensure_private_dir(const std::string& path);

// $XDG_RUNTIME_DIR when set and absolute; else `fallback_root` + "/" + base name + "-" +
// effective uid, made private with ensure_private_dir.
Result<std::string> instance_socket_dir(std::string_view identifier,
                                        const std::string& fallback_root = "/tmp");

}  // namespace velmora::services::single_instance
