#include "src/SystemSessionIntegration.h"

namespace Lumapak::Platform::Detail {

std::shared_ptr<ISessionIntegration> MakeSystemSessionIntegration() {
    return std::make_shared<XdgSessionIntegration>();
}

} // namespace Lumapak::Platform::Detail
