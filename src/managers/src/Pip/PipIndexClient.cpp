/*
 * Holds the process-wide PyPI index client and gives it out on request. Current answers with a
 * scoped override when one is set, otherwise with the installed client, which starts out as a
 * placeholder. The placeholder still gives the endpoint addresses and the user agent, but throws
 * from every operation that needs an index, so Install has to run before searches or update checks
 * can work.
 */
#include "Lumapak/PackageEngine/Pip/PipIndexClient.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Pip/PypiEndpoints.h"

#include <mutex>

namespace Lumapak::PackageEngine::Pip {

namespace {

Core::Runtime::OverrideSlot<IPipIndexClient> gOverride;

struct Installed {
    std::mutex Mutex;
    std::shared_ptr<IPipIndexClient> Client = std::make_shared<NoPipIndexClient>();
    // Clients replaced while callers may still hold a reference stay alive to the end of the run.
    std::vector<std::shared_ptr<IPipIndexClient>> Retired;
};

Installed& TheInstalled() {
    static Installed installed;
    return installed;
}

[[noreturn]] void Unavailable() { throw Core::InvalidOperationError("The PyPI index client is not available."); }

} // namespace

std::string IPipIndexClient::JsonApiAddress() const { return PypiEndpoints().JsonApi; }

std::string IPipIndexClient::UserAgent() const { return PypiEndpoints().UserAgent(); }

std::string NoPipIndexClient::RootAddress() const { return PypiEndpoints().Root; }

std::shared_ptr<const std::vector<std::string>> NoPipIndexClient::GetOrRefreshIndex(Logging::NativeTaskLogger&) {
    Unavailable();
}

std::vector<std::string> NoPipIndexClient::SelectSearchMatches(const std::vector<std::string>&, std::string_view) {
    Unavailable();
}

Core::Runtime::Task<std::optional<std::string>> NoPipIndexClient::FetchLatestVersionAsync(std::string) {
    Unavailable();
}

Interfaces::PackageList NoPipIndexClient::GetAvailableUpdatesFromIndex(Pip&, const Core::Versions::PythonVersion&) {
    Unavailable();
}

// The reference outlives the lock taken here, which works only because Install moves a replaced
// client to Retired and does not destroy it.
IPipIndexClient& PipIndexClient::Current() {
    if (auto* client = gOverride.Get()) {
        return *client;
    }
    auto& installed = TheInstalled();
    std::lock_guard lock(installed.Mutex);
    return *installed.Client;
}

// A null client puts the placeholder back, so the installed pointer is not left null and Current
// can dereference it without a test.
void PipIndexClient::Install(std::shared_ptr<IPipIndexClient> client) {
    auto& installed = TheInstalled();
    std::lock_guard lock(installed.Mutex);
    installed.Retired.push_back(std::move(installed.Client));
    installed.Client = client ? std::move(client) : std::make_shared<NoPipIndexClient>();
}

ScopedPipIndexClientOverride::ScopedPipIndexClientOverride(IPipIndexClient& client)
    : ScopedOverride(gOverride, client) {}

} // namespace Lumapak::PackageEngine::Pip
