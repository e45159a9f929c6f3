// The program the user starts. It makes the single-instance check and, in a later launch,
// hands over and exits without ever loading the toolkit: this executable links only the C
// and C++ runtimes and the portable check, so a second launch costs an exec and a socket
// write. A launch that becomes the first instance loads the GUI library and runs it with
// the claim it made. --help and --version are answered before any of that.
#include <cstdio>
#include <string>
#include <vector>

#include "config/identity.h"
#include "i18n/i18n.h"
#include "launch/command_line.h"
#include "launch/gui_entry.h"
#include "launch/gui_library.h"
#include "services/single_instance/launch_check.h"

namespace {

// Where this build installs its parts, seen from the executable's directory.
const velmora::launch::InstallLayout kLayout{VELMORA_LIBRARY_DIR_FROM_BIN,
                                             VELMORA_LOCALE_DIR_FROM_BIN,
                                             VELMORA_PRIVATE_LIB_DIR};

int fail_to_start(const std::string& error) {
    // The locale is read only here: a launch that hands over never needs it.
    if (auto executable = velmora::launch::own_executable_path())
        velmora::i18n::init(velmora::launch::locale_dir(executable.value(), kLayout));
    // TRANSLATORS: printed when the program cannot start; %s is the technical reason.
    std::fprintf(stderr, velmora::i18n::tr("Velmora failed to start: %s\n"), error.c_str());
    return 1;
}

// Prints the answer to --help or --version. Exit status 1 when it could not be written
// (a closed or full standard output), so a script does not take a lost answer for one.
int answer(const std::string& text) {
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    using services::single_instance::CheckOutcome;

    const std::vector<std::string> args(argv, argv + argc);
    // Before the single-instance check: these need no display, create no file or socket and
    // never reach a running instance.
    switch (launch::early_request(args)) {
        case launch::EarlyRequest::help:
            if (auto executable = launch::own_executable_path())
                i18n::init(launch::locale_dir(executable.value(), kLayout));
            return answer(launch::help_text(&i18n::tr));
        case launch::EarlyRequest::version:
            return answer(launch::version_text());
        case launch::EarlyRequest::run:
            break;
    }
    // An instance whose exit is slow keeps its lock until it has gone; this launch waits for
    // it rather than run beside it on the same data, and says why it has not started yet.
    auto check = services::single_instance::check_launch(config::kIdentifier, args, {}, [] {
        std::fputs("Velmora: the running instance is still ending; starting once it has\n",
                   stderr);
        std::fflush(stderr);
    });
    if (check.result.outcome == CheckOutcome::handed_over) return 0;

    // Leaving by an error below releases the claim: the socket file goes, then the lock.
    auto executable = launch::own_executable_path();
    if (!executable) return fail_to_start(executable.error());
    auto library = launch::load_gui_library(
        launch::gui_library_path(executable.value(), kLayout));
    if (!library) return fail_to_start(library.error());
    const VelmoraGuiLaunch gui = launch::to_gui_launch(check, argc, argv);
    return library.value().main(&gui);
}
