// The anti-rollback state file over any content, read by the client's own check. The service is a
// transport that fails every exchange, so a check gets past the state only to fail there. A refused
// state raises InvalidDataError, an accepted one the transport's HttpRequestError; either way the
// file is left as it was.

#include "FuzzSupport.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Platform/HttpTransport.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <fstream>
#include <iterator>

using namespace VKZ::UpdateManager::Trust;

namespace {

class FailingTransport final : public Lumapak::Platform::IHttpTransport {
public:
    Lumapak::Platform::HttpExchange Send(const Lumapak::Platform::HttpRequestOptions&) const override {
        Lumapak::Platform::HttpExchange exchange;
        exchange.Failure = Lumapak::Platform::HttpFailure::Other;
        exchange.Error = "no service in the fuzz target";
        return exchange;
    }
};

std::string Contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static Lumapak::Core::Runtime::ManualClock clock(Lumapak::Core::Runtime::UtcTime(std::chrono::seconds(1767225600)));
    Lumapak::Core::Runtime::Clock::SetForTesting(&clock);
    Lumapak::Platform::SetHttpTransport(std::make_shared<FailingTransport>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = VkzFuzz::FreshFolder();
    // A fixed key that imports; no answer is ever verified here.
    ServiceUpdateConfiguration configuration;
    configuration.Endpoint = "https://updates.vkz.test/v1/products/vkz-update-manager/updates";
    configuration.ProductId = "vkz-update-manager";
    configuration.AllowedOrigins =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"https://updates.vkz.test"});
    configuration.Keys = std::make_shared<const std::vector<ServiceUpdateKey>>(std::vector<ServiceUpdateKey>{
        {"k", "RXrWZUN5lO6uxqgitM1IjjtAG__Hj_hl4FOgSits3dY", "nMiTEWbX7SXtGFBolVb-kj_Jt-BzhNC_WYYwEL3yvtI"}});
    const VkzServiceUpdates client(configuration, folder);
    std::filesystem::create_directories(client.StateFolder());
    const std::string content(reinterpret_cast<const char*>(data), size);
    VkzFuzz::WriteBytes(client.StatePath(), content);
    try {
        client.CheckAsync("1.0.0").Get();
        VkzFuzz::Fail("a check without a service succeeded");
    } catch (const Lumapak::Core::Net::HttpRequestError&) {
    } catch (const Lumapak::Core::InvalidDataError&) {
    }
    VKZ_FUZZ_CHECK(Contents(client.StatePath()) == content, "the state file was changed");
    return 0;
}
