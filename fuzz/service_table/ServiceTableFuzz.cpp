// The machine's service table. Properties: reading raises only std::system_error; every service
// read has a process id that is not negative.

#include "FuzzSupport.h"

#include "Lumapak/Platform/ServiceTable.h"

#include <string>
#include <system_error>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& [name, status] : Lumapak::Platform::ParseServiceTable(text)) {
            VKZ_FUZZ_CHECK(status.ProcessId >= 0, name);
        }
    } catch (const std::system_error&) {
    }
    return 0;
}
