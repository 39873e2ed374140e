// The Start Menu store's reading of its stored relocation records and pending list over any file
// content: the record keys are split into package key and path, stale pending entries are dropped,
// and nothing raises. "@/" in the input stands for this input's own folder, so records can name
// shortcuts that exist. Only reading calls are made: a record's paths are never touched.

#include "FuzzSupport.h"

#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/PackageEngine/Shortcuts/StartMenuShortcutsDatabase.h"
#include "Lumapak/Platform/KnownFolders.h"

#include <filesystem>

namespace fs = std::filesystem;
using Lumapak::Core::SettingsEngine::ScopedSettingsStoreOverride;
using Lumapak::Core::SettingsEngine::Settings;
using Lumapak::Core::SettingsEngine::SettingsStore;
using Lumapak::PackageEngine::Shortcuts::StartMenuShortcutsStore;
namespace Text = Lumapak::Core::Text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = VkzFuzz::FreshFolder();
    const fs::path programs = folder / "Programs";
    fs::create_directories(programs / "Vendor");
    VkzFuzz::WriteBytes(programs / "Vendor" / "App.lnk", "L");
    VkzFuzz::WriteBytes(programs / "Lumapak.lnk", "L");
    fs::create_directories(folder / "Settings");
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::Programs, programs);
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::CommonPrograms, fs::path());

    VkzFuzz::ByteReader reader(data, size);
    const std::size_t recordsLength = (std::size_t{reader.Byte()} << 8) | reader.Byte();
    const std::string bytes = Text::ReplaceAll(reader.Rest(), "@/", folder.string() + "/");
    const std::string records = bytes.substr(0, std::min(recordsLength, bytes.size()));
    const std::string pending = bytes.substr(records.size());

    SettingsStore settings(folder / "Settings");
    VkzFuzz::WriteBytes(settings.PathOf(Settings::ResolveKey(Settings::K::RelocatedStartMenuShortcuts) + ".json"),
                        records);
    VkzFuzz::WriteBytes(settings.PathOf(std::string(StartMenuShortcutsStore::PendingShortcuts.Name()) + ".json"),
                        pending);
    ScopedSettingsStoreOverride scope(settings);
    StartMenuShortcutsStore store;

    const auto known = store.GetKnownPackageIds();
    for (std::size_t i = 0; i < known.size(); ++i) {
        VKZ_FUZZ_CHECK(!known[i].empty(), "an empty package key");
        for (std::size_t j = i + 1; j < known.size(); ++j) {
            VKZ_FUZZ_CHECK(!Text::EqualsIgnoreCase(known[i], known[j]), known[i]);
        }
        for (const auto& [created, moved] : store.GetRelocationsForPackage(known[i])) {
            const std::string key = StartMenuShortcutsStore::BuildRecordKey(known[i], created);
            const auto parsed = StartMenuShortcutsStore::ParseRecordKey(key);
            VKZ_FUZZ_CHECK(parsed && Text::EqualsIgnoreCase(parsed->first, known[i]) && parsed->second == created, key);
            VKZ_FUZZ_CHECK(!Text::Trim(moved).empty(), key);
            (void)store.IsClaimedByAnotherPackage(known[i], moved);
        }
    }
    // Reading the pending list drops what is stale; a second reading finds the same and changes nothing.
    const auto first = store.GetPendingShortcuts();
    for (const auto& [key, path] : first) {
        VKZ_FUZZ_CHECK(!key.empty() && !path.empty() && !store.IsOwnShortcut(path), path);
        VKZ_FUZZ_CHECK(fs::exists(fs::symlink_status(path)), path);
    }
    const auto stored = Settings::getList(StartMenuShortcutsStore::PendingShortcuts);
    VKZ_FUZZ_CHECK(store.GetPendingShortcuts() == first, "the pending list changed on a second reading");
    VKZ_FUZZ_CHECK(Settings::getList(StartMenuShortcutsStore::PendingShortcuts) == stored, "a second reading wrote");

    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::Programs, std::nullopt);
    Lumapak::Platform::SetKnownFolderOverride(Lumapak::Platform::KnownFolder::CommonPrograms, std::nullopt);
    return 0;
}
