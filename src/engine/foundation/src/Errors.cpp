#include "Lumapak/Core/Errors.h"

#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace Lumapak::Core {

SystemError::SystemError(const std::string& message, int errorNumber)
    : Error(message + ": " + std::strerror(errorNumber)), errno_(errorNumber) {}

namespace {
std::string Demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}
} // namespace

std::string DescribeException(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return std::string(own->TypeName()) + ": " + own->what();
    }
    return Demangle(typeid(error).name()) + ": " + error.what();
}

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

} // namespace Lumapak::Core
