#pragma once
// Whether WebKit's web-process sandbox can start here. The engine starts page processes
// through bubblewrap and gives them D-Bus through xdg-dbus-proxy; when either cannot run
// it ends the whole program from inside a library call with a terse message. The probe
// runs the same helper first, in the background while the toolkit starts, so the program
// can say plainly what is missing before any page process is launched.
#include <string>

namespace velmora::platform::gtk {

class SandboxProbe {
  public:
    // Starts `bwrap` with the namespaces the engine asks for around /bin/true.
    SandboxProbe();
    ~SandboxProbe();
    SandboxProbe(const SandboxProbe&) = delete;
    SandboxProbe& operator=(const SandboxProbe&) = delete;

    // Waits for the probe (it takes milliseconds). "" when the sandbox can start, else what
    // stopped it, in the helper's own words where it gave any.
    std::string failure();

  private:
    int pid_ = -1;
    int error_fd_ = -1;  // the helper's stderr
    std::string early_failure_;
};

// The engine's own helpers, at the paths it was built with.
inline constexpr const char* kBwrapPath = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxyPath = "/usr/bin/xdg-dbus-proxy";

}  // namespace velmora::platform::gtk
