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
    return SignatureCheck(result.Status, std::move(result.Signer), std::move(result.SignerCertificateSha256));
}

} // namespace Lumapak::Core::Security
