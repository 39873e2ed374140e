/*
 * Derives a repeatable interface id from a full name, as a name-based UUID: SHA-1 over a fixed
 * namespace and then the name, cut to 16 bytes.
 */
#include "Lumapak/Platform/PackageDeploymentApi.h"

#include <openssl/sha.h>

namespace Lumapak::Platform::Deployment {

ComGuid DefaultInterfaceId(std::string_view interfaceFullName) {
    // The namespace of these stand-ins (a random identifier of ours).
    static constexpr ComGuid standInNamespace = {0x5b, 0x0e, 0x3c, 0x7a, 0x91, 0x24, 0x4d, 0x6f,
                                                 0xa3, 0x58, 0x1e, 0xc2, 0x77, 0x90, 0x4b, 0xd1};
    std::string input(standInNamespace.begin(), standInNamespace.end());
    input.append(interfaceFullName);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    ComGuid id{};
    for (std::size_t i = 0; i < id.size(); ++i) {
        id[i] = digest[i];
    }
    // The high nibble becomes version 5: 0xA7 turns into 0x57.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x50);
    // The top two bits become the variant 10: 0xFF turns into 0xBF.
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

} // namespace Lumapak::Platform::Deployment
