#include "Lumapak/Core/Security/AuthenticodeSignature.h"

#include "Lumapak/Platform/Authenticode.h"

namespace Lumapak::Core::Security {

SignatureCheck AuthenticodeSignature::VerifyFile(const std::filesystem::path& file, bool checkRevocation) {
    Platform::AuthenticodeOptions options;
    options.CheckRevocation = checkRevocation;
    Platform::AuthenticodeResult result = Platform::VerifyAuthenticode(file, options);
    if (result.Status != 0) {
        return SignatureCheck(result.Status);
    }
    std::optional<SignerNames> names;
    if (result.SignerSubject && result.SignerIssuer) {
        names = SignerNames{std::move(*result.SignerSubject), std::move(*result.SignerIssuer)};
    }
    return SignatureCheck(result.Status, std::move(result.Signer), std::move(result.SignerCertificateSha256),
                          std::move(names));
}

} // namespace Lumapak::Core::Security
