// The program the user starts. It makes the single-instance check and, in a later launch,
// hands over and exits without ever loading the toolkit: this executable links only the C
// and C++ runtimes and the portable check, so a second launch costs an exec and a socket
// write. A launch that becomes the first instance loads the GUI library and runs it with
// the claim it made.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/identity.h"
#include "config/profile.h"
#include "i18n/i18n.h"
#include "launch/gui_entry.h"
#include "launch/gui_library.h"
#include "services/single_instance/launch_check.h"

namespace {

// Where this build installs its parts, seen from the executable's directory.
const velmora::launch::InstallLayout kLayout{VELMORA_LIBRARY_DIR_FROM_BIN,
                                             VELMORA_LOCALE_DIR_FROM_BIN,
                                             VELMORA_PRIVATE_LIB_DIR};

void init_messages() {
    // The locale is read only for a message: a launch that hands over never needs it.
    if (auto executable = velmora::launch::own_executable_path())
        velmora::i18n::init(velmora::launch::locale_dir(executable.value(), kLayout));
}

int fail_to_start(const std::string& error) {
    init_messages();
    // TRANSLATORS: printed when the program cannot start; %s is the technical reason.
    std::fprintf(stderr, velmora::i18n::tr("Velmora failed to start: %s\n"), error.c_str());
    return 1;
}

// A name as the terminal may show it: what is not printable ASCII becomes "?".
std::string printable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 64)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return text.size() > 64 ? out + "..." : out;
}

// The profile this launch runs, from "--profile NAME" or "--profile=NAME"; nullopt after
// saying on stderr why the command line names none.
std::optional<velmora::config::Profile> profile_from_command_line(
    const std::vector<std::string>& args) {
    using velmora::i18n::tr;
    auto choice = velmora::config::choose_profile(args);
    if (choice.profile) return choice.profile;
    init_messages();
    if (choice.missing_name) {
        // TRANSLATORS: "--profile" is the command-line option; keep it as it is.
        std::fputs(tr("Velmora: --profile needs a profile name\n"), stderr);
    } else if (choice.repeated) {
        // TRANSLATORS: "--profile" is the command-line option; keep it as it is.
        std::fputs(tr("Velmora: --profile names more than one profile\n"), stderr);
    } else {
        const char* text =
            // TRANSLATORS: %s is the name given after --profile on the command line.
            tr("Velmora: \"%s\" is not a profile name: use 1 to 32 letters, digits, \"-\" or "
               "\"_\"\n");
        std::fputs(velmora::i18n::format(text, printable(choice.bad_name).c_str()).c_str(),
                   stderr);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velmora;
    using services::single_instance::CheckOutcome;

    const std::vector<std::string> args(argv, argv + argc);
    // A command line naming no usable profile starts nothing and touches no file.
    const auto profile = profile_from_command_line(args);
    if (!profile) return 2;
    // An instance whose exit is slow keeps its lock until it has gone; this launch waits for
    // it rather than run beside it on the same data, and says why it has not started yet.
    auto check = services::single_instance::check_launch_named(
        config::kIdentifier, profile->socket_file_name(), args, {}, [] {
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
