/*
 * Sets up a repository and looks after its source store. Open settles the app root first, then the
 * source mode, then loads the store, since each step needs the result of the one before. The
 * effective mode that comes back decides later where sources are reloaded from and where SaveStore
 * writes them. The HTTP client lives from Open until Dispose, and Http guards its use in between.
 */
#include "Vestrel/Tamsel/Core/Repository.h"

#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Tools/Network.h"
#include "Lumapak/Platform/Environment.h"

#include <sqlite3.h>

#include <atomic>

namespace Vestrel::Tamsel::Core {

namespace {

// One flag for the whole process, because SQLite is initialised per process and not per
// repository.
std::atomic<bool> sqliteLoaded{false};

std::unique_ptr<Lumapak::Core::Net::HttpClient> MakeHttpClient(const Text& userAgent) {
    // The user's proxy choice of the engine, and never one from the environment.
    Lumapak::Core::Net::HttpClientHandler handler = Lumapak::Core::CoreTools::GenericHttpClientParameters();
    // Index packages and REST answers are read as the server sent them.
    handler.AutomaticDecompression = false;
    auto client = std::make_unique<Lumapak::Core::Net::HttpClient>(std::move(handler));
    // Transfers have no overall limit, so a large download is not cut off; only the connection
    // phase is bounded.
    client->SetTimeout(Lumapak::Core::Net::HttpClient::InfiniteTimeout);
    client->SetConnectTimeout(Repository::ConnectTimeout);
    std::string products;
    for (const std::string& product : Repository::ParseUserAgentProducts(userAgent.value_or(""))) {
        products += (products.empty() ? "" : " ") + product;
    }
    // Without a usable product the header is left alone instead of being sent empty.
    if (!products.empty()) {
        client->AddDefaultRequestHeader("User-Agent", std::move(products));
    }
    return client;
}

} // namespace

Repository::Repository(std::filesystem::path appRoot, std::unique_ptr<Lumapak::Core::Net::HttpClient> http,
                       SourceStore store, EffectiveSourceMode mode, DiagnosticsCallback diagnostics,
                       std::optional<std::chrono::milliseconds> autoUpdateInterval)
    : appRoot_(std::move(appRoot)), http_(std::move(http)), diagnostics_(std::move(diagnostics)),
      store_(std::move(store)), mode_(mode), autoUpdateInterval_(autoUpdateInterval) {}

Repository::~Repository() = default;

std::unique_ptr<Repository> Repository::Open(const std::optional<RepositoryOptions>& given) {
    const RepositoryOptions options = given.value_or(RepositoryOptions{});
    EnsureSqliteNativeLibraryLoaded();
    // A root given in the options wins over the environment variable. The raw input is kept
    // because its mere presence also affects the source mode below.
    const Text rootInput =
        options.AppRoot ? options.AppRoot : Lumapak::Platform::GetEnvironmentVariable(AppRootVariable);
    std::filesystem::path appRoot = SourceStoreManager::NormalizeAppRoot(rootInput);
    SourceStoreManager::EnsureAppDirs(appRoot);
    const SourceMode requested = ResolveRequestedSourceMode(
        options.SourceMode, rootInput, Lumapak::Platform::GetEnvironmentVariable(SourceModeVariable));
    auto [store, mode] = SourceStoreManager::LoadEffective(appRoot, requested);
    auto http = MakeHttpClient(options.UserAgent);
    return std::unique_ptr<Repository>(new Repository(std::move(appRoot), std::move(http), std::move(store), mode,
                                                      options.Diagnostics, options.PreIndexedSourceAutoUpdateInterval));
}

// Releases only the HTTP client. The store stays readable, but whatever asks for Http afterwards
// gets an exception.
void Repository::Dispose() { http_.reset(); }

const Lumapak::Core::Net::HttpClient& Repository::Http() const {
    if (!http_) {
        throw Lumapak::Core::InvalidOperationError("The repository was disposed; its HTTP client is gone.");
    }
    return *http_;
}

// The option wins, then a readable environment value, then the default. A root given by the caller
// or the environment defaults to private sources, so a custom location is not mixed with the
// system's.
SourceMode Repository::ResolveRequestedSourceMode(std::optional<SourceMode> option, const Text& rootInput,
                                                  const Text& environmentText) {
    if (option) {
        return *option;
    }
    if (const auto parsed = TryParseSourceMode(environmentText)) {
        return *parsed;
    }
    return rootInput ? SourceMode::Private : SourceMode::Auto;
}

// Case and surrounding blanks do not matter. Unrecognised text gives no value, so the caller falls
// back to its default instead of failing.
std::optional<SourceMode> Repository::TryParseSourceMode(const Text& text) {
    if (!text) {
        return std::nullopt;
    }
    const std::string mode = Lumapak::Core::Text::ToLowerInvariant(Lumapak::Core::Text::Trim(*text));
    if (mode == "auto") {
        return SourceMode::Auto;
    }
    if (mode == "private") {
        return SourceMode::Private;
    }
    if (mode == "system-winget-mirror" || mode == "systemwingetmirror") {
        return SourceMode::SystemWingetMirror;
    }
    return std::nullopt;
}

void Repository::EnsureSqliteNativeLibraryLoaded() {
    // The exchange sets the flag and reads the old value in one step, so of several threads only
    // one goes on to initialise.
    if (sqliteLoaded.exchange(true)) {
        return;
    }
    // A failure shows again, with SQLite's own error, at the first connection.
    (void)sqlite3_initialize();
}

Text Repository::RefreshSystemWingetSourcesForQuery(std::chrono::milliseconds maxAge) {
    // The three error kinds caught below become a warning text, and store_ keeps its previous
    // content because it is assigned only after a load succeeds. Other exceptions pass through.
    try {
        // Direct mode reloads on every call and ignores maxAge; a mirror is rebuilt only once it
        // is no longer fresh. In other modes nothing happens.
        if (mode_ == EffectiveSourceMode::SystemWingetDirect) {
            store_ = SystemWingetSourceStore::Load();
        } else if (mode_ == EffectiveSourceMode::SystemWingetMirror &&
                   !SourceStoreManager::SystemWingetMirrorIsFresh(appRoot_, maxAge)) {
            store_ = SourceStoreManager::RefreshSystemWingetMirrorStore(appRoot_);
        }
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        return std::string(SystemSourcesRefreshWarning) + error.what();
    } catch (const Lumapak::Core::IoError& error) {
        return std::string(SystemSourcesRefreshWarning) + error.what();
    } catch (const Lumapak::Core::AccessError& error) {
        return std::string(SystemSourcesRefreshWarning) + error.what();
    }
    return std::nullopt;
}

void Repository::SaveStore() {
    // A mirror has its own save path, which keeps sources copied from the system out of the
    // ordinary store.
    if (mode_ == EffectiveSourceMode::SystemWingetMirror) {
        SourceStoreManager::SaveSystemWingetMirrorStore(appRoot_, store_);
    } else {
        SourceStoreManager::Save(store_, appRoot_);
    }
}

} // namespace Vestrel::Tamsel::Core
