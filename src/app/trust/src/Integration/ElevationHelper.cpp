/*
 * Decides whether the bundled gsudo helper may be used for administrator actions. Resolve builds
 * the helper's path, hashes the file, compares the digest with the pinned one, and only after a
 * match checks the signature and its publisher. The helper's path is returned only when all of
 * these agree; a refusal carries an empty path and a message for the user. PinnedDigest looks at
 * the scoped override first and falls back to the digest compiled into the build.
 */
#include "VKZ/UpdateManager/Trust/ElevationHelper.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

#include <system_error>

#ifndef VKZ_GSUDO_BUNDLED_SHA256
#define VKZ_GSUDO_BUNDLED_SHA256 ""
#endif

namespace VKZ::UpdateManager::Trust {

namespace fs = std::filesystem;

namespace {

Lumapak::Core::Runtime::OverrideSlot<std::string> gDigestOverride;

constexpr const char* kMissing = "Der UAC-Helper fehlt. Bitte das vollständige VKZ-Paket erneut entpacken.";
constexpr const char* kChanged = "Der mitgelieferte UAC-Helper wurde verändert. Administratoraktionen sind gesperrt; "
                                 "bitte das VKZ-Paket erneut entpacken.";
constexpr const char* kAccepted =
    "Mitgelieferter gsudo-Helper 2.6.1 geprüft. UAC wird nur für die konkrete Administratoraktion angefordert.";
constexpr const char* kUncheckable = "Der UAC-Helper konnte nicht geprüft werden. Administratoraktionen sind gesperrt.";

} // namespace

ScopedPinnedHelperDigestOverride::ScopedPinnedHelperDigestOverride(std::string& digest)
    : ScopedOverride(gDigestOverride, digest) {}

std::string ElevationHelper::PinnedDigest() {
    if (const std::string* digest = gDigestOverride.Get()) {
        return *digest;
    }
    return VKZ_GSUDO_BUNDLED_SHA256;
}

fs::path ElevationHelper::BundledPath(const fs::path& baseDirectory) {
    // A relative base is resolved against the current directory. Dots such as ".." are folded in
    // the text alone, so links on disk are not followed.
    return fs::absolute(baseDirectory / fs::path(RelativePath)).lexically_normal();
}

ElevationResolution ElevationHelper::Resolve(const fs::path& baseDirectory,
                                             const ElevationSignatureCheck& signatureCheck,
                                             const ElevationFileHash& hash) {
    const fs::path helper = BundledPath(baseDirectory);
    std::error_code error;
    // The result's second field tells whether a file was found: false here, true in each later
    // refusal. With the error code, a failed look counts as missing instead of throwing.
    if (!fs::exists(helper, error)) {
        return {"", false, kMissing};
    }
    try {
        // An empty hash falls back to GsudoUpdates::HashFile. signatureCheck has no fallback, so
        // the caller must supply one.
        const std::string digest = hash ? hash(helper) : GsudoUpdates::HashFile(helper);
        const std::string pinned = PinnedDigest();
        // An empty pin (a build that names no helper) matches no file.
        if (pinned.empty() || !Lumapak::Core::Text::EqualsIgnoreCase(digest, pinned)) {
            return {"", true, kChanged};
        }
        const Lumapak::Core::Security::SignatureCheck check = signatureCheck(helper);
        if (check.IsValid() && check.Signer() == GsudoSources::Current().Publisher) {
            return {Lumapak::Platform::PathToUtf8(helper), true, kAccepted};
        }
        return {"", true, "Der UAC-Helper wurde nicht freigegeben: " + check.Describe() + "."};
    } catch (const Lumapak::Core::IoError&) {
        return {"", true, kUncheckable};
    } catch (const Lumapak::Core::AccessError&) {
        return {"", true, kUncheckable};
    } catch (const Lumapak::Core::CryptographicError&) {
        return {"", true, kUncheckable};
    }
}

} // namespace VKZ::UpdateManager::Trust
