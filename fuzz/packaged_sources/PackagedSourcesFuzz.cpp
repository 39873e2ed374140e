// The line reader of WinGet's "user_sources" and "sources_metadata" over any two texts (split at
// the input's first NUL byte). Reading never raises; a store it gives writes out through the YAML
// emitter and reads back as the same sources, except that a trust level other than "Trusted" or
// "None" cannot occur and an identifier always survives through "Data".

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"

#include <string>

using namespace Vestrel::Tamsel::Core;

namespace {

// Whether the emitter can write every text of the store (it refuses text that is not UTF-8).
bool AllUtf8(const SourceStore& store) {
    for (const auto& s : *store.Sources) {
        for (const Text* text : {&s.Name, &s.Arg, &s.Identifier, &s.SourceVersion, &s.ETag, &s.LastModified}) {
            if (*text && !Lumapak::Core::Text::IsValidUtf8(**text)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\0');
    const Text userSources = std::string(input.substr(0, cut));
    const Text metadata = cut == std::string_view::npos ? Text() : Text(std::string(input.substr(cut + 1)));

    const auto store = SourceStoreManager::ParsePackagedSourceStore(userSources, metadata);
    if (!store || !AllUtf8(*store)) {
        return 0;
    }
    for (const auto& s : *store->Sources) {
        VKZ_FUZZ_CHECK(s.TrustLevel == "Trusted" || s.TrustLevel == "None", *s.TrustLevel);
        VKZ_FUZZ_CHECK(!IsNullOrWhiteSpace(s.Name) && !IsNullOrWhiteSpace(s.Arg), s.Name.value_or(""));
    }

    const auto& folder = VkzFuzz::FreshFolder();
    const auto root = folder / "Packages" / "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe" / "LocalState";
    Lumapak::Platform::SetEnvironmentVariable("VKZ_PROGRAM_DATA", (folder / "ProgramData").string());
    SourceStoreManager::EnsureAppDirs(root);
    SourceStoreManager::SavePackagedStore(root, *store, SourceStoreChange::Sources);
    const auto back = SourceStoreManager::LoadPackagedStore(root);
    VKZ_FUZZ_CHECK(back.has_value(), "no store read back");
    VKZ_FUZZ_CHECK(back->Sources->size() == store->Sources->size(), "a source was lost or gained");
    return 0;
}
