// The PE reader over any bytes: a malformed image may only fail as InvalidDataError, and reading
// the same bytes from a stream and from memory gives the same result.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Installers/PeReader.h"

#include <optional>
#include <sstream>

using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Installers::PeInfo;
using Lumapak::PackageEngine::Installers::PeReader;

namespace {

std::optional<PeInfo> ReadOrNothing(auto&& read) {
    try {
        return read();
    } catch (const InvalidDataError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto fromMemory = ReadOrNothing([&] { return PeReader::Read(bytes); });
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    const auto fromStream = ReadOrNothing([&] { return PeReader::Read(stream); });
    VKZ_FUZZ_CHECK(fromMemory == fromStream, "the stream and the memory read disagree");

    (void)PeReader::IconFromFile(bytes);
    (void)PeReader::BestIconInIco(bytes);
    return 0;
}
