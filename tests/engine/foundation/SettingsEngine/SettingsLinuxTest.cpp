// The settings files under a Linux limit: a write cut short by the file-size limit.
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace Lumapak::Core::SettingsEngine;
using Lumapak::Core::Data::CoreData;
using K = Settings::K;
using testing::HasSubstr;

namespace {

fs::path Cfg(std::string_view name) { return CoreData::LumapakUserConfigurationDirectory() / std::string(name); }

using TextDictKey = DictionaryKey<std::string>;
using TextList = ListKey<std::string>;
std::optional<SettingsDictionary<std::string>> TextDict(TextDictKey key) { return Settings::getDictionary(key); }
std::optional<std::string> SetText(TextDictKey key, std::string_view entry, std::string value) {
    return Settings::SetDictionaryItem(key, entry, std::move(value));
}

// A write that stops half-way (here: the file-size limit, as a full disk would) leaves the old
// file whole, no temporary behind, and the process keeps the old value.
TEST(SettingsValuesLinuxTest, WriteThatFailsHalfWayKeepsTheOldFileAndValue) {
    VkzTest::WriteFile(Cfg("ProxyUsername"), "alice");
    VkzTest::WriteFile(Cfg("ManagerPaths.json"), "{\"pip\": \"/usr/bin/pip\"}");
    VkzTest::WriteFile(Cfg("PendingDesktopShortcuts.json"), "[\"a.lnk\"]");
    VkzTest::ForkedChild child([] {
        int failures = 0;
        if (Settings::GetValue(K::ProxyUsername) != "alice" || TextDict(K::ManagerPaths)->size() != 1 ||
            Settings::getList(TextList("PendingDesktopShortcuts"))->size() != 1) {
            return 90;
        }
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Settings::SetValue(K::ProxyUsername, "a much longer user name");
        failures += Settings::GetValue(K::ProxyUsername) != "alice";
        SetText(K::ManagerPaths, "npm", "/usr/bin/npm");
        failures += TextDict(K::ManagerPaths)->size() != 1;
        Settings::SetList(TextList("PendingDesktopShortcuts"), {"a.lnk", "b.lnk"});
        failures += Settings::getList(TextList("PendingDesktopShortcuts"))->size() != 1;
        return failures;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(VkzTest::ReadFile(Cfg("ProxyUsername")), "alice");
    EXPECT_EQ(VkzTest::ReadFile(Cfg("ManagerPaths.json")), "{\"pip\": \"/usr/bin/pip\"}");
    EXPECT_EQ(VkzTest::ReadFile(Cfg("PendingDesktopShortcuts.json")), "[\"a.lnk\"]");
    for (const auto& entry : fs::directory_iterator(CoreData::LumapakUserConfigurationDirectory())) {
        EXPECT_THAT(entry.path().filename().string(), testing::Not(HasSubstr(".tmp")));
    }
}

} // namespace
