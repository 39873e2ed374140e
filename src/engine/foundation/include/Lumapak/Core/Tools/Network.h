#pragma once
// The engine's own web requests (not the package managers' tools, which do their own networking):
// the HTTP handler that carries the user's proxy choice, the wait for an internet connection that
// the package loaders perform before a listing, and the size of a remote file.

#include "Lumapak/Core/Net/HttpClientHandler.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Runtime/Task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Lumapak::Core::CoreTools {

// Longest total wait for connectivity, and longest time one HTTP probe may take.
inline constexpr std::chrono::seconds ConnectivityWaitLimit{30};
inline constexpr std::chrono::seconds ConnectivityProbeLimit{5};
inline constexpr std::chrono::seconds ConnectivityPollInterval{1};

// A new handler on every call: the proxy from the settings when EnableProxy is on (with the
// credentials when EnableProxyAuth is on), else no proxy at all; redirects followed; every content
// encoding accepted.
Net::HttpClientHandler GenericHttpClientParameters();

// Completes when there is connectivity, when the wait gave up (after 30 s, with a warning), or at
// once when DisableWaitForInternetConnection is on. Never fails for lack of connectivity.
// Concurrent callers share one wait. Blocks a pool thread while it waits.
Runtime::Task<void> WaitForInternetConnection();

// The size of a remote file from a HEAD request: its Content-Length, 0 when unknown, on any
// failure (logged as a warning) and for an absent address. A file-system address is refused.
std::int64_t GetFileSizeAsLong(const std::optional<Net::Uri>& address);

// --- The steps of the connectivity wait ---------------------------------------------------------

// While the system check reports no access, tries the HTTP probe with the time left and sleeps
// (on the current clock) for the interval. True when connectivity was established, false when
// `total` passed.
bool WaitForConnectivity(const std::function<bool()>& systemReportsInternetAccess,
                         const std::function<bool(std::chrono::nanoseconds)>& httpProbe, std::chrono::nanoseconds total,
                         std::chrono::nanoseconds interval);
// The current internet connection profile exists with internet access.
bool SystemReportsInternetAccess();
// A GET of the connectivity-test address without redirects, through the user's proxy, within the
// smaller of `remaining` and 5 s: true for status 200 with the body "Microsoft Connect Test"
// (trimmed). Never raises.
bool TryHttpConnectivityCheck(std::chrono::nanoseconds remaining);

// The connectivity-test address: a plain-HTTP endpoint that answers with the fixed text.
std::string ConnectivityTestAddress();
// Replaces it (nullopt restores the default).
void SetConnectivityTestAddress(std::optional<std::string> address);

} // namespace Lumapak::Core::CoreTools
