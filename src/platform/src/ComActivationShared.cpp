// The part of the component activation every system shares: the override, the result category.
#include "Lumapak/Platform/ComActivation.h"

#include "Lumapak/Platform/HResultText.h"
#include <mutex>
#include <utility>

namespace Lumapak::Platform {

namespace {

std::mutex gFactoryMutex;
std::shared_ptr<IComActivationFactory> gOverride;

class ComResultCategoryImpl final : public std::error_category {
public:
    const char* name() const noexcept override { return "HRESULT"; }
    std::string message(int value) const override {
        if (auto text = SystemResultCodeMessage(value)) {
            return *text;
        }
        return "HRESULT " + HResultHex(value);
    }
};

} // namespace

std::shared_ptr<IComActivationFactory> CurrentComActivationFactory() {
    std::lock_guard lock(gFactoryMutex);
    return gOverride ? gOverride : SystemComActivationFactory();
}

ScopedComActivationFactoryOverride::ScopedComActivationFactoryOverride(std::shared_ptr<IComActivationFactory> factory) {
    std::lock_guard lock(gFactoryMutex);
    previous_ = std::exchange(gOverride, std::move(factory));
}

ScopedComActivationFactoryOverride::~ScopedComActivationFactoryOverride() {
    std::lock_guard lock(gFactoryMutex);
    gOverride = std::move(previous_);
}

const std::error_category& ComResultCategory() {
    static const ComResultCategoryImpl category;
    return category;
}

void ThrowComResult(std::int32_t code, const std::string& what) {
    throw std::system_error(code, ComResultCategory(), what);
}

} // namespace Lumapak::Platform
