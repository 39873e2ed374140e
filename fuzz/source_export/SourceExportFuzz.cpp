// What "winget source export" printed, read as the mirror reads it: either sources, every one with
// a name, an argument, an identifier and one of the two trust levels, or an invalid-operation
// error; nothing else escapes. The input also goes through the other two readers of outside
// text, the stub test and the package full name of a registry key.

#include "FuzzSupport.h"

#include "Vestrel/Tamsel/Core/SystemWingetSourceStore.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"

#include <string>

using Vestrel::Tamsel::Core::SystemWingetSourceStore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& source : SystemWingetSourceStore::ParseExport(text)) {
            VKZ_FUZZ_CHECK(source.Name && source.Arg && source.Identifier, text);
            VKZ_FUZZ_CHECK(source.TrustLevel == "Trusted" || source.TrustLevel == "None", text);
            VKZ_FUZZ_CHECK(!source.LastUpdate && !source.SourceVersion && !source.ETag && !source.LastModified, text);
        }
    } catch (const Lumapak::Core::InvalidOperationError&) {
    }

    if (SystemWingetSourceStore::IsSecureSettingsStub(text)) {
        VKZ_FUZZ_CHECK(Lumapak::Core::Text::Trim(text).size() >= 7, text);
    }
    if (const auto name = SystemWingetSourceStore::ParsePackageFullName(text)) {
        VKZ_FUZZ_CHECK(name->IsValid == (!name->Name.empty() && !name->Version.empty() && !name->PublisherId.empty()),
                       text);
        VKZ_FUZZ_CHECK(name->FamilyName.size() >= name->Name.size() + name->PublisherId.size() + 1, text);
    }
    return 0;
}
