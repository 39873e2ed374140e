// Name normalisation of an installed program's display name and publisher, which any installer
// writes into the registry. Nothing raises; a publisher, and a name not of the SAP package shape,
// come out as letters and digits only, with no ASCII upper-case letter left.

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/NameNormalization.h"

#include <string>

using Vestrel::Tamsel::Core::NameNormalization;

namespace {

bool LettersAndDigitsOnly(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto publisher = NameNormalization::NormalizePublisher(text);
    VKZ_FUZZ_CHECK(LettersAndDigitsOnly(publisher), text + " -> " + publisher);
    const auto name = NameNormalization::NormalizeName(text);
    const bool sapShaped = !NameNormalization::Matches(NameNormalization::Pattern::SapPackage, name).empty();
    VKZ_FUZZ_CHECK(sapShaped || LettersAndDigitsOnly(name), text + " -> " + name);
    return 0;
}
