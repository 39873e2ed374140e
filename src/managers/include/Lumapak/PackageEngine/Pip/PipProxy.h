#pragma once
// How a pip child reaches the user's proxy. Credentials never go on the command line: with them
// the proxy address (user name and password escaped as URI data) goes into the child's
// HTTP_PROXY and HTTPS_PROXY, and the address, the user name and the password are registered with
// the log redaction; without them the command line carries "--proxy" and the address.

#include <map>
#include <string>
#include <vector>

namespace Lumapak::Platform {
class ProcessStartInfo;
}

namespace Lumapak::PackageEngine::Pip {

struct PipProxy {
    // Argument items for pip ({"--proxy", address} or none).
    std::vector<std::string> Arguments;
    // Variables for the child's environment (none, or HTTP_PROXY and HTTPS_PROXY).
    std::map<std::string, std::string> Environment;

    // From the settings as they are now: nothing when EnableProxy is off or no proxy address is
    // set; credentials only when EnableProxyAuth is on and the vault holds them.
    static PipProxy FromSettings();

    // Adds the arguments to the start information's argument list and the variables to its
    // environment.
    void ApplyTo(Platform::ProcessStartInfo& startInfo) const;
    // Only the variables, each replacing every spelling of its name in the child's environment.
    void ApplyEnvironmentTo(Platform::ProcessStartInfo& startInfo) const;

    bool operator==(const PipProxy&) const = default;
};

} // namespace Lumapak::PackageEngine::Pip
