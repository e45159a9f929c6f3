// The program the user starts. It makes the single-instance check and, in a later launch,
// hands over and exits without ever loading the toolkit: this executable links only the C
// and C++ runtimes and the portable check, so a second launch costs an exec and a socket
// write. A launch that becomes the first instance loads the GUI library and runs it with
// the claim it made. --help and --version are answered before any of that.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "config/identity.h"
#include "config/profile.h"
#include "i18n/i18n.h"
#include "launch/command_line.h"
#include "launch/desktop_notice.h"
#include "launch/gui_entry.h"
#include "launch/gui_library.h"
#include "services/single_instance/launch_check.h"

namespace {

// Where this build installs its parts, seen from the executable's directory.
const velmora::launch::InstallLayout kLayout{VELMORA_LIBRARY_DIR_FROM_BIN,
                                             VELMORA_LOCALE_DIR_FROM_BIN,
                                             VELMORA_PRIVATE_LIB_DIR};

void init_locale() {
    // The locale is read only when there is something to say: a launch that hands over
    // never needs it.
    if (auto executable = velmora::launch::own_executable_path())
        velmora::i18n::init(velmora::launch::locale_dir(executable.value(), kLayout));
}

int fail_to_start(const std::string& error) {
    init_locale();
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

// The running instance's exit is stuck: this launch must not run beside it. Started from the
// desktop nobody reads stderr, so the user is told with a notification as well.
int give_up_on_ending_instance(const velmora::config::Profile& profile) {
    using velmora::i18n::tr;
    init_locale();
    velmora::launch::DesktopNotice notice;
    notice.app_name = "Velmora";
    notice.icon = std::string(velmora::config::kIdentifier);
    notice.desktop_entry = profile.identifier();
    // TRANSLATORS: a desktop notification's title, when a launch gives up waiting for the
    // program's earlier run to close.
    notice.summary = tr("Velmora could not start");
    notice.body = tr("The Velmora that was open before has not finished closing. "
                     "Try again in a moment.");
    std::fprintf(stderr, "%s: %s\n", notice.summary.c_str(), notice.body.c_str());
    std::fflush(stderr);
    velmora::launch::send_desktop_notice(notice);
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
    init_locale();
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
    // Before the single-instance check: these need no display, create no file or socket and
    // never reach a running instance.
    switch (launch::early_request(args)) {
        case launch::EarlyRequest::help:
            init_locale();
            return answer(launch::help_text(&i18n::tr));
        case launch::EarlyRequest::version:
            return answer(launch::version_text());
        case launch::EarlyRequest::run:
            break;
    }
    // A command line naming no usable profile starts nothing and touches no file.
    const auto profile = profile_from_command_line(args);
    if (!profile) return 2;
    // An instance whose exit is slow keeps its lock until it has gone; this launch waits for
    // it rather than run beside it on the same data, and says why it has not started yet.
    // An exit that outlasts the bound is stuck: the launch gives up and says so.
    auto check = services::single_instance::check_launch_named(
        config::kIdentifier, profile->socket_file_name(), args, {}, [] {
        init_locale();
        // TRANSLATORS: printed when a launch has waited a while for the program's earlier
        // run to close.
        std::fputs(i18n::tr("Velmora: the running instance is still closing; waiting for it\n"),
                   stderr);
        std::fflush(stderr);
    });
    if (check.result.outcome == CheckOutcome::handed_over) return 0;
    if (check.result.outcome == CheckOutcome::still_ending) return give_up_on_ending_instance(*profile);

    // Leaving by an error below releases the claim: the socket file goes, then the lock.
    auto executable = launch::own_executable_path();
    if (!executable) return fail_to_start(executable.error());
    auto library = launch::load_gui_library(
        launch::gui_library_path(executable.value(), kLayout));
    if (!library) return fail_to_start(library.error());
    const VelmoraGuiLaunch gui = launch::to_gui_launch(check, argc, argv);
    return library.value().main(&gui);
}
