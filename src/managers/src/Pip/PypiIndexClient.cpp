/*
 * Talks to the Python package index: it keeps the list of all project names for searching, fetches
 * single versions, and works out which installed packages have updates. The name list goes from
 * memory to a cache file to a download, and is dropped from memory after a delay without use.
 * Update checks run one lookup per package in parallel and remember each answer with its ETag, so
 * a later check can ask whether the page has changed and can fall back on the last answer when a
 * request fails.
 */
#include "Lumapak/PackageEngine/Pip/PypiIndexClient.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/PackageEngine/Interfaces/IPackageManager.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Logging/ManagerLogger.h"
#include "Lumapak/PackageEngine/Logging/NativeTaskLogger.h"
#include "Lumapak/PackageEngine/ManagerClasses/PackageManager.h"
#include "Lumapak/PackageEngine/Managers/ManagerSource.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "Lumapak/PackageEngine/Pip/Pip.h"
#include "Lumapak/PackageEngine/Pip/ProjectPageVersions.h"
#include "Lumapak/PackageEngine/Pip/SimpleIndexNames.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace Lumapak::PackageEngine::Pip {

using Core::Logging::Logger;
using Core::Net::HttpClient;
using Core::Net::Uri;
using Core::Runtime::CancellationToken;
using Core::Runtime::CancellationTokenSource;
using Core::Runtime::Clock;
using Core::Runtime::Task;
using Core::Versions::PythonVersion;

// Lives behind a shared pointer of its own so that a delayed release can refer to it weakly and
// not to the client. Lock guards the other fields. Generation changes with each use of the index,
// which lets a release notice that it is out of date.
struct PypiIndexClient::IndexState {
    std::mutex Lock;
    ProjectNames Names;
    std::chrono::system_clock::time_point LoadTime{};
    std::uint64_t Generation = 0;
};

namespace {

// Limits the age of the copy in memory; the cache file is measured against its own limit.
constexpr auto kIndexMaxAge = std::chrono::hours(24);

Uri AbsoluteUri(const std::string& text) {
    auto uri = Uri::TryCreate(text, Core::Net::UriKind::Absolute);
    if (!uri) {
        throw Core::InvalidDataError("Not an absolute address: " + text);
    }
    return *uri;
}

} // namespace

// An empty path selects the default cache file in the application's cache directory.
PypiIndexClient::PypiIndexClient(PypiEndpoints endpoints, std::filesystem::path cacheFile, Durations durations)
    : endpoints_(std::move(endpoints)),
      cacheFile_(cacheFile.empty() ? Core::Data::CoreData::LumapakCacheDirectory_Data() / SimpleIndexCacheFile::FileName
                                   : std::move(cacheFile)),
      durations_(durations), index_(std::make_shared<IndexState>()) {}

PypiIndexClient::~PypiIndexClient() {
    // Pending releases end with the client; they hold only the shared state.
    lifetime_.Cancel();
}

bool PypiIndexClient::IsIndexFileFresh() { return SimpleIndexCacheFile(cacheFile_).IsFresh(); }

std::vector<std::string> PypiIndexClient::SelectSearchMatches(const std::vector<std::string>& index,
                                                              std::string_view query) {
    // The qualified name is needed because this member hides the free function of the same name,
    // which also takes its arguments in the opposite order.
    return Lumapak::PackageEngine::Pip::SelectSearchMatches(query, index);
}

Interfaces::PackageList PypiIndexClient::GetAvailableUpdatesFromIndex(Pip& manager, const PythonVersion& interpreter) {
    // This needs a manager that is already owned by a shared pointer; shared_from_this throws
    // otherwise.
    const std::shared_ptr<Interfaces::IPackageManager> self = manager.shared_from_this();
    // Capturing the manager by reference is sound because the overload calls the function before
    // it returns and does not store it.
    return GetAvailableUpdatesFromIndex(
        self, [&manager] { return manager.ListInstalledThroughPip(); }, interpreter);
}

bool PypiIndexClient::HoldsIndex() const {
    std::lock_guard lock(index_->Lock);
    return index_->Names != nullptr;
}

// Both ends of the call change the generation. If a release is waiting with number 5, the call
// sets 6, so that release finds a different number and leaves the names alone while they are being
// loaded or handed out. The returned pointer keeps the list alive for the caller even after a
// later release.
PypiIndexClient::ProjectNames PypiIndexClient::GetOrRefreshIndex(Logging::NativeTaskLogger& log) {
    {
        std::lock_guard lock(index_->Lock);
        ++index_->Generation;
    }
    ProjectNames names;
    try {
        names = LoadIndex(log);
    } catch (...) {
        // Needed on failure too: the earlier release was just made void, and an older list may
        // still be in memory with nothing else to drop it.
        ScheduleIndexRelease();
        throw;
    }
    ScheduleIndexRelease();
    return names;
}

// Tries memory, then the cache file, then the network. The lock is taken only for short reads and
// writes of the state, so HoldsIndex and releases do not wait for a download.
PypiIndexClient::ProjectNames PypiIndexClient::LoadIndex(Logging::NativeTaskLogger& log) {
    const auto now = Clock::Current().UtcNow();
    {
        std::lock_guard lock(index_->Lock);
        if (index_->Names && now - index_->LoadTime < kIndexMaxAge) {
            return index_->Names;
        }
    }
    const SimpleIndexCacheFile file(cacheFile_);
    if (const auto written = file.LastWriteTime(); written && now - *written < SimpleIndexCacheFile::MaxAge) {
        log.Log("Loading PyPI index from file cache (" + Core::Text::FormatGeneralShortDateTime(*written) + ")");
        auto lines = std::make_shared<const std::vector<std::string>>(file.ReadNames());
        // A fresh file without names is not accepted as an index; it is logged and the download
        // follows.
        if (!lines->empty()) {
            std::lock_guard lock(index_->Lock);
            index_->Names = lines;
            // The time of the file is stored, not the current one, so that loading does not make
            // the data look younger. A list written 20 hours ago is used from memory for less than
            // 4 more hours.
            index_->LoadTime = *written;
            return lines;
        }
        log.Error("PyPI index file cache was empty, re-downloading...");
    }

    log.Log("Downloading PyPI simple index (one-time ~38 MB download, cached for 24 h)...");
    HttpClient client(Core::CoreTools::GenericHttpClientParameters());
    client.AddDefaultRequestHeader("User-Agent", endpoints_.UserAgent());
    client.AddDefaultRequestHeader("Accept", SimpleIndexMediaType);
    const auto response = client.Get(AbsoluteUri(endpoints_.SimpleIndex));
    if (!response.IsSuccessStatusCode()) {
        throw Core::Error("PyPI simple index returned " + std::to_string(response.StatusCode) + " " +
                          response.ReasonPhrase);
    }
    auto names = std::make_shared<const std::vector<std::string>>(ParseSimpleIndexProjectNames(response.Content));
    log.Log("Downloaded " + std::to_string(names->size()) + " package names from PyPI");
    {
        std::lock_guard lock(index_->Lock);
        index_->Names = names;
        // The clock is read again because the download may have taken a while since the first
        // reading.
        index_->LoadTime = Clock::Current().UtcNow();
    }
    // The names are already in memory at this point, so a failed write costs only a new download
    // later and must not fail the call.
    try {
        file.WriteNames(*names);
    } catch (const std::exception& error) {
        log.Error("Could not write PyPI index file cache to " + Platform::PathToUtf8(cacheFile_) + ": " +
                  std::string(error.what()));
    }
    return names;
}

// Starts a timer that empties the index after ReleaseDelay unless the index is used again in the
// meantime. The timer is tied to the lifetime token, which the destructor cancels.
Task<void> PypiIndexClient::ScheduleIndexRelease() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(index_->Lock);
        // The new number belongs to this release alone and makes all earlier ones void, so
        // repeated use keeps pushing the release back.
        generation = ++index_->Generation;
    }
    // A strong pointer here would keep the whole name list in memory until the delay has run out,
    // even with the client gone.
    std::weak_ptr<IndexState> state = index_;
    return Core::Runtime::Delay(durations_.ReleaseDelay, lifetime_.Token())
        .Then(
            [state, generation](const Task<void>& delay) {
                // A cancelled or failed delay must not empty the index, as the waiting time has
                // then not passed.
                if (!delay.IsCompleted() || delay.IsCanceled() || delay.IsFaulted()) {
                    return;
                }
                if (const auto held = state.lock()) {
                    std::lock_guard lock(held->Lock);
                    if (held->Generation == generation) {
                        held->Names.reset();
                    }
                }
            },
            Core::Runtime::TaskContinuation::Synchronous);
}

// Creates the client on first use, exactly once even if several tasks arrive together. The user
// agent is set inside the same step, so no request can go out without it.
const HttpClient& PypiIndexClient::SharedJsonClient() {
    std::call_once(sharedClientOnce_, [this] {
        sharedClient_ = std::make_unique<HttpClient>(Core::CoreTools::GenericHttpClientParameters());
        sharedClient_->AddDefaultRequestHeader("User-Agent", endpoints_.UserAgent());
    });
    return *sharedClient_;
}

// A failed request, an error status and an answer without a version text all give no value, so the
// caller cannot tell them apart. The task uses this object, which therefore has to outlive it.
Task<std::optional<std::string>> PypiIndexClient::FetchLatestVersionAsync(std::string projectName) {
    return Core::Runtime::Run([this, name = std::move(projectName)]() -> std::optional<std::string> {
        // The lease is held until the task body ends, so it covers the request and the parsing.
        auto slot = jsonGate_.Lease();
        try {
            const auto response =
                SharedJsonClient().Get(AbsoluteUri(endpoints_.JsonApi + Core::Net::EscapeUriData(name) + "/json"));
            if (!response.IsSuccessStatusCode()) {
                return std::nullopt;
            }
            boost::system::error_code ec;
            const auto text = response.ReadAsString();
            const auto root = boost::json::parse(text, ec);
            // Each step passes a null pointer on, so a missing or differently typed part anywhere
            // on the way ends in the one test below.
            const auto* object = ec ? nullptr : root.if_object();
            const auto* info = object ? object->if_contains("info") : nullptr;
            const auto* infoObject = info ? info->if_object() : nullptr;
            const auto* version = infoObject ? infoObject->if_contains("version") : nullptr;
            if (version == nullptr || !version->is_string()) {
                return std::nullopt;
            }
            return std::string(version->get_string());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    });
}

// Made anew for each update check, with a timeout for single page requests that the shared JSON
// client does not get. Its lookups share the connection settings through the pointer.
std::shared_ptr<const HttpClient> PypiIndexClient::CreateListingClient() const {
    auto client = std::make_shared<HttpClient>(Core::CoreTools::GenericHttpClientParameters());
    client->SetTimeout(durations_.PageRequestTimeout);
    client->AddDefaultRequestHeader("User-Agent", endpoints_.UserAgent());
    return client;
}

// Returns a copy, so the caller can keep using the entry after the lock is released and another
// lookup replaces it. The interpreter is part of the key because the same page can give different
// versions for different interpreters.
std::optional<PypiIndexClient::CachedResolution> PypiIndexClient::CachedResolutionFor(const std::string& interpreter,
                                                                                      const std::string& name) const {
    std::lock_guard lock(resolutionLock_);
    const auto found = resolutions_.find({interpreter, name});
    if (found == resolutions_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The task owns a share of the HTTP client, so the client stays alive until the last lookup has
// finished.
Task<PypiIndexClient::VersionResolution> PypiIndexClient::ResolveLatestVersionAsync(
    std::shared_ptr<const HttpClient> client, std::string projectName, PythonVersion interpreter,
    CancellationToken token) {
    return Core::Runtime::Run([this, client = std::move(client), name = std::move(projectName),
                               interpreter = std::move(interpreter),
                               token]() { return Resolve(*client, name, interpreter, token); });
}

// Standard exceptions are turned into results here. Failed is set only when there is neither an
// answer nor a remembered version; an Error text without Failed means that the version is the last
// known one.
PypiIndexClient::VersionResolution PypiIndexClient::Resolve(const HttpClient& client, const std::string& name,
                                                            const PythonVersion& interpreter,
                                                            const CancellationToken& token) {
    const std::pair<std::string, std::string> key{interpreter.ToString(), name};
    // Declared outside the try block so that the handler can use an entry already found. The slot
    // likewise stays taken until the function returns.
    std::optional<CachedResolution> cached;
    std::optional<Core::Runtime::GateLease> slot;
    try {
        slot.emplace(pageGate_.Lease(token));
        const Uri address = AbsoluteUri(endpoints_.SimpleIndex + NormalizeProjectNameForUrl(name) + "/");
        Core::Net::HttpRequestHeaders headers{{"Accept", SimpleIndexMediaType}};
        cached = CachedResolutionFor(key.first, key.second);
        if (cached) {
            // Sending the remembered ETag lets the server answer 304 without a body when the page
            // is unchanged.
            headers.emplace_back("If-None-Match", cached->ETag);
        }
        const auto response = client.Send(Core::Net::HttpMethod::Get, address, headers, token);
        if (cached && response.StatusCode == 304) {
            // An unchanged page means an unchanged result, so the remembered version is returned
            // without parsing anything.
            return {cached->Version, false, std::nullopt};
        }
        if (response.StatusCode == 404) {
            // A project the index does not know is a normal answer with no version, not a failure;
            // it could be a package installed from elsewhere.
            return {std::nullopt, false, std::nullopt};
        }
        if (!response.IsSuccessStatusCode()) {
            throw Core::Net::HttpRequestError("The package index answered " + std::to_string(response.StatusCode) +
                                              " " + response.ReasonPhrase + " for " + address.ToLogString());
        }
        // Checked again before the parsing, which itself takes no token and could not be stopped.
        token.ThrowIfCancellationRequested();
        auto version = ResolveLatestCompatibleVersion(name, response.ReadAsString(), interpreter);
        // Only answers with an ETag are remembered, since without one no later request could ask
        // for changes. A result without a compatible version is remembered as well.
        if (const auto etag = response.Header("ETag")) {
            std::lock_guard lock(resolutionLock_);
            resolutions_.insert_or_assign(key, CachedResolution{*etag, version});
        }
        return {std::move(version), false, std::nullopt};
    } catch (const std::exception& error) {
        const auto failure = std::current_exception();
        Logger::Debug("Pip: the latest version of " + name + " could not be resolved: " + error.what(),
                      "ResolveLatestVersionAsync");
        Listing::PackageListingScope::ReportIncomplete(failure);
        std::string text = DescribeFailure(failure);
        // The prefix marks failures seen after the budget ran out or the listing was cancelled,
        // whatever exception was raised.
        if (token.IsCancellationRequested()) {
            text = std::string(OutOfTimePrefix) + text;
        }
        // The exception may have come before the lookup above, for instance while waiting for a
        // slot, so the remembered entry is searched for here.
        if (!cached) {
            cached = CachedResolutionFor(key.first, key.second);
        }
        if (cached) {
            return {cached->Version, false, std::move(text)};
        }
        return {std::nullopt, true, std::move(text)};
    }
}

// Lists the installed packages, resolves all of them in parallel, and builds the updates from the
// results in the same order. A failed lookup only leaves its package out and is reported as
// incomplete; an exception from the listing or from setting up the lookups is logged and rethrown.
Interfaces::PackageList PypiIndexClient::GetAvailableUpdatesFromIndex(
    const std::shared_ptr<Interfaces::IPackageManager>& manager,
    const std::function<Interfaces::PackageList()>& listInstalled, const PythonVersion& interpreter) {
    auto log = std::make_shared<Logging::NativeTaskLogger>(manager.get(), Logging::LoggableTaskType::ListUpdates);
    manager->TaskLogger()->Register(log);
    try {
        const auto installed = listInstalled();
        log->Log("Resolving the newest version compatible with Python " + interpreter.ToString() + " for " +
                 std::to_string(installed.size()) + " installed packages");
        const auto client = CreateListingClient();
        // The linked source is cancelled either by the surrounding listing or by its own time
        // limit, and all lookups share that one budget instead of having one each.
        auto budget = CancellationTokenSource::CreateLinked(ManagerClasses::PackageManager::CurrentListingToken());
        budget.CancelAfter(durations_.UpdateCheckBudget);

        std::vector<Task<VersionResolution>> lookups;
        lookups.reserve(installed.size());
        for (const auto& package : installed) {
            lookups.push_back(ResolveLatestVersionAsync(client, package->Id(), interpreter, budget.Token()));
        }
        // The wait covers every lookup. Results are matched to packages by position, so lookups
        // must be started in the order of the installed list, without leaving any out.
        const auto results = Core::Runtime::WhenAll(std::move(lookups)).Get();

        const auto properties = manager->Properties();
        const std::string sourceAddress = properties.DefaultSource ? properties.DefaultSource->Url() : std::string();
        Interfaces::PackageList updates;
        std::size_t failures = 0;
        std::string firstFailure;
        for (std::size_t i = 0; i < installed.size(); ++i) {
            const auto& package = installed[i];
            const auto& result = results[i];
            // Handled before the version is looked at, because a failed result has no version
            // either and would otherwise pass for a package without an update.
            if (result.Failed) {
                ++failures;
                if (firstFailure.empty()) {
                    firstFailure = package->Id() + ": " + result.Error.value_or("");
                }
                log->Error("The latest version of " + package->Id() +
                           " could not be resolved: " + result.Error.value_or(""));
                continue;
            }
            // The remembered version is good enough to go on with, so this is logged as a note and
            // not counted as a failure.
            if (result.Error) {
                log->Log("The latest version of " + package->Id() + " could not be refreshed, " +
                         "keeping the last known one: " + *result.Error);
            }
            // No version and no failure means that the index does not know the project or has
            // nothing for this interpreter.
            if (!result.Version) {
                continue;
            }
            const auto order = manager->CompareVersions(package->Version(), *result.Version);
            // Versions that cannot be compared are skipped, as are equal and newer installed ones:
            // with 2.1 installed and 2.0 on the index there is nothing to offer.
            if (!order || *order >= 0) {
                continue;
            }
            Packages::OverridenInstallationOptions overrides;
            // The explicit scope takes precedence over the install options when the pip command is
            // built, so an update does not get "--user" from them.
            overrides.Scope = "machine";
            updates.push_back(std::make_shared<Packages::Package>(package->Name(), package->Id(), package->Version(),
                                                                  *result.Version, properties.DefaultSource, manager,
                                                                  overrides));
        }
        // One summary covers the whole list, for example "2 of 40 version lookups". The updates
        // that were found are still returned, and the log is still closed with 0.
        if (failures > 0) {
            Listing::PackageListingScope::ReportIncomplete(std::make_exception_ptr(Core::Error(
                std::to_string(failures) + " of " + std::to_string(installed.size()) + " version lookups against " +
                sourceAddress + " failed, the update list would be incomplete. " + "First failure: " + firstFailure)));
        }
        log->Log("Found " + std::to_string(updates.size()) + " updates, " + std::to_string(failures) +
                 " lookups failed");
        log->Close(0);
        return updates;
    } catch (...) {
        log->Error(std::current_exception());
        log->Close(1);
        throw;
    }
}

} // namespace Lumapak::PackageEngine::Pip
