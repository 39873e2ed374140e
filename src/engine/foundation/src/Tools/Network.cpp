#include "Lumapak/Core/Tools/Network.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Logging/SecretRedaction.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Tasks/TaskRecycler.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Connectivity.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace Lumapak::Core::CoreTools {

namespace {

using Logging::Logger;
using SettingsEngine::Settings;

constexpr std::string_view DefaultConnectivityTestAddress = "http://www.msftconnecttest.com/connecttest.txt";
constexpr std::string_view ConnectivityTestAnswer = "Microsoft Connect Test";
constexpr std::uint64_t ConnectivityProbeBufferBytes = 1024;
// The finest step of the platform's clock; less than that left means none left.
constexpr std::chrono::nanoseconds Tick{100};

std::mutex gAddressLock;
std::optional<std::string> gConnectivityTestAddress;

bool HttpConnectivityCheck(std::chrono::nanoseconds timeout) {
    const auto address = Net::Uri::TryCreate(ConnectivityTestAddress(), Net::UriKind::Absolute);
    if (!address) {
        return false;
    }
    Net::HttpClientHandler handler = GenericHttpClientParameters();
    // A captive portal answers with a redirect; following it would hide that there is no internet.
    handler.AllowAutoRedirect = false;
    Net::HttpClient client(std::move(handler));
    client.SetTimeout(std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(timeout)));
    client.SetMaxResponseContentBufferSize(ConnectivityProbeBufferBytes);
    const Net::HttpResponseMessage response = client.Get(*address);
    return response.StatusCode == 200 && Text::Trim(response.ReadAsString()) == ConnectivityTestAnswer;
}

void WaitForInternetConnectionCore() {
    if (Settings::Get(Settings::K::DisableWaitForInternetConnection)) {
        return;
    }
    Logger::Debug("Checking for internet connectivity...", "CoreTools._waitForInternetConnection");
    WaitForConnectivity(SystemReportsInternetAccess, TryHttpConnectivityCheck, ConnectivityWaitLimit,
                        ConnectivityPollInterval);
}

} // namespace

Net::HttpClientHandler GenericHttpClientParameters() {
    Net::HttpClientHandler handler;
    std::optional<Net::Uri> proxyAddress;
    if (Settings::Get(Settings::K::EnableProxy)) {
        proxyAddress = Settings::GetProxyUrl();
    }
    std::optional<Net::NetworkCredential> credentials;
    if (Settings::Get(Settings::K::EnableProxyAuth)) {
        credentials = Settings::GetProxyCredentials();
    }
    if (proxyAddress) {
        if (credentials) {
            Logging::SecretRedaction::Register(credentials->Password);
        }
        handler.Proxy = Net::WebProxy{std::move(*proxyAddress), std::move(credentials)};
    }
    return handler;
}

Runtime::Task<void> WaitForInternetConnection() {
    return Tasks::TaskRecycler<int>::RunOrAttachAsync_VOID(&WaitForInternetConnectionCore);
}

bool WaitForConnectivity(const std::function<bool()>& systemReportsInternetAccess,
                         const std::function<bool(std::chrono::nanoseconds)>& httpProbe, std::chrono::nanoseconds total,
                         std::chrono::nanoseconds interval) {
    Runtime::Clock& clock = Runtime::Clock::Current();
    const Runtime::SteadyTime start = clock.SteadyNow();
    const auto remainingTime = [&] { return total - (clock.SteadyNow() - start); };
    bool firstPass = true;
    while (!systemReportsInternetAccess()) {
        auto remaining = remainingTime();
        if (remaining > std::chrono::nanoseconds::zero() && httpProbe(remaining)) {
            Logger::Debug("Internet connectivity was established (HTTP check passed, NCSI was stale).",
                          "CoreTools.WaitForConnectivity");
            return true;
        }
        remaining = remainingTime();
        if (remaining < Tick) {
            Logger::Warn(fmt::format("Internet connectivity check timed out after {}s, proceeding anyway.",
                                     std::chrono::duration<double>(total).count()),
                         "CoreTools.WaitForConnectivity");
            return false;
        }
        if (firstPass) {
            Logger::Warn("User is not connected to the internet, waiting for an internet connection to be available...",
                         "CoreTools.WaitForConnectivity");
            firstPass = false;
        }
        clock.SleepFor(std::min(remaining, interval));
    }
    Logger::Debug("Internet connectivity was established.", "CoreTools.WaitForConnectivity");
    return true;
}

bool SystemReportsInternetAccess() {
    const auto level = Platform::CurrentConnectivitySource()->InternetConnectionProfileLevel();
    return level == Platform::NetworkConnectivityLevel::InternetAccess;
}

bool TryHttpConnectivityCheck(std::chrono::nanoseconds remaining) {
    try {
        return HttpConnectivityCheck(std::min<std::chrono::nanoseconds>(remaining, ConnectivityProbeLimit));
    } catch (const std::exception&) {
        return false;
    }
}

std::string ConnectivityTestAddress() {
    std::lock_guard lock(gAddressLock);
    return gConnectivityTestAddress.value_or(std::string(DefaultConnectivityTestAddress));
}

void SetConnectivityTestAddress(std::optional<std::string> address) {
    std::lock_guard lock(gAddressLock);
    gConnectivityTestAddress = std::move(address);
}

std::int64_t GetFileSizeAsLong(const std::optional<Net::Uri>& address) {
    if (!address) {
        return 0;
    }
    // Package metadata may carry credentials in an address; they never reach the log.
    const std::string shown = address->ToLogString();
    if (address->Scheme() == "file") {
        Logger::Warn("Refusing to measure the file system address " + shown +
                         ": this helper answers for network addresses only, and its callers take the address from "
                         "package metadata",
                     "CoreTools.GetFileSizeAsLong");
        return 0;
    }
    try {
        const Net::HttpClient client(GenericHttpClientParameters());
        return client.Head(*address).ContentLength.value_or(0);
    } catch (const std::exception& error) {
        Logger::Warn("Could not load file size for url=" + shown, "CoreTools.GetFileSizeAsLong");
        Logger::Warn(error, "CoreTools.GetFileSizeAsLong");
        return 0;
    }
}

} // namespace Lumapak::Core::CoreTools
