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

// Where the package puts its private directory and catalogs, seen from the executable's
// directory (fixed when the build is configured).
struct InstallLayout {
    std::string installed_library_dir;  // e.g. "../lib/velmora"
    std::string installed_locale_dir;   // e.g. "../share/locale"
    std::string build_library_dir;      // in the build tree, e.g. "lib/velmora"
};

// The library that belongs to the executable at `executable` (a resolved path): in the
// installed private directory when that directory exists, as in an installation, else in
// the build tree's, beside the executable. Never a search path.
std::string gui_library_path(const std::string& executable, const InstallLayout& layout);

// The catalogs that belong to the executable: the installed ones when the installed
// private directory exists (the rule gui_library_path follows), else the build tree's,
// "locale" beside the executable.
std::string locale_dir(const std::string& executable, const InstallLayout& layout);

struct GuiLibrary {
    void* handle = nullptr;
    VelmoraGuiMain main = nullptr;
};

// dlopen and dlsym; an error carries the loader's text.
Result<GuiLibrary> load_gui_library(const std::string& path);

}  // namespace velmora::launch
