// The check of the receipt that names the gsudo copy in use: its form, the version folder's
// files against their recorded digests, and the copy's signature against the recorded signer.

#include "Lumapak/Platform/PathText.h"
#include "src/Gsudo/GsudoInternal.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/AuthenticodeSignature.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"
#include "VKZ/UpdateManager/Trust/GsudoJsonContext.h"
#include "VKZ/UpdateManager/Trust/GsudoUpdates.h"

namespace VKZ::UpdateManager::Trust {

using GsudoDetail::Exists;
using GsudoDetail::FileNamePart;
using GsudoDetail::SameHash;
using Lumapak::Core::InvalidDataError;
namespace Security = Lumapak::Core::Security;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSignerMismatch = "Herausgeber, Signatur oder Version des gsudo-Helpers stimmen nicht überein.";

} // namespace

Security::SignatureCheck GsudoUpdates::VerifyExecutable(const fs::path& executable, std::string_view expectedVersion) {
    Security::SignatureCheck check = Security::AuthenticodeSignature::VerifyFile(executable, true);
    // The verifier refuses a certificate whose usage excludes code signing; the name must be the
    // publisher's exactly.
    const bool trusted = check.IsValid() && check.Signer() == GsudoSources::Current().Publisher &&
                         check.SignerCertificateSha256() && check.Names();
    if (!trusted || GsudoDetail::ProductVersion(executable) != expectedVersion) {
        throw InvalidDataError(kSignerMismatch);
    }
    return check;
}

std::optional<fs::path> GsudoUpdates::InstalledPath(const fs::path& gsudoFolder) {
    const fs::path active = OwnedPath(gsudoFolder, ReceiptName);
    if (!Exists(active)) {
        return std::nullopt;
    }
    std::error_code error;
    if (fs::is_regular_file(active, error) &&
        fs::file_size(active, error) > static_cast<std::uintmax_t>(MaxReceiptBytes)) {
        throw InvalidDataError("Der gsudo-Installationsnachweis ist zu groß.");
    }
    std::string text;
    if (const auto readError = Lumapak::Platform::ReadWholeFile(active, text)) {
        Lumapak::Core::ThrowFileFailure(active, readError, "Der gsudo-Installationsnachweis kann nicht gelesen werden");
    }
    if (text.size() > static_cast<std::size_t>(MaxReceiptBytes)) {
        throw InvalidDataError("Der gsudo-Installationsnachweis ist zu groß.");
    }
    const auto receipt = GsudoJsonContext::ReadReceipt(text);
    if (!receipt) {
        throw InvalidDataError("Der gsudo-Installationsnachweis fehlt.");
    }
    const auto version = StableVersion(receipt->Version.value_or(""));
    const auto isHash = [](const OptionalText& value) { return value && HashText(*value); };
    // Receipts of the six-member form name no signer: their copy is held to the publisher's name
    // alone. A receipt that names one names it whole.
    const bool recordsSigner = receipt->SignerCertificateSha256 || receipt->SignerSubject || receipt->SignerIssuer;
    const bool signerValid =
        !recordsSigner || (isHash(receipt->SignerCertificateSha256) && !receipt->SignerSubject.value_or("").empty() &&
                           !receipt->SignerIssuer.value_or("").empty());
    if (receipt->SchemaVersion != 1 || !version || *version < MinimumVersion || !isHash(receipt->Sha256) ||
        !isHash(receipt->ArchiveSha256) || !isHash(receipt->LicenseSha256) || !signerValid) {
        throw InvalidDataError("Der gsudo-Installationsnachweis ist ungültig.");
    }
    const fs::path folder = OwnedPath(gsudoFolder, VersionDirectory(*receipt));
    if (!SameHash(folder / "gsudo.exe", receipt->Sha256) || !SameHash(folder / "LICENSE.txt", receipt->LicenseSha256)) {
        throw InvalidDataError("Die aktualisierte gsudo-Kopie wurde verändert.");
    }
    for (const auto& notice : receipt->Notices) {
        const std::string name = notice.File.value_or("");
        const bool bare = !name.empty() && name.starts_with("notice-") && FileNamePart(name) == name &&
                          name.find_first_not_of(" \t") != std::string::npos;
        if (!bare || !notice.Sha256 || !HashText(*notice.Sha256) ||
            !SameHash(folder / Lumapak::Platform::PathFromUtf8(name), notice.Sha256)) {
            throw InvalidDataError("Ein gsudo-Lizenzhinweis wurde verändert.");
        }
    }
    const Security::SignatureCheck check = VerifyExecutable(folder / "gsudo.exe", *receipt->Version);
    if (!recordsSigner) {
        return folder / "gsudo.exe";
    }
    // A renewed certificate of the same holder from the same authority is the same signer; any
    // other certificate is not, even under the same name.
    const bool sameCertificate =
        Lumapak::Core::Text::EqualsIgnoreCase(*check.SignerCertificateSha256(), *receipt->SignerCertificateSha256);
    const bool sameHolder =
        check.Names()->Subject == *receipt->SignerSubject && check.Names()->Issuer == *receipt->SignerIssuer;
    if (!sameCertificate && !sameHolder) {
        throw InvalidDataError(kSignerMismatch);
    }
    return folder / "gsudo.exe";
}

} // namespace VKZ::UpdateManager::Trust
