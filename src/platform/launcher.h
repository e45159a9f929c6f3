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
    // Shows the given absolute paths selected in the file manager.
    virtual void reveal(const std::vector<std::string>& paths, LaunchDone done) = 0;
};

}  // namespace velmora::platform
