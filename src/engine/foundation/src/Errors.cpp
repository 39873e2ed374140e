/*
 * Throws typed errors for failed system and file calls, and names, describes and classifies
 * exceptions that have been caught. The exception_ptr overloads of DescribeException and IsTimeout
 * rethrow to recover the type, then hand over to the overload that takes a reference. IsTimeout
 * also descends through nested exceptions until one layer counts as a time-out or none is left.
 */
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/PathText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace Lumapak::Core {

SystemError::SystemError(const std::string& message, int errorNumber)
    : Error(message + ": " + std::strerror(errorNumber)), errno_(errorNumber) {}

void ThrowFileFailure(const std::filesystem::path& path, const std::error_code& error, const std::string& what) {
    // Comparing with std::errc conditions lets equivalent codes of other categories match too.
    // This message leaves out `what`.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        throw AccessError("Access to the path '" + Platform::PathToUtf8(path) + "' is denied.");
    }
    throw FileError(what + " (" + error.message() + ")", path);
}

namespace {

std::string Demangle(const char* mangled) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. On failure
    // the raw name is returned instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

// Windows' WSAETIMEDOUT, WAIT_TIMEOUT, ERROR_TIMEOUT and the WinHTTP time-out; they lie above
// every Linux errno, so they never stand for anything else here.
bool IsTimeoutNativeCode(int code) {
    return code == ETIMEDOUT || code == 10060 || code == 258 || code == 1460 || code == 12002;
}

bool IsTimeoutItself(const std::exception& error) {
    if (dynamic_cast<const TimeoutError*>(&error) != nullptr) {
        return true;
    }
    // The stored number may be an errno or a result code, so both readings are tried.
    if (const auto* system = dynamic_cast<const SystemError*>(&error)) {
        return IsTimeoutNativeCode(system->ErrorNumber()) || IsTimeoutResultCode(system->ErrorNumber());
    }
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_code& code = system->code();
        if (code == std::errc::timed_out) {
            return true;
        }
        // Bare numbers are compared only in these two categories, because the same number may mean
        // something else in another one.
        const bool native = code.category() == std::system_category() || code.category() == std::generic_category();
        return (native && IsTimeoutNativeCode(code.value())) || IsTimeoutResultCode(code.value());
    }
    return false;
}

} // namespace

std::string ErrorTypeName(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->TypeName();
    }
    return Demangle(typeid(error).name());
}

std::string DemangledTypeName(const std::type_info& type) { return Demangle(type.name()); }

std::string DescribeException(const std::exception& error) { return ErrorTypeName(error) + ": " + error.what(); }

std::string DescribeException(const std::exception_ptr& error) {
    if (!error) {
        return "(no error)";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return DescribeException(e);
    } catch (...) {
        return "unknown error";
    }
}

bool IsTimeout(const std::exception& error) {
    if (IsTimeoutItself(error)) {
        return true;
    }
    // std::nested_exception does not derive from std::exception, so this is a cross-cast to a
    // second base, which objects thrown by std::throw_with_nested have.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    return nested != nullptr && IsTimeout(nested->nested_ptr());
}

bool IsTimeout(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Reached only by exceptions that are not std::exception but still carry a nested one.
        return IsTimeout(e);
    } catch (const std::nested_exception& nested) {
        return IsTimeout(nested.nested_ptr());
    } catch (...) {
        return false;
    }
}

bool IsTimeoutResultCode(std::int32_t code) {
    const auto value = static_cast<std::uint32_t>(code);
    if (value == 0x8001011Fu) {
        return true;
    }
    // The low word holds the wrapped code: 0x80070102 passes the mask and leaves 0x0102, which is
    // 258, so it counts as a time-out.
    if ((value & 0xFFFF0000u) == 0x80070000u) {
        const std::uint32_t low = value & 0xFFFFu;
        return low == 258 || low == 1460 || low == 12002;
    }
    return false;
}

} // namespace Lumapak::Core
