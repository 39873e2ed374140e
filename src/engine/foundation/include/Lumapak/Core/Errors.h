#pragma once
// The engine's small failure hierarchy. Every failure the system raises on purpose is one of these;
// callers catch by kind (invalid data, invalid operation, ...) rather than by message.

#include "Lumapak/Platform/PathText.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

namespace Lumapak::Core {

// Base of every deliberate failure of the system.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // The type name written into logs, e.g. "InvalidDataError".
    virtual const char* TypeName() const noexcept { return "Error"; }
};

#define LUMAPAK_DECLARE_ERROR(Name, Base)                                                                              \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        const char* TypeName() const noexcept override { return #Name; }                                               \
    }

// A programming fault inside the system (a broken invariant).
LUMAPAK_DECLARE_ERROR(BugError, Error);
// A caller passed a value the callee does not accept.
LUMAPAK_DECLARE_ERROR(ArgumentError, Error);
// A file, message or value that does not have the expected form.
LUMAPAK_DECLARE_ERROR(InvalidDataError, Error);
// An action refused in the current state.
LUMAPAK_DECLARE_ERROR(InvalidOperationError, Error);
// A failed signature, certificate or hash check.
LUMAPAK_DECLARE_ERROR(CryptographicError, Error);
// A peer or file with other access rights than required.
LUMAPAK_DECLARE_ERROR(AccessError, Error);
// A lookup of a key that is not there.
LUMAPAK_DECLARE_ERROR(KeyNotFoundError, Error);
// A wait or run that ran out of time.
LUMAPAK_DECLARE_ERROR(TimeoutError, Error);
// Work given up because its cancellation token fired.
LUMAPAK_DECLARE_ERROR(OperationCanceledError, Error);
// An input/output failure.
LUMAPAK_DECLARE_ERROR(IoError, Error);
// The workspace lease is held by another program.
LUMAPAK_DECLARE_ERROR(WorkspaceBusyException, IoError);

#undef LUMAPAK_DECLARE_ERROR

// An input/output failure on one file or folder.
class FileError : public IoError {
public:
    FileError(const std::string& message, std::filesystem::path path)
        : IoError(message + ": " + Platform::PathToUtf8(path)), path_(std::move(path)) {}
    const std::filesystem::path& Path() const noexcept { return path_; }
    const char* TypeName() const noexcept override { return "FileError"; }

private:
    std::filesystem::path path_;
};

class FileNotFoundError : public FileError {
public:
    using FileError::FileError;
    const char* TypeName() const noexcept override { return "FileNotFoundError"; }
};

// Raises the failure of a file or folder call as the system reports it: AccessError ("Access to the
// path '<path>' is denied.") for a denied access right (permission denied, operation not permitted),
// else FileError with `what`, the cause's text in parentheses and the path.
[[noreturn]] void ThrowFileFailure(const std::filesystem::path& path, const std::error_code& error,
                                   const std::string& what);

// A failed call into a component object (a server's object or its activation), with the result code
// (HRESULT) it answered.
class ComError : public Error {
public:
    ComError(const std::string& message, std::int32_t resultCode) : Error(message), resultCode_(resultCode) {}
    std::int32_t ResultCode() const noexcept { return resultCode_; }
    const char* TypeName() const noexcept override { return "ComError"; }

private:
    std::int32_t resultCode_;
};

// A failed system call, with its errno.
class SystemError : public Error {
public:
    SystemError(const std::string& message, int errorNumber);
    int ErrorNumber() const noexcept { return errno_; }
    const char* TypeName() const noexcept override { return "SystemError"; }

private:
    int errno_;
};

// The name of the error's type as logs show it: TypeName() for our own errors, else the demangled
// name of its dynamic type with its namespace ("std::runtime_error").
std::string ErrorTypeName(const std::exception& error);

// The demangled name of a type with its namespace ("std::runtime_error").
std::string DemangledTypeName(const std::type_info& type);

// "TypeName: message" of any exception, the text form written into logs.
std::string DescribeException(const std::exception& error);
std::string DescribeException(const std::exception_ptr& error);

// Whether the error, or any error nested in it (std::nested_exception, walked inward), is a
// time-out: a TimeoutError; a SystemError or a std::system_error of the system or generic category
// whose code is ETIMEDOUT or one of the Windows time-out codes (10060, 258, 1460, 12002); a
// std::system_error that means std::errc::timed_out; or a SystemError or std::system_error of any
// category whose code IsTimeoutResultCode accepts. Failures of the platform layer reach the engine
// as std::system_error, so this is the one place that knows their time-out codes.
bool IsTimeout(const std::exception& error);
// The same for a captured error; false for none and for a value that is no exception.
bool IsTimeout(const std::exception_ptr& error);
// RPC_E_TIMEOUT, or an operating-system error wrapped as a result code (0x8007xxxx) whose code is
// 258, 1460 or 12002.
bool IsTimeoutResultCode(std::int32_t code);

} // namespace Lumapak::Core
