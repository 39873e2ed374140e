/*
 * Looks up one Windows service by name and reports whether it runs, its process id and the account
 * it starts under. QueryService connects to the service control manager, opens the service with
 * read rights, takes its state and leaves the account to AccountOf. A service that does not exist
 * gives an empty result; other failures throw.
 */
#include "Lumapak/Platform/ServiceTable.h"

#include "src/win32/WideText.h"
#include "src/win32/WindowsApi.h"

#include <winsvc.h>

#include <system_error>
#include <vector>

// The machine's services as the service control manager tells them.

namespace Lumapak::Platform {

namespace {

// Owns a service control manager handle, which must be closed with CloseServiceHandle and not with
// CloseHandle. Copying is barred because two owners would close it twice.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) noexcept : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_ != nullptr) {
            CloseServiceHandle(handle_);
        }
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE Get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

// Must directly follow the failed call, as another system call in between could replace the error.
[[noreturn]] void ThrowLast(const char* what) { throw std::system_error(detail::LastError(), what); }

std::optional<std::string> AccountOf(SC_HANDLE service) {
    DWORD needed = 0;
    // The call without a buffer should fail with ERROR_INSUFFICIENT_BUFFER and give the size; any
    // other outcome is treated as an error.
    if (QueryServiceConfigW(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        needed == 0) {
        ThrowLast("cannot read the service's configuration");
    }
    // Of QUERY_SERVICE_CONFIGW's alignment, which a byte buffer would not promise.
    std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(service, config, needed, &needed)) {
        ThrowLast("cannot read the service's configuration");
    }
    if (config->lpServiceStartName == nullptr) {
        return std::nullopt;
    }
    // The name lies inside `buffer`, so it has to be converted before the function returns.
    return detail::Narrow(config->lpServiceStartName);
}

} // namespace

std::optional<ServiceStatus> QueryService(std::string_view name) {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        ThrowLast("cannot open the service control manager");
    }
    // The two rights match the two reads below: the status query and the configuration query in
    // AccountOf.
    const ServiceHandle service(
        OpenServiceW(manager.Get(), detail::Widen(name).c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD cause = GetLastError();
        if (cause == ERROR_SERVICE_DOES_NOT_EXIST) {
            return std::nullopt;
        }
        throw std::system_error(detail::Win32Error(cause), "cannot open the service");
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
        ThrowLast("cannot read the service's state");
    }
    ServiceStatus result;
    result.Running = status.dwCurrentState == SERVICE_RUNNING;
    // The id is reported only in the running state; a service that is still starting gives Running
    // false and ProcessId 0.
    result.ProcessId = result.Running ? static_cast<std::int32_t>(status.dwProcessId) : 0;
    result.AccountName = AccountOf(service.Get());
    return result;
}

} // namespace Lumapak::Platform
