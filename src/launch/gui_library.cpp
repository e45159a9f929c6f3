/*
 * Finds the GUI library and the message catalogs from the executable's own path, and loads the
 * library. gui_library_path and locale_dir both test for the installed library directory, so the
 * library and the catalogs are chosen from the same tree. load_gui_library returns the open handle
 * together with the entry point.
 */
#include "launch/gui_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace velmora::launch {

namespace {

std::string loader_error(const char* fallback) {
    // dlerror gives null when no error is pending, and reading it clears it, so it is called once
    // and the result kept.
    const char* text = ::dlerror();
    return text ? text : fallback;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> own_executable_path() {
    char resolved[PATH_MAX];
    if (!::realpath("/proc/self/exe", resolved))
        return Error{std::string("cannot resolve /proc/self/exe: ") + std::strerror(errno)};
    return std::string(resolved);
}

namespace {

std::string directory_of(const std::string& executable) {
    const auto slash = executable.rfind('/');
    return slash == std::string::npos ? "." : executable.substr(0, slash);
}

// `relative` below `dir`; an empty one is `dir` itself.
std::string below(const std::string& dir, const std::string& relative) {
    return relative.empty() ? dir : dir + "/" + relative;
}

}  // namespace

std::string gui_library_path(const std::string& executable, const InstallLayout& layout) {
    const std::string bin_dir = directory_of(executable);
    const std::string installed = below(bin_dir, layout.installed_library_dir);
    const std::string dir =
        is_directory(installed) ? installed : below(bin_dir, layout.build_library_dir);
    // For "/usr/bin/app" and an existing "../lib/velmora" this is
    // "/usr/bin/../lib/velmora/libvelmora-gui.so"; the ".." is left for the system to resolve.
    return dir + "/" + kGuiLibraryName;
}

std::string locale_dir(const std::string& executable, const InstallLayout& layout) {
    const std::string bin_dir = directory_of(executable);
    if (is_directory(below(bin_dir, layout.installed_library_dir)))
        return below(bin_dir, layout.installed_locale_dir);
    return bin_dir + "/locale";
}

Result<GuiLibrary> load_gui_library(const std::string& path) {
    GuiLibrary library;
    // RTLD_NOW: a missing symbol shows here, as a start-up error, not later as a crash.
    library.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) return Error{loader_error("cannot load the GUI library")};
    ::dlerror();
    library.main = reinterpret_cast<VelmoraGuiMain>(::dlsym(library.handle, kGuiMainSymbol));
    if (!library.main) {
        // The loader's text is copied before dlclose, which may replace it.
        Error error{loader_error("the GUI library has no entry point")};
        ::dlclose(library.handle);
        return error;
    }
    return library;
}

}  // namespace velmora::launch
