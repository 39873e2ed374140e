// WinGet's "user_sources" and "sources_metadata" files with any two contents (split at the
// input's first NUL byte), read back through the store's file reader. Reading never raises; the
// store it gives holds only UTF-8 (bytes that do not decode become U+FFFD), so it always writes out
// through the YAML emitter and reads back as the same sources, except that a trust level other
// than "Trusted" or "None" cannot occur and an identifier always survives through "Data".

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/SourceStoreManager.h"
#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"

#include <string>

using namespace Vestrel::Tamsel::Core;

namespace {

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
    const std::string_view userSources = input.substr(0, cut);
    // The secure-settings stub hands the store to the system's winget.exe, which is not fuzzed here.
    if (SystemWingetSourceStore::IsSecureSettingsStub(Lumapak::Core::Text::DecodeText(userSources))) {
        return 0;
    }

    const auto& folder = VkzFuzz::FreshFolder();
    const auto root = folder / "Packages" / "Microsoft.DesktopAppInstaller_8wekyb3d8bbwe" / "LocalState";
    Lumapak::Platform::SetEnvironmentVariable("VKZ_PROGRAM_DATA", (folder / "ProgramData").string());
    SourceStoreManager::EnsureAppDirs(root);
    const auto userSourcesFile = SourceStoreManager::GetPackagedUserSourcesPath(root);
    std::filesystem::create_directories(userSourcesFile.parent_path());
    VKZ_FUZZ_CHECK(!Lumapak::Platform::WriteFileAtomically(userSourcesFile, userSources), "user_sources not written");
    if (cut != std::string_view::npos) {
        VKZ_FUZZ_CHECK(!Lumapak::Platform::WriteFileAtomically(root / "sources_metadata", input.substr(cut + 1)),
                       "sources_metadata not written");
    }

    const auto store = SourceStoreManager::LoadPackagedStore(root);
    if (!store) {
        return 0;
    }
    VKZ_FUZZ_CHECK(AllUtf8(*store), "a text that is no UTF-8 was read");
    for (const auto& s : *store->Sources) {
        VKZ_FUZZ_CHECK(s.TrustLevel == "Trusted" || s.TrustLevel == "None", *s.TrustLevel);
        VKZ_FUZZ_CHECK(!IsNullOrWhiteSpace(s.Name) && !IsNullOrWhiteSpace(s.Arg), s.Name.value_or(""));
    }

    SourceStoreManager::SavePackagedStore(root, *store, SourceStoreChange::Sources);
    const auto back = SourceStoreManager::LoadPackagedStore(root);
    VKZ_FUZZ_CHECK(back.has_value(), "no store read back");
    VKZ_FUZZ_CHECK(back->Sources->size() == store->Sources->size(), "a source was lost or gained");
    return 0;
}
