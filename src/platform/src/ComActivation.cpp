// Linux has no component servers: every activation answers "class not registered".
#include "Lumapak/Platform/ComActivation.h"

#include <unordered_map>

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

} // namespace

std::shared_ptr<IComActivationFactory> SystemComActivationFactory() {
    static const auto factory = std::make_shared<NoServersFactory>();
    return factory;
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

} // namespace Lumapak::Platform
