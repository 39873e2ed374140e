#include "Lumapak/Platform/ComActivation.h"

#include "Lumapak/Platform/HResultText.h"
#include <mutex>
#include <unordered_map>
#include <utility>

namespace Lumapak::Platform {

namespace {

class NoServersFactory final : public IComActivationFactory {
public:
    ComActivationResult CreateInstance(const ComGuid&, std::uint32_t, const ComGuid&) override {
        return {ComResult::ClassNotRegistered, nullptr};
    }
    std::optional<std::filesystem::path> LocalServerImage(const ComGuid&, std::uint32_t) override {
        return std::nullopt;
    }
};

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

std::shared_ptr<IComActivationFactory> SystemComActivationFactory() {
    static const auto factory = std::make_shared<NoServersFactory>();
    return factory;
}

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

std::optional<std::string> SystemResultCodeMessage(std::int32_t code) {
    // The texts of the Windows message tables for these codes, trailing line end removed.
    static const std::unordered_map<std::int32_t, std::string> texts = {
        {ComResult::NoInterface, "No such interface supported"},
        {ComResult::Unspecified, "Unspecified error"},
        {ComResult::ClassNotRegistered, "Class not registered"},
        {ComResult::FileNotFound, "The system cannot find the file specified."},
        {ComResult::AccessDenied, "Access is denied."},
        {ComResult::OutOfMemory, "Not enough memory resources are available to complete this operation."},
        {ComResult::ElementNotFound, "Element not found."},
        {ComResult::RpcServerUnavailable, "The RPC server is unavailable."},
        {ComResult::ServerExecutionFailed, "Server execution failed"},
    };
    const auto it = texts.find(code);
    if (it == texts.end()) {
        return std::nullopt;
    }
    return it->second;
}

const std::error_category& ComResultCategory() {
    static const ComResultCategoryImpl category;
    return category;
}

void ThrowComResult(std::int32_t code, const std::string& what) {
    throw std::system_error(code, ComResultCategory(), what);
}

} // namespace Lumapak::Platform
