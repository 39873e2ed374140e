// The gsudo project's release document over any content, read into an offer as the check does. A
// refused document raises InvalidDataError; an offer that comes out is one the installation
// accepts and newer than the current version.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

using namespace VKZ::UpdateManager::Trust;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static GsudoSources sources{"https://api.test/latest", "https://dl.test/", "https://raw.test/", "Publisher"};
    static ScopedGsudoSourcesOverride inEffect(sources);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    try {
        const auto offer = GsudoUpdates::ParseOffer(document, "2.6.1");
        if (offer) {
            GsudoUpdates::ValidateOffer(*offer);
            const auto version = GsudoUpdates::StableVersion(offer->Version);
            VKZ_FUZZ_CHECK(version && *version > (GsudoVersion{2, 6, 1}), "an offer that is not newer");
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    return 0;
}
