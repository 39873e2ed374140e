#include "src/SystemCredentialVault.h"

namespace Lumapak::Platform {

std::shared_ptr<const ICredentialVault> Detail::MakeSystemCredentialVault() {
    return std::make_shared<SecretServiceCredentialVault>();
}

} // namespace Lumapak::Platform
