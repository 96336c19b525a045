#include "app/version.hpp"

namespace ovd::app {

std::string programVersion() {
    // Set from the CMake project version, the one place the version is kept.
    const std::string version = OVD_PROJECT_VERSION;
    return version.empty() ? std::string("(not set)") : version;
}

}  // namespace ovd::app
