#pragma once
// The application context: the read-only configuration the application is built with.
// The framework only carries it; the configuration layer defines what is in it.

namespace velmora::framework {

class AppContext {
public:
    virtual ~AppContext() = default;
};

}  // namespace velmora::framework
