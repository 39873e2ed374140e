#include "Lumapak/Core/SettingsEngine/SettingsStore.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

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
