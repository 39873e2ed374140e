// The settings readers over any file content, through the settings front on a configuration
// folder of the input's own: the first byte picks a text setting (read as the proxy address too), a
// dictionary or a list and its value type; the rest is the file. Reading never raises, and every
// input gets a settings store of its own, so that each input is read from its file.

#include "FuzzSupport.h"

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/Core/Text/Strings.h"

#include <filesystem>

using Lumapak::Core::Data::CoreData;
using Lumapak::Core::SettingsEngine::DictionaryKey;
using Lumapak::Core::SettingsEngine::ListKey;
using Lumapak::Core::SettingsEngine::ScopedSettingsStoreOverride;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::Core::SettingsEngine::SettingsStore;
using K = Settings::K;
namespace Text = Lumapak::Core::Text;
namespace fs = std::filesystem;

namespace {

constexpr int kDictionaryKey = 93;
constexpr std::string_view kListName = "FuzzList";

fs::path FileOf(std::string_view name) { return CoreData::LumapakUserConfigurationDirectory() / std::string(name); }

template <class T> void ReadDictionary() {
    const auto dictionary = Settings::getDictionary(DictionaryKey<T>(kDictionaryKey));
    VKZ_FUZZ_CHECK(dictionary.has_value(), "a fresh dictionary of the requested type");
}

template <class T> void ReadList() {
    const auto list = Settings::getList(ListKey<T>(kListName));
    VKZ_FUZZ_CHECK(list.has_value(), "a fresh list of the requested type");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VkzFuzz::ByteReader in(data, size);
    const std::uint8_t selector = in.Byte();
    const std::string content = in.Rest();
    // A data folder of the input's own, its configuration folder already in place (so no
    // migration of older files runs).
    const fs::path& dataFolder = VkzFuzz::FreshFolder();
    fs::create_directories(dataFolder / "Configuration");
    CoreData::SetDataDirectoryOverride(dataFolder);
    SettingsStore store(dataFolder / "Configuration");
    ScopedSettingsStoreOverride useStore(store);

    switch (selector % 3) {
    case 0:
        VkzFuzz::WriteBytes(FileOf(Settings::ResolveKey(K::ProxyURL)), content);
        VkzFuzz::WriteBytes(FileOf(Settings::ResolveKey(K::EnableProxy)), "");
        // Also shows that the reset worked: the text is this input's file, not a cached one.
        VKZ_FUZZ_CHECK(Settings::GetValue(K::ProxyURL) == Text::DecodeText(content), "the text setting");
        (void)Settings::GetProxyUrl();
        break;
    case 1:
        VkzFuzz::WriteBytes(FileOf(Settings::ResolveKey(K(kDictionaryKey)) + ".json"), content);
        switch (selector / 3 % 5) {
        case 0: ReadDictionary<bool>(); break;
        case 1: ReadDictionary<std::optional<bool>>(); break;
        case 2: ReadDictionary<std::int32_t>(); break;
        case 3: ReadDictionary<std::optional<std::int32_t>>(); break;
        default: ReadDictionary<std::string>(); break;
        }
        break;
    default:
        VkzFuzz::WriteBytes(FileOf(std::string(kListName) + ".json"), content);
        switch (selector / 3 % 3) {
        case 0: ReadList<bool>(); break;
        case 1: ReadList<std::int32_t>(); break;
        default: ReadList<std::string>(); break;
        }
        break;
    }
    CoreData::SetDataDirectoryOverride(std::nullopt);
    return 0;
}
