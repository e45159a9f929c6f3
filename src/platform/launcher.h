#pragma once
// Hands URLs and files to the user's default applications. Never blocks the caller.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

// Called once with no error on success, or with the error text; on the main thread.
using LaunchDone = std::function<void(std::optional<std::string> error)>;

class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens the target (a URL or an absolute path) with the default handler, or with the
    // named program when one is given. `done` may be null.
    virtual void open(const std::string& target, const std::optional<std::string>& program,
                      LaunchDone done) = 0;
    // Shows the given absolute paths selected in the file manager. `activation_token`, when
    // not empty, is what the desktop gave us for the user's action (an xdg-activation token
    // or a startup id): passed on, it lets the file manager's window come forward. Never
    // log it.
    virtual void reveal(const std::vector<std::string>& paths,
                        const std::string& activation_token, LaunchDone done) = 0;
};

}  // namespace velmora::platform
