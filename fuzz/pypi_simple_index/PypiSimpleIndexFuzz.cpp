// The PyPI simple index's project names and their cache file. Reading the index raises nothing
// but InvalidDataError and gives only non-empty names; the names written to the cache file read
// back unchanged when none holds a line end; and any bytes read as a cache file give lines without
// line ends.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Pip/SimpleIndexNames.h"

#include <string>
#include <vector>

using Lumapak::PackageEngine::Pip::ParseSimpleIndexProjectNames;
using Lumapak::PackageEngine::Pip::SimpleIndexCacheFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const SimpleIndexCacheFile file(VkzFuzz::FreshFolder() / SimpleIndexCacheFile::FileName);

    VkzFuzz::WriteBytes(file.Path(), bytes);
    for (const auto& line : file.ReadNames()) {
        VKZ_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, line);
    }

    std::vector<std::string> names;
    try {
        names = ParseSimpleIndexProjectNames(bytes);
    } catch (const Lumapak::Core::InvalidDataError&) {
        return 0;
    }
    bool lineEnds = false;
    for (const auto& name : names) {
        VKZ_FUZZ_CHECK(!name.empty(), std::string(bytes));
        lineEnds = lineEnds || name.find_first_of("\r\n") != std::string::npos;
    }
    file.WriteNames(names);
    if (!lineEnds) {
        VKZ_FUZZ_CHECK(file.ReadNames() == names, std::string(bytes));
    }
    return 0;
}
