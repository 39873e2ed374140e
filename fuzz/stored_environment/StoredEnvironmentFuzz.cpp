// The stored-environment reader over any file content, for both hives, and the engine's reading
// of a hive on top of it. What was read as texts is written and read back unchanged.

#include "FuzzSupport.h"

#include "Lumapak/Core/Environment/PersistedEnvironment.h"
#include "Lumapak/Platform/StoredEnvironment.h"

#include <vector>

using Lumapak::Core::Environment::PersistedEnvironment;
using namespace Lumapak::Platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const EnvironmentHive hive = in.Bool() ? EnvironmentHive::Machine : EnvironmentHive::User;
    const std::string content = in.Rest();
    const auto& folder = VkzFuzz::FreshFolder();
    SetStoredEnvironmentFolder(hive, folder);
    VkzFuzz::WriteBytes(StoredEnvironmentFile(hive), content);

    const StoredEnvironmentRead read = ReadStoredEnvironment(hive);
    VKZ_FUZZ_CHECK(read.Error.empty() || read.Values.empty(), read.Error);
    (void)PersistedEnvironment::Read(hive, HiveName(hive), hive == EnvironmentHive::Machine);

    if (read.Error.empty()) {
        std::vector<StoredEnvironmentValue> texts;
        for (const auto& value : read.Values) {
            if (value.Kind != StoredValueKind::Other) {
                texts.push_back(value);
            }
        }
        VKZ_FUZZ_CHECK(!WriteStoredEnvironment(hive, texts), "the write failed");
        const StoredEnvironmentRead again = ReadStoredEnvironment(hive);
        VKZ_FUZZ_CHECK(again.Error.empty() && again.Values == texts, again.Error);
    }
    SetStoredEnvironmentFolder(hive, std::nullopt);
    return 0;
}
