#pragma once
// Authenticode check of one file through the platform's trust provider.

#include "Lumapak/Core/Security/SignatureCheck.h"

#include <filesystem>

namespace Lumapak::Core::Security {

class AuthenticodeSignature {
public:
    // Never raises: every verification failure, a missing file included, is reported through the
    // result's status and kind. The signer and certificate hash are read only for a trusted file.
    static SignatureCheck VerifyFile(const std::filesystem::path& file, bool checkRevocation);
};

} // namespace Lumapak::Core::Security
