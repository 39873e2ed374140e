#pragma once

#include <string>

namespace Lumapak::Platform::Detail {

// A system library opened on first use rather than at program start, so commands that never need
// it do not pay for loading it and everything it depends on.
class SharedLibrary {
public:
    // Nothing is opened until Symbol is first called.
    explicit SharedLibrary(const char* soname) noexcept : soname_(soname) {}

    // The address of `name`, or null when the library or the symbol is missing; the library is
    // opened once per process, and a failed open is not retried. Safe from any thread.
    void* Symbol(const char* name) noexcept;

    // Why the library could not be opened; empty while it is open or not yet asked for.
    std::string LoadError() const;

private:
    void Open() noexcept;

    const char* soname_;
    void* handle_ = nullptr;
    std::string error_;
    bool opened_ = false;
};

} // namespace Lumapak::Platform::Detail
