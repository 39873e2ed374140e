// Signed update metadata over any input. The first byte picks the form: the input as the JWS text
// itself, or a header and a payload text that the target signs with the configured key, so the claim
// rules behind the signature are reached too. A refused text raises InvalidDataError or
// CryptographicError and nothing else; accepted claims hold every rule the check promises.

#include "FuzzSupport.h"
#include "ServiceUpdateSigner.h"

#include "Lumapak/Core/Errors.h"
#include "VKZ/UpdateManager/Trust/VkzServiceUpdates.h"

#include <memory>

using namespace VKZ::UpdateManager::Trust;

namespace {

constexpr std::int64_t kNow = 1767225600;

const VkzTest::ServiceUpdateSigner& Signer() {
    static const VkzTest::ServiceUpdateSigner signer;
    return signer;
}

const ServiceUpdateConfiguration& Configuration() {
    static const ServiceUpdateConfiguration configuration = [] {
        ServiceUpdateConfiguration c;
        c.Endpoint = "https://updates.vkz.test/v1/products/vkz-update-manager/updates";
        c.ProductId = "vkz-update-manager";
        c.AllowedOrigins =
            std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"https://updates.vkz.test"});
        c.Keys = std::make_shared<const std::vector<ServiceUpdateKey>>(
            std::vector<ServiceUpdateKey>{{"k", Signer().X(), Signer().Y()}});
        return c;
    }();
    return configuration;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader input(data, size);
    const bool sign = input.Bool();
    const std::string nonce = VkzTest::ServiceUpdateSigner::Base64Url(std::string(32, '\x5a'));
    std::string metadata;
    if (sign) {
        const std::string header = input.Text();
        metadata = Signer().Compact(header, input.Rest());
    } else {
        metadata = input.Rest();
    }
    try {
        const auto claims = VkzServiceUpdates::VerifySignedMetadata(metadata, Configuration(), "1.0.0", nonce, kNow, 3);
        VKZ_FUZZ_CHECK(claims.V == 1 && claims.Nonce == nonce && claims.Sequence >= 3, metadata);
        VKZ_FUZZ_CHECK(claims.Iat <= kNow && kNow < claims.Exp && claims.Exp - claims.Iat <= 600, metadata);
        if (claims.Release) {
            const auto address = VkzServiceUpdates::ResolvePackageUrl(*claims.Release, Configuration());
            VKZ_FUZZ_CHECK(address.SchemeAndAuthority() == "https://updates.vkz.test", metadata);
        }
    } catch (const Lumapak::Core::InvalidDataError&) {
    } catch (const Lumapak::Core::CryptographicError&) {
    }
    return 0;
}
