#pragma once
// The check of the gsudo copy that ships in the program folder: it may run elevated only when its
// bytes have the digest pinned in this build and it carries the publisher's valid signature.

#include "Lumapak/Core/Runtime/OverrideSlot.h"
#include "Lumapak/Core/Security/SignatureCheck.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Trust {

// Which helper is accepted and what the user is told about it. Value type.
struct ElevationResolution {
    std::string Path; // full path of the accepted helper; empty when none is accepted
    bool Bundled = false; // the program-folder helper file exists
    std::string Status; // the German status line
    bool operator==(const ElevationResolution&) const = default;
};

using ElevationSignatureCheck = std::function<Lumapak::Core::Security::SignatureCheck(const std::filesystem::path&)>;
using ElevationFileHash = std::function<std::string(const std::filesystem::path&)>;

// Puts another pinned digest in effect for the scope's lifetime (tests); it must outlive the scope.
class ScopedPinnedHelperDigestOverride : public Lumapak::Core::Runtime::ScopedOverride<std::string> {
public:
    explicit ScopedPinnedHelperDigestOverride(std::string& digest);
};

class ElevationHelper {
public:
    static constexpr std::string_view RelativePath = "Helpers/gsudo/gsudo.exe";
    static constexpr std::string_view BundledVersion = "2.6.1";

    // The SHA-256 of the gsudo.exe this build places in the program folder (a build setting), or
    // the override in effect.
    static std::string PinnedDigest();
    // The full, normalised path of the program-folder helper below `baseDirectory`.
    static std::filesystem::path BundledPath(const std::filesystem::path& baseDirectory);
    // Decides whether the program-folder helper below `baseDirectory` may run elevated. Input/output,
    // access and cryptographic failures of the hash or the check refuse it; other failures pass.
    // Without `hash`, the file's SHA-256 as GsudoUpdates::HashFile gives it.
    static ElevationResolution Resolve(const std::filesystem::path& baseDirectory,
                                       const ElevationSignatureCheck& signatureCheck,
                                       const ElevationFileHash& hash = {});
};

} // namespace VKZ::UpdateManager::Trust
