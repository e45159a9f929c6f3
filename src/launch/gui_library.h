#pragma once
// Finding and loading the GUI library: everything that needs the toolkit lives there, and
// only a launch that becomes the first instance loads it.
#include <string>

#include "launch/gui_entry.h"
#include "platform/result.h"

namespace velmora::launch {

// The library's file name in the package's private directory.
inline constexpr const char* kGuiLibraryName = "libvelmora-gui.so";

// The real path of the running executable (/proc/self/exe), links resolved.
Result<std::string> own_executable_path();

// The library that belongs to the executable at `executable` (a resolved path): in the
// private directory `private_dir` (e.g. "lib/velmora") under the executable's prefix (the
// parent of its directory) when that directory exists, as in an installation, else under
// the executable's own directory, as in the build tree. Never a search path.
std::string gui_library_path(const std::string& executable, const std::string& private_dir);

struct GuiLibrary {
    void* handle = nullptr;
    VelmoraGuiMain main = nullptr;
};

// dlopen and dlsym; an error carries the loader's text.
Result<GuiLibrary> load_gui_library(const std::string& path);

}  // namespace velmora::launch
