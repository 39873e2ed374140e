/*
 * Supplies the session integration for Windows: each call makes a new RegistrySessionIntegration.
 */
#include "src/SystemSessionIntegration.h"

namespace Lumapak::Platform::Detail {

std::shared_ptr<ISessionIntegration> MakeSystemSessionIntegration() {
    return std::make_shared<RegistrySessionIntegration>();
}

} // namespace Lumapak::Platform::Detail
