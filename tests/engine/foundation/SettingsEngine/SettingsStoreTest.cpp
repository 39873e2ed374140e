#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace Lumapak::Core::SettingsEngine;
using Lumapak::Core::Data::CoreData;
using K = Settings::K;

namespace {

SettingsUntypedEntries Entries(std::string key, std::string value) {
    return {{std::move(key), SettingsUntyped(std::move(value))}};
}

// Two stores on two folders read and write their own files and keep their own caches: a value
// one of them caches is never what the other answers.
TEST(SettingsStoreTest, StoresOnTwoFoldersShareNoCache) {
    VkzTest::TempDir left;
    VkzTest::TempDir right;
    SettingsStore a(left.Path());
    SettingsStore b(right.Path());

    VkzTest::WriteFile(left / "ManagerPaths.json", R"({"pip": "/left/pip"})");
    VkzTest::WriteFile(right / "ManagerPaths.json", R"({"pip": "/right/pip"})");
    EXPECT_EQ(a.GetDictionary(K::ManagerPaths, SettingsValueType::String), Entries("pip", "/left/pip"));
    EXPECT_EQ(b.GetDictionary(K::ManagerPaths, SettingsValueType::String), Entries("pip", "/right/pip"));

    a.SetText(K::ProxyUsername, "alice");
    EXPECT_EQ(b.GetText(K::ProxyUsername), "");
    EXPECT_FALSE(b.GetFlag(K::ProxyUsername));
    b.SetFlag(K::DisableTelemetry, true);
    EXPECT_FALSE(a.GetFlag(K::DisableTelemetry));
    a.SetList("PendingDesktopShortcuts", {SettingsUntyped(std::string("a.lnk"))});
    EXPECT_EQ(b.GetList("PendingDesktopShortcuts", SettingsValueType::String), SettingsUntypedElements{});

    EXPECT_EQ(VkzTest::ReadFile(left / "ProxyUsername"), "alice");
    EXPECT_FALSE(fs::exists(right / "ProxyUsername"));
    EXPECT_TRUE(fs::exists(right / "DisableTelemetry"));
    EXPECT_FALSE(fs::exists(left / "DisableTelemetry"));
    EXPECT_TRUE(fs::exists(left / "PendingDesktopShortcuts.json"));
    EXPECT_FALSE(fs::exists(right / "PendingDesktopShortcuts.json"));
}

// A text the file already holds is not written again (the file keeps its time); a file that
// differs, also one changed behind a store that cached the same text, or one that is missing is
// written. The file is judged, never only the cache.
TEST(SettingsStoreTest, SetTextWritesOnlyWhenTheFileDiffers) {
    struct Case {
        const char* name;
        // Written by this store first (cached), then the file's bytes as another process left them.
        std::optional<std::string> cachedBefore;
        std::optional<std::string> fileBefore;
        bool written;
    };
    const Case cases[] = {
        {"the file holds the text", std::nullopt, "winget", false},
        {"the store wrote the same text before", "winget", "winget", false},
        {"the file holds another text", std::nullopt, "choco", true},
        {"another process changed the file behind the cache", "winget", "choco", true},
        {"a longer text that starts alike", std::nullopt, "winget\n", true},
        {"the file is missing", std::nullopt, std::nullopt, true},
        {"the file went behind the cache", "winget", std::nullopt, true},
    };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VkzTest::TempDir folder;
        SettingsStore store(folder.Path());
        const fs::path file = folder / "WinGetCliToolPreference";
        if (c.cachedBefore) {
            store.SetText(K::WinGetCliToolPreference, *c.cachedBefore);
        }
        fs::remove(file);
        // The time as the file system keeps it (Windows keeps it to 100 ns).
        std::optional<fs::file_time_type> stamped;
        if (c.fileBefore) {
            VkzTest::WriteFile(file, *c.fileBefore);
            fs::last_write_time(file, old);
            stamped = fs::last_write_time(file);
        }

        store.SetText(K::WinGetCliToolPreference, "winget");

        EXPECT_EQ(VkzTest::ReadFile(file), "winget");
        EXPECT_EQ(!stamped || fs::last_write_time(file) != *stamped, c.written);
        EXPECT_EQ(store.GetText(K::WinGetCliToolPreference), "winget");
        EXPECT_TRUE(store.GetFlag(K::WinGetCliToolPreference));
    }
}

// The static front reaches the overriding store for the scope's lifetime, and the process's own
// store again afterwards, with its cache as it was.
TEST(SettingsStoreTest, TheFrontUsesTheOverridingStoreForTheScopeOnly) {
    SettingsStore& processStore = SettingsStore::Current();
    Settings::SetValue(K::PreferredLanguage, "de");
    {
        VkzTest::TempDir folder;
        SettingsStore store(folder.Path());
        ScopedSettingsStoreOverride scope(store);
        EXPECT_EQ(&SettingsStore::Current(), &store);
        EXPECT_EQ(Settings::GetValue(K::PreferredLanguage), "");
        Settings::SetValue(K::PreferredLanguage, "en");
        Settings::SetDictionaryItem(K::DisabledManagers, "Scoop", true);
        EXPECT_EQ(VkzTest::ReadFile(folder / "PreferredLanguage"), "en");
        EXPECT_TRUE(fs::exists(folder / "DisabledManagers.json"));
    }
    EXPECT_EQ(&SettingsStore::Current(), &processStore);
    EXPECT_EQ(Settings::GetValue(K::PreferredLanguage), "de");
    EXPECT_TRUE(Settings::getDictionary(K::DisabledManagers)->empty());
    const fs::path configuration = CoreData::LumapakUserConfigurationDirectory();
    EXPECT_EQ(VkzTest::ReadFile(configuration / "PreferredLanguage"), "de");
    EXPECT_FALSE(fs::exists(configuration / "DisabledManagers.json"));
}

} // namespace
