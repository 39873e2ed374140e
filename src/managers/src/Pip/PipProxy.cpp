/*
 * Translates the proxy settings into what a pip process needs. Without credentials the address
 * goes on the command line; with credentials it goes into environment variables instead, so the
 * user name and password stay out of the argument list. Callers may apply both parts to a process
 * at once or merge the arguments themselves and apply only the environment.
 */
#include "Lumapak/PackageEngine/Pip/PipProxy.h"

#include "Lumapak/Core/Logging/CommandArgument.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Platform/Process.h"
#include "Lumapak/Platform/ProcessEnvironment.h"

namespace Lumapak::PackageEngine::Pip {

namespace {

using Core::SettingsEngine::Settings;

// The address with a slash where it names no path ("http://proxy:3128" gives "http://proxy:3128/").
std::string CanonicalAddress(const std::string& address) {
    const auto authority = address.find("://");
    if (authority == std::string::npos) {
        return address;
    }
    // The search starts three characters on, behind "://", because the slashes of the scheme would
    // otherwise be taken for the start of a path.
    const auto pathStart = address.find_first_of("/?#", authority + 3);
    if (pathStart == std::string::npos) {
        return address + "/";
    }
    // A query or fragment directly after the host gets a slash in front, so "proxy:3128?x" becomes
    // "proxy:3128/?x" behind its scheme.
    if (address[pathStart] != '/') {
        return address.substr(0, pathStart) + "/" + address.substr(pathStart);
    }
    return address;
}

} // namespace

// A disabled proxy or a missing address gives an empty result, which changes nothing when it is
// applied.
PipProxy PipProxy::FromSettings() {
    PipProxy proxy;
    if (!Settings::Get(Settings::K::EnableProxy)) {
        return proxy;
    }
    const auto url = Settings::GetProxyUrl();
    if (!url) {
        return proxy;
    }
    const auto address = CanonicalAddress(url->OriginalString());
    const auto credentials =
        Settings::Get(Settings::K::EnableProxyAuth) ? Settings::GetProxyCredentials() : std::nullopt;
    if (!credentials) {
        proxy.Arguments = {"--proxy", address};
        return proxy;
    }
    using Core::Logging::SecretRedaction;
    // Cuts the scheme and "://" off, 4 + 3 = 7 characters for "http", so that the credentials can
    // be put in front of the host.
    const auto rest = address.substr(url->Scheme().size() + 3);
    // Encoding keeps reserved characters from being read as separators: a user name "a@b" is
    // written "a%40b".
    auto withCredentials = url->Scheme() + "://" + SecretRedaction::PercentEncode(credentials->UserName) + ":" +
                           SecretRedaction::PercentEncode(credentials->Password) + "@" + rest;
    auto secret = Core::Logging::CommandArgument::Secret(std::move(withCredentials),
                                                         {credentials->UserName, credentials->Password});
    proxy.Environment = {{"HTTP_PROXY", secret.Value}, {"HTTPS_PROXY", secret.Value}};
    return proxy;
}

void PipProxy::ApplyEnvironmentTo(Platform::ProcessStartInfo& startInfo) const {
    auto& block = startInfo.Environment();
    for (const auto& [name, value] : Environment) {
        Platform::ReplaceBlockVariable(block, name, value);
    }
}

// Arguments are appended behind those already present, so the pip verb has to be in the list
// before this call.
void PipProxy::ApplyTo(Platform::ProcessStartInfo& startInfo) const {
    startInfo.ArgumentList.insert(startInfo.ArgumentList.end(), Arguments.begin(), Arguments.end());
    ApplyEnvironmentTo(startInfo);
}

} // namespace Lumapak::PackageEngine::Pip
