#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/SettingsEngine/CoreCredentialStore.h"
#include "Lumapak/Platform/CredentialVault.h"
#include "Lumapak/Platform/FileSystem.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using namespace Lumapak::Core::SettingsEngine;
using Lumapak::Core::Data::CoreData;
using Lumapak::Core::Logging::Logger;
using K = Settings::K;
using testing::HasSubstr;

namespace {

fs::path Cfg(std::string_view name) { return CoreData::LumapakUserConfigurationDirectory() / std::string(name); }

std::vector<std::string> Logs(int level = -1) { return VkzTest::LogTexts(level); }

bool Logged(std::string_view needle, int level) {
    auto logs = Logs(level);
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string& t) { return t.find(needle) != std::string::npos; });
}

std::vector<fs::path> FilesStartingWith(std::string_view prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(CoreData::LumapakUserConfigurationDirectory())) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

using TextDictKey = DictionaryKey<std::string>;
using BoolDictKey = DictionaryKey<bool>;
using TextList = ListKey<std::string>;
std::optional<SettingsDictionary<std::string>> TextDict(TextDictKey key) { return Settings::getDictionary(key); }
std::optional<SettingsDictionary<bool>> BoolDict(BoolDictKey key) { return Settings::getDictionary(key); }
std::optional<std::string> SetText(TextDictKey key, std::string_view entry, std::string value) {
    return Settings::SetDictionaryItem(key, entry, std::move(value));
}
bool SetBool(BoolDictKey key, std::string_view entry, bool value) {
    return Settings::SetDictionaryItem(key, entry, value);
}
std::optional<std::string> RemoveText(TextDictKey key, std::string_view entry) {
    return Settings::RemoveDictionaryKey(key, entry);
}
std::optional<bool> RemoveBool(BoolDictKey key, std::string_view entry) {
    return Settings::RemoveDictionaryKey(key, entry);
}
using TextMap = SettingsDictionary<std::string>;
using BoolMap = SettingsDictionary<bool>;

// --- keys ------------------------------------------------------------------------------------

TEST(SettingsKeysTest, ResolveKeyNamesEveryNumberAndRejectsTheRest) {
    EXPECT_EQ(Settings::ResolveKey(K::EnableProxy), "EnableProxy");
    EXPECT_EQ(Settings::ResolveKey(K::PreferredLanguage), "PreferredLanguage");
    EXPECT_EQ(Settings::ResolveKey(K::UseAgentBroker), "UseAgentBroker");
    EXPECT_EQ(Settings::ResolveKey(K::PipEnvironmentOverrides), "PipEnvironmentOverrides");
    EXPECT_EQ(Settings::ResolveKey(static_cast<K>(3)), "UnusedKey3");
    EXPECT_EQ(Settings::ResolveKey(static_cast<K>(183)), "UnusedKey183");
    EXPECT_EQ(static_cast<int>(K::Unset), 184);

    try {
        Settings::ResolveKey(K::Unset);
        ADD_FAILURE() << "no error for Unset";
    } catch (const Lumapak::Core::InvalidDataError& e) {
        EXPECT_STREQ(e.what(), "Setting key was unset!");
    }
    for (int number : {185, -1}) {
        try {
            Settings::ResolveKey(static_cast<K>(number));
            ADD_FAILURE() << "no error for " << number;
        } catch (const Lumapak::Core::KeyNotFoundError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The settings key " + std::to_string(number) + " was not found on the ResolveKey map");
        }
    }
    EXPECT_THROW(Settings::Get(BoolKey(K::Unset)), Lumapak::Core::InvalidDataError);
    EXPECT_THROW(Settings::SetValue(TextKey(K::Unset), "x"), Lumapak::Core::InvalidDataError);
    EXPECT_THROW((BoolDict(BoolDictKey(K::Unset))), Lumapak::Core::InvalidDataError);
}

TEST(SettingsKeysTest, ContextCoversExactlyTheListedTypes) {
    static_assert(SettingsJson::IsGenerated<bool>);
    static_assert(SettingsJson::IsGenerated<std::optional<std::int32_t>>);
    static_assert(SettingsJson::IsGenerated<std::vector<std::string>>);
    static_assert(SettingsJson::IsGenerated<std::vector<std::int32_t>>);
    static_assert(SettingsJson::IsGenerated<SettingsDictionary<std::optional<bool>>>);
    static_assert(!SettingsJson::IsGenerated<std::vector<std::optional<bool>>>);
    static_assert(!SettingsJson::IsGenerated<std::vector<double>>);
    static_assert(!SettingsJson::IsGenerated<SettingsDictionary<std::int64_t>>);
    static_assert(!SettingsJson::IsGenerated<SettingsDictionary<std::vector<std::string>>>);
    EXPECT_EQ(SettingsJson::GetRequiredTypeInfo<std::vector<bool>>(),
              (SettingsJsonTypeInfo{SettingsJsonShape::List, SettingsValueType::Boolean}));
}

// Each key fits the calls of its kind only; its value type is part of the key.
template <class Key>
concept ReadsAsFlag = requires(Key key) { Settings::Get(key); };
template <class Key>
concept ReadsAsText = requires(Key key) { Settings::GetValue(key); };
template <class Key>
concept ReadsAsDictionary = requires(Key key) { Settings::getDictionary(key); };
template <class Key, class TValue>
concept TakesDictionaryOf = requires(Key key, SettingsDictionary<TValue> d) { Settings::SetDictionary(key, d); };

TEST(SettingsKeysTest, KeysFitOnlyTheCallsOfTheirKind) {
    static_assert(ReadsAsFlag<decltype(K::EnableProxy)> && !ReadsAsText<decltype(K::EnableProxy)> &&
                  !ReadsAsDictionary<decltype(K::EnableProxy)>);
    // A text and a flag share their file: a text key is a flag too.
    static_assert(ReadsAsFlag<decltype(K::ProxyURL)> && ReadsAsText<decltype(K::ProxyURL)> &&
                  !ReadsAsDictionary<decltype(K::ProxyURL)>);
    static_assert(!ReadsAsFlag<decltype(K::DisabledManagers)> && !ReadsAsText<decltype(K::DisabledManagers)> &&
                  ReadsAsDictionary<decltype(K::DisabledManagers)>);
    static_assert(TakesDictionaryOf<decltype(K::DisabledManagers), bool> &&
                  !TakesDictionaryOf<decltype(K::DisabledManagers), std::string>);
    static_assert(TakesDictionaryOf<decltype(K::ManagerPaths), std::string> &&
                  !TakesDictionaryOf<decltype(K::ManagerPaths), bool>);
    // A bare number has no kind until it is given one.
    static_assert(!ReadsAsFlag<K> && !ReadsAsText<K> && !ReadsAsDictionary<K>);
    static_assert(std::is_same_v<decltype(Settings::getDictionary(K::IgnoredPackageUpdates)),
                                 std::optional<SettingsDictionary<std::string>>>);
    static_assert(std::is_same_v<decltype(Settings::getList(ListKey<std::string>("x"))),
                                 std::optional<std::vector<std::string>>>);
}

// --- booleans and texts ------------------------------------------------------------------------

TEST(SettingsValuesTest, BooleanAndTextShareTheKeysFile) {
    VkzTest::WriteFile(Cfg("ProxyURL"), "http://proxy:8080");
    EXPECT_TRUE(Settings::Get(K::ProxyURL));
    EXPECT_FALSE(Settings::Get(K::ProxyURL, true));

    Settings::Set(K::ProxyURL, true);
    EXPECT_EQ(VkzTest::ReadFile(Cfg("ProxyURL")), "http://proxy:8080");
    EXPECT_EQ(Settings::GetValue(K::ProxyURL), "http://proxy:8080");

    Settings::Set(K::ProxyURL, false);
    EXPECT_FALSE(fs::exists(Cfg("ProxyURL")));
    EXPECT_EQ(Settings::GetValue(K::ProxyURL), "");
    EXPECT_FALSE(Settings::Get(K::ProxyURL));

    Settings::Set(K::DisableTelemetry, true);
    EXPECT_TRUE(fs::exists(Cfg("DisableTelemetry")));
    EXPECT_EQ(fs::file_size(Cfg("DisableTelemetry")), 0u);
    EXPECT_TRUE(Settings::Get(K::DisableTelemetry));
    EXPECT_FALSE(Settings::Get(K::EnableProxy));
}

TEST(SettingsValuesTest, TextsAreStoredExactlyAndEmptyDeletes) {
    Settings::SetValue(K::PreferredLanguage, "  de \r\n");
    EXPECT_EQ(VkzTest::ReadFile(Cfg("PreferredLanguage")), "  de \r\n");
    EXPECT_EQ(Settings::GetValue(K::PreferredLanguage), "  de \r\n");
    EXPECT_TRUE(Settings::Get(K::PreferredLanguage));

    Settings::SetValue(K::PreferredLanguage, "");
    EXPECT_FALSE(fs::exists(Cfg("PreferredLanguage")));
    EXPECT_EQ(Settings::GetValue(K::PreferredLanguage), "");
    EXPECT_FALSE(Settings::Get(K::PreferredLanguage));
}

TEST(SettingsValuesTest, ReadingHonoursByteOrderMarks) {
    struct Case {
        TextKey key;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {K::MinimumUpdateAge,
         "\xEF\xBB\xBF"
         "7",
         "7"},
        {K::MinimumUpdateAgeCustom,
         std::string("\xFF\xFE"
                     "1\0"
                     "4\0",
                     6),
         "14"},
        {K::WinGetComApiPolicy, std::string("\xFE\xFF\0\xE4", 4), "\xC3\xA4"},
        {K::WinGetStuckUpgradeThreshold,
         "Pr\xFC"
         "f",
         "Pr\xEF\xBF\xBD"
         "f"},
        {K::ParallelOperationCount, "3", "3"},
    };
    for (const auto& c : cases) {
        VkzTest::WriteFile(Cfg(Settings::ResolveKey(c.key)), c.bytes);
        EXPECT_EQ(Settings::GetValue(c.key), c.expected) << Settings::ResolveKey(c.key);
    }
}

TEST(SettingsValuesTest, CachedValuesIgnoreLaterChangesOnDisk) {
    EXPECT_FALSE(Settings::Get(K::EnableProxy));
    VkzTest::WriteFile(Cfg("EnableProxy"), "");
    EXPECT_FALSE(Settings::Get(K::EnableProxy));

    Settings::SetValue(K::ProxyUsername, "alice");
    VkzTest::WriteFile(Cfg("ProxyUsername"), "bob");
    EXPECT_EQ(Settings::GetValue(K::ProxyUsername), "alice");

    SetText(K::ManagerPaths, "pip", "/usr/bin/pip");
    VkzTest::WriteFile(Cfg("ManagerPaths.json"), R"({"npm": "/usr/bin/npm"})");
    EXPECT_EQ(*TextDict(K::ManagerPaths), (SettingsDictionary<std::string>{{"pip", "/usr/bin/pip"}}));

    EXPECT_TRUE(Settings::getList(TextList("PendingDesktopShortcuts"))->empty());
    VkzTest::WriteFile(Cfg("PendingDesktopShortcuts.json"), R"(["a.lnk"])");
    EXPECT_TRUE(Settings::getList(TextList("PendingDesktopShortcuts"))->empty());
}

TEST(SettingsValuesTest, WriteFailuresAreLoggedNotRaised) {
    // A folder where the file should be makes every write of these keys fail.
    fs::create_directories(Cfg("DisableTelemetry") / "x");
    Settings::Set(K::DisableTelemetry, false);
    EXPECT_TRUE(Logged("CANNOT SET SETTING FOR setting=DisableTelemetry enabled=False", 4));
    EXPECT_FALSE(Settings::Get(K::DisableTelemetry)); // the cache went on with the new value

    fs::create_directories(Cfg("ProxyURL"));
    Settings::SetValue(K::ProxyURL, "http://alice:s3cret@proxy:8080/");
    EXPECT_TRUE(Logged("CANNOT SET SETTING VALUE FOR setting=ProxyURL enabled=http://<vertraulich>@proxy:8080/", 4));
    for (const auto& text : Logs()) {
        EXPECT_THAT(text, testing::Not(HasSubstr("s3cret")));
    }
    EXPECT_EQ(Settings::GetValue(K::ProxyURL), "");

    fs::create_directories(Cfg("DisabledManagers.json") / "x");
    Settings::SetDictionary(K::DisabledManagers, SettingsDictionary<bool>{{"Scoop", true}, {"Npm", false}});
    EXPECT_TRUE(Logged("CANNOT SET SETTING DICTIONARY FOR setting=DisabledManagers [[Scoop, True], [Npm, False]]", 4));
    EXPECT_EQ(Logs(4).size(), 6u); // each failure: the sentence, then the error

    fs::create_directories(Cfg("PendingStartMenuShortcuts.json") / "x");
    Settings::SetList(TextList("PendingStartMenuShortcuts"), {"a.lnk", "b.lnk"});
    EXPECT_TRUE(Logged("CANNOT SET SETTING LIST FOR setting=PendingStartMenuShortcuts [a.lnk, b.lnk]", 4));
}

// Another process removing a setting's file while it is being read: the value is empty then,
// not an error.
TEST(SettingsValuesTest, FileRemovedWhileBeingReadReadsEmpty) {
    std::vector<K> keys; // keys that nothing else in the test touches
    for (int key = 0; key < static_cast<int>(K::Unset); ++key) {
        if (Settings::ResolveKey(static_cast<K>(key)).rfind("UnusedKey", 0) == 0) {
            keys.push_back(static_cast<K>(key));
        }
    }
    const fs::path stop = Cfg("stop");
    VkzTest::Channel started;
    VkzTest::ForkedChild other([&] {
        started.Send();
        for (int round = 0; !fs::exists(stop); ++round) {
            for (K key : keys) {
                const std::string name = Settings::ResolveKey(key);
                if (round % 2 == 0) {
                    VkzTest::WriteFile(Cfg(name), "x");
                    (void)Lumapak::Platform::WriteFileAtomically(Cfg(name + ".json"), "{\"a\": \"x\"}");
                    (void)Lumapak::Platform::WriteFileAtomically(Cfg("List" + name + ".json"), "[\"x\"]");
                } else {
                    fs::remove(Cfg(name));
                    fs::remove(Cfg(name + ".json"));
                    fs::remove(Cfg("List" + name + ".json"));
                }
            }
        }
        return 0;
    });
    started.Receive();
    // Each reader is a fresh process, so every key is read from disk again.
    int failures = 0;
    for (int reader = 0; reader < 60; ++reader) {
        VkzTest::ForkedChild read([&] {
            for (K key : keys) {
                const std::string text = Settings::GetValue(TextKey(key));
                if (!text.empty() && text != "x") {
                    return 2;
                }
                (void)TextDict(TextDictKey(key));
                (void)Settings::getList(TextList("List" + Settings::ResolveKey(key)));
            }
            const auto warnings = Logs(4);
            for (const auto& text : warnings) {
                std::fprintf(stderr, "%s\n", text.c_str());
            }
            return warnings.empty() ? 0 : 3;
        });
        failures += read.Wait() != 0;
    }
    VkzTest::WriteFile(stop, "");
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_EQ(failures, 0);
}

// A link planted where a settings file goes is replaced by the file; no write goes through it.
TEST(SettingsValuesTest, LinkWhereASettingsFileGoesIsNeverWrittenThrough) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    VkzTest::TempDir elsewhere;
    struct Case {
        std::string file;
        std::function<void()> write;
        bool targetExists;
    };
    const Case cases[] = {
        {"ProxyURL", [] { Settings::SetValue(K::ProxyURL, "http://proxy:3128"); }, true},
        {"PreferredLanguage", [] { Settings::SetValue(K::PreferredLanguage, "en"); }, false},
        {"DisableTelemetry", [] { Settings::Set(K::DisableTelemetry, true); }, false},
        {"ManagerPaths.json", [] { SetText(K::ManagerPaths, "pip", "/usr/bin/pip"); }, true},
        {"PendingDesktopShortcuts.json", [] { Settings::SetList(TextList("PendingDesktopShortcuts"), {"a.lnk"}); },
         false},
    };
    for (const auto& c : cases) {
        const fs::path target = elsewhere / c.file;
        if (c.targetExists) {
            VkzTest::WriteFile(target, "keep");
        }
        fs::create_symlink(target, Cfg(c.file));
        c.write();
        if (c.targetExists) {
            EXPECT_EQ(VkzTest::ReadFile(target), "keep") << c.file;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.file;
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Cfg(c.file)))) << c.file;
    }
    EXPECT_EQ(VkzTest::ReadFile(Cfg("ProxyURL")), "http://proxy:3128");
    EXPECT_FALSE(fs::is_symlink(Cfg("ProxyURL")));
    EXPECT_EQ(VkzTest::ReadFile(Cfg("PreferredLanguage")), "en");
}

// --- dictionaries ----------------------------------------------------------------------------------

TEST(SettingsDictionaryTest, WrittenIndentedWithCrLfInInsertionOrder) {
    Settings::SetDictionary(K::IgnoredPackageUpdates,
                            SettingsDictionary<std::string>{{"winget\\Zeta", "1.0"}, {"pip\\a<b>", "*"}});
    EXPECT_EQ(VkzTest::ReadFile(Cfg("IgnoredPackageUpdates.json")),
              "{\r\n  \"winget\\\\Zeta\": \"1.0\",\r\n  \"pip\\\\a\\u003Cb\\u003E\": \"*\"\r\n}");
    for (const auto& entry : fs::directory_iterator(CoreData::LumapakUserConfigurationDirectory())) {
        EXPECT_EQ(entry.path().filename(), "IgnoredPackageUpdates.json"); // no temporary left behind
    }

    Settings::SetDictionary(K::IgnoredPackageUpdates, SettingsDictionary<std::string>{});
    EXPECT_FALSE(fs::exists(Cfg("IgnoredPackageUpdates.json")));
    EXPECT_TRUE(TextDict(K::IgnoredPackageUpdates)->empty());
}

TEST(SettingsDictionaryTest, EveryValueKindRoundTrips) {
    VkzTest::WriteFile(Cfg("UnusedKey100.json"), "");
    Settings::SetDictionary(DictionaryKey<std::optional<bool>>(90),
                            SettingsDictionary<std::optional<bool>>{{"a", true}, {"b", std::nullopt}});
    Settings::SetDictionary(DictionaryKey<std::int32_t>(91),
                            SettingsDictionary<std::int32_t>{{"min", INT32_MIN}, {"max", INT32_MAX}});
    Settings::SetDictionary(DictionaryKey<std::optional<std::int32_t>>(92),
                            SettingsDictionary<std::optional<std::int32_t>>{{"n", std::nullopt}, {"z", 0}});
    Settings::SetDictionary(K::DisabledManagers, SettingsDictionary<bool>{{"Scoop", true}, {"scoop", false}});

    EXPECT_EQ(VkzTest::ReadFile(Cfg("UnusedKey90.json")), "{\r\n  \"a\": true,\r\n  \"b\": null\r\n}");
    EXPECT_EQ(VkzTest::ReadFile(Cfg("UnusedKey91.json")), "{\r\n  \"min\": -2147483648,\r\n  \"max\": 2147483647\r\n}");

    // Read back from disk, as a new process would, by going around the cache with fresh copies.
    const auto bools = VkzTest::ReadFile(Cfg("DisabledManagers.json"));
    VkzTest::WriteFile(Cfg("DeletableDesktopShortcuts.json"), bools);
    EXPECT_EQ(*BoolDict(K::DeletableDesktopShortcuts), (SettingsDictionary<bool>{{"Scoop", true}, {"scoop", false}}));
    VkzTest::WriteFile(Cfg("UnusedKey93.json"), VkzTest::ReadFile(Cfg("UnusedKey92.json")));
    EXPECT_EQ(*(Settings::getDictionary(DictionaryKey<std::optional<std::int32_t>>(93))),
              (SettingsDictionary<std::optional<std::int32_t>>{{"n", std::nullopt}, {"z", 0}}));
    EXPECT_EQ(*(Settings::getDictionary(DictionaryKey<std::int32_t>(91))),
              (SettingsDictionary<std::int32_t>{{"min", INT32_MIN}, {"max", INT32_MAX}}));
    // A boolean dictionary also reads as nullable booleans.
    EXPECT_EQ(*(Settings::getDictionary(DictionaryKey<std::optional<bool>>(K::DisabledManagers))),
              (SettingsDictionary<std::optional<bool>>{{"Scoop", true}, {"scoop", false}}));
    EXPECT_TRUE(Logs(4).empty());
}

TEST(SettingsDictionaryTest, EmptyMissingNullAndTrailingCommaFiles) {
    VkzTest::WriteFile(Cfg("ManagerPaths.json"), "");
    VkzTest::WriteFile(Cfg("PipEnvironmentOverrides.json"), "null");
    VkzTest::WriteFile(Cfg("StartMenuShortcutFolders.json"),
                       "\xEF\xBB\xBF{\r\n  \"a\": \"C:\\\\x\",\r\n  \"b\": \"y\",\r\n}");
    EXPECT_TRUE(TextDict(K::ManagerPaths)->empty());
    EXPECT_TRUE(TextDict(K::PipEnvironmentOverrides)->empty());
    EXPECT_TRUE(BoolDict(K::ExcludedSearchManagers)->empty());
    EXPECT_EQ(*TextDict(K::StartMenuShortcutFolders), (SettingsDictionary<std::string>{{"a", "C:\\x"}, {"b", "y"}}));
    EXPECT_TRUE(Logs(4).empty());
}

TEST(SettingsDictionaryTest, CallersGetCopiesOfTheirOwn) {
    SetBool(K::DisabledManagers, "Scoop", true);
    auto copy = *BoolDict(K::DisabledManagers);
    copy["Npm"] = true;
    copy.erase("Scoop");
    EXPECT_EQ(*BoolDict(K::DisabledManagers), (SettingsDictionary<bool>{{"Scoop", true}}));
}

TEST(SettingsDictionaryTest, ItemUpdatesReturnThePreviousValue) {
    EXPECT_FALSE((SetBool(K::DisabledManagers, "Scoop", true)));
    EXPECT_TRUE((SetBool(K::DisabledManagers, "Scoop", false)));
    EXPECT_EQ((SetText(K::ManagerPaths, "pip", "a")), std::nullopt);
    EXPECT_EQ((SetText(K::ManagerPaths, "pip", "b")), "a");
    EXPECT_EQ(VkzTest::ReadFile(Cfg("ManagerPaths.json")), "{\r\n  \"pip\": \"b\"\r\n}");

    // Removing an absent entry writes nothing: the file keeps what a person put there.
    VkzTest::WriteFile(Cfg("ExcludedSearchManagers.json"), "{ \"Npm\" : true }");
    EXPECT_EQ((RemoveBool(K::ExcludedSearchManagers, "Scoop")), std::nullopt);
    EXPECT_EQ(VkzTest::ReadFile(Cfg("ExcludedSearchManagers.json")), "{ \"Npm\" : true }");
    EXPECT_EQ((RemoveBool(K::ExcludedSearchManagers, "Npm")), true);
    EXPECT_FALSE(fs::exists(Cfg("ExcludedSearchManagers.json")));

    SetText(K::ManagerPaths, "npm", "c");
    EXPECT_EQ((RemoveText(K::ManagerPaths, "pip")), "b");
    EXPECT_EQ(VkzTest::ReadFile(Cfg("ManagerPaths.json")), "{\r\n  \"npm\": \"c\"\r\n}");
}

TEST(SettingsDictionaryTest, CachedCopyOfOtherTypesGivesNone) {
    // Only a key retyped on purpose can ask for other types.
    SetText(K::ManagerPaths, "pip", "/usr/bin/pip");
    EXPECT_EQ((BoolDict(BoolDictKey(K::ManagerPaths))), std::nullopt);
    EXPECT_TRUE(Logged("Tried to get a dictionary setting with a key of type String and a value of type Boolean, "
                       "which is not the type of the dictionary",
                       4));
}

TEST(SettingsDictionaryTest, MalformedFileIsReadAsEmptyAndKeptBeforeItIsReplaced) {
    const std::string torn = "{\r\n  \"winget\\\\A\": \"1.0\",\r\n  \"winget\\\\B\": \"2.";
    VkzTest::WriteFile(Cfg("IgnoredPackageUpdates.json"), torn);

    for (int read = 0; read < 2; ++read) {
        EXPECT_TRUE(TextDict(K::IgnoredPackageUpdates)->empty());
    }
    auto errors = Logs(4);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "Could not load dictionary name IgnoredPackageUpdates"), 2);
    EXPECT_EQ(errors.size(), 4u); // each time followed by the error itself
    EXPECT_EQ(VkzTest::ReadFile(Cfg("IgnoredPackageUpdates.json")), torn); // reading leaves it alone

    SetText(K::IgnoredPackageUpdates, "winget\\C", "3.0");
    EXPECT_EQ(VkzTest::ReadFile(Cfg("IgnoredPackageUpdates.json.corrupt")), torn);
    EXPECT_EQ(VkzTest::ReadFile(Cfg("IgnoredPackageUpdates.json")), "{\r\n  \"winget\\\\C\": \"3.0\"\r\n}");
    EXPECT_TRUE(Logged("a copy of it was kept as " + Cfg("IgnoredPackageUpdates.json.corrupt").string(), 3));

    // Once the file was replaced, later writes keep no further copies.
    SetText(K::IgnoredPackageUpdates, "winget\\D", "4.0");
    EXPECT_EQ(FilesStartingWith("IgnoredPackageUpdates.json.").size(), 1u);
}

TEST(SettingsDictionaryTest, AnEarlierCopyOfABadFileIsNeverOverwritten) {
    VkzTest::WriteFile(Cfg("DisabledManagers.json.corrupt"), "older copy");
    VkzTest::WriteFile(Cfg("DisabledManagers.json"), "{\"Scoop\": tru");
    RemoveBool(K::DisabledManagers, "Scoop"); // reads empty, writes nothing
    Settings::SetDictionary(K::DisabledManagers, SettingsDictionary<bool>{}); // would delete it
    EXPECT_FALSE(fs::exists(Cfg("DisabledManagers.json")));
    EXPECT_EQ(VkzTest::ReadFile(Cfg("DisabledManagers.json.corrupt")), "older copy");
    auto copies = FilesStartingWith("DisabledManagers.json.corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(VkzTest::ReadFile(copies[0]), "{\"Scoop\": tru");
}

// The name ".corrupt" taken by the time the copy is made (another process's copy made just
// before, or a link) moves the copy to a free name; the change is still written.
TEST(SettingsDictionaryTest, CopyOfABadFileTakesAFreeNameWhenTheFirstOneIsTaken) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    VkzTest::TempDir elsewhere;
    fs::create_symlink(elsewhere / "nothing", Cfg("DisabledManagers.json.corrupt"));
    VkzTest::WriteFile(Cfg("DisabledManagers.json"), "{\"Scoop\": tru");
    EXPECT_FALSE((SetBool(K::DisabledManagers, "Pip", true)));
    EXPECT_EQ(VkzTest::ReadFile(Cfg("DisabledManagers.json")), "{\r\n  \"Pip\": true\r\n}");
    EXPECT_FALSE(fs::exists(elsewhere / "nothing"));
    auto copies = FilesStartingWith("DisabledManagers.json.corrupt-");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(VkzTest::ReadFile(copies[0]), "{\"Scoop\": tru");
    EXPECT_FALSE(Logged("CANNOT SET SETTING DICTIONARY", 4));
}

TEST(SettingsDictionaryTest, FileOfAnotherShapeReadsEmptyAndIsKeptBeforeItIsReplaced) {
    const std::string other = R"({"Scoop": "yes", "Npm": true})";
    VkzTest::WriteFile(Cfg("DisabledManagers.json"), other);
    EXPECT_TRUE(BoolDict(K::DisabledManagers)->empty());
    EXPECT_TRUE(Logged("Tried to get a dictionary setting with a key of type String and a value of type Boolean, "
                       "but the setting on disk (" +
                           other + ") cannot be deserialized to that",
                       4));
    EXPECT_FALSE((SetBool(K::DisabledManagers, "Pip", true)));
    EXPECT_EQ(VkzTest::ReadFile(Cfg("DisabledManagers.json.corrupt")), other);
    EXPECT_EQ(VkzTest::ReadFile(Cfg("DisabledManagers.json")), "{\r\n  \"Pip\": true\r\n}");
}

TEST(SettingsDictionaryTest, ConcurrentItemWritersLoseNoEntry) {
    constexpr int kThreads = 12;
    constexpr int kPerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                SetText(K::WinGetUpgradeAttempts, "pkg" + std::to_string(t) + "-" + std::to_string(i),
                        std::to_string(i));
                if (i % 4 == 3) {
                    RemoveText(K::WinGetUpgradeAttempts, "pkg" + std::to_string(t) + "-" + std::to_string(i - 1));
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const std::size_t expected = kThreads * (kPerThread - kPerThread / 4);
    EXPECT_EQ(TextDict(K::WinGetUpgradeAttempts)->size(), expected);
    // The file holds the same entries: a fresh key reading the same text sees them all.
    VkzTest::WriteFile(Cfg("WinGetAlreadyUpgradedPackages.json"), VkzTest::ReadFile(Cfg("WinGetUpgradeAttempts.json")));
    EXPECT_EQ(TextDict(K::WinGetAlreadyUpgradedPackages)->size(), expected);
    EXPECT_TRUE(Logs(4).empty());
}

// --- lists -----------------------------------------------------------------------------------------

TEST(SettingsListTest, WrittenIndentedAndEmptyDeletes) {
    Settings::SetList(TextList("PendingDesktopShortcuts"), {"C:\\Users\\a\\Desktop\\App.lnk", "B's.lnk"});
    EXPECT_EQ(VkzTest::ReadFile(Cfg("PendingDesktopShortcuts.json")),
              "[\r\n  \"C:\\\\Users\\\\a\\\\Desktop\\\\App.lnk\",\r\n  \"B\\u0027s.lnk\"\r\n]");
    Settings::SetList(TextList("PendingDesktopShortcuts"), {});
    EXPECT_FALSE(fs::exists(Cfg("PendingDesktopShortcuts.json")));
    EXPECT_TRUE(Settings::getList(TextList("PendingDesktopShortcuts"))->empty());

    Settings::SetList(ListKey<std::int32_t>("Numbers"), {3, -1});
    Settings::SetList(ListKey<bool>("Flags"), {true, false});
    EXPECT_EQ(VkzTest::ReadFile(Cfg("Numbers.json")), "[\r\n  3,\r\n  -1\r\n]");
    VkzTest::WriteFile(Cfg("Flags2.json"), VkzTest::ReadFile(Cfg("Flags.json")));
    EXPECT_EQ(*Settings::getList(ListKey<bool>("Flags2")), (std::vector<bool>{true, false}));
}

TEST(SettingsListTest, ReadingEdgeCasesAndFailures) {
    VkzTest::WriteFile(Cfg("Empty.json"), "");
    VkzTest::WriteFile(Cfg("Trailing.json"), "[\"a\", \"b\",]");
    VkzTest::WriteFile(Cfg("Broken.json"), "[\"a\", \"b");
    VkzTest::WriteFile(Cfg("Comment.json"), "[\"a\" /* no comments here */]");
    VkzTest::WriteFile(Cfg("Numbers.json"), "[1, 2]");

    EXPECT_TRUE(Settings::getList(TextList("Empty"))->empty());
    EXPECT_TRUE(Settings::getList(TextList("Missing"))->empty());
    EXPECT_EQ(*Settings::getList(TextList("Trailing")), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Logs(4).empty());

    EXPECT_TRUE(Settings::getList(TextList("Broken"))->empty());
    EXPECT_TRUE(Logged("Could not load list Broken from settings", 4));
    EXPECT_TRUE(Settings::getList(TextList("Comment"))->empty());
    EXPECT_TRUE(Logged("Could not load list Comment from settings", 4));

    EXPECT_TRUE(Settings::getList(TextList("Numbers"))->empty());
    EXPECT_TRUE(Logged(
        "Tried to get a list setting as type String, but the setting on disk [1, 2] cannot be deserialized to String",
        4));
}

TEST(SettingsListTest, CachedCopyOfOtherTypeGivesNone) {
    Settings::SetList(ListKey<std::int32_t>("Numbers"), {1});
    EXPECT_EQ(Settings::getList(TextList("Numbers")), std::nullopt);
    EXPECT_TRUE(Logged("Tried to get a list setting as type String, which is not the type of the list", 4));
}

TEST(SettingsListTest, ConcurrentUpdatersLoseNoElementAndABrokenFileIsKept) {
    VkzTest::WriteFile(Cfg("PendingStartMenuShortcuts.json"), "[\"old.lnk\", ");
    constexpr int kThreads = 12;
    constexpr int kPerThread = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                Settings::UpdateList(TextList("PendingStartMenuShortcuts"), [&](std::vector<std::string>& list) {
                    list.push_back(std::to_string(t) + "-" + std::to_string(i) + ".lnk");
                });
                (void)Settings::getList(TextList("PendingStartMenuShortcuts")); // readers meanwhile
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    auto list = *Settings::getList(TextList("PendingStartMenuShortcuts"));
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::sort(list.begin(), list.end());
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
    EXPECT_EQ(VkzTest::ReadFile(Cfg("PendingStartMenuShortcuts.json.corrupt")), "[\"old.lnk\", ");
    VkzTest::WriteFile(Cfg("Check.json"), VkzTest::ReadFile(Cfg("PendingStartMenuShortcuts.json")));
    EXPECT_EQ(Settings::getList(TextList("Check"))->size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// --- proxy -----------------------------------------------------------------------------------------

class SettingsProxyTest : public testing::Test {
protected:
    void SetUp() override {
        vault_ = std::make_shared<Lumapak::Platform::FakeCredentialVault>();
        previous_ = Lumapak::Platform::SetCredentialVault(vault_);
    }
    void TearDown() override { Lumapak::Platform::SetCredentialVault(previous_); }
    std::shared_ptr<Lumapak::Platform::FakeCredentialVault> vault_;
    std::shared_ptr<const Lumapak::Platform::ICredentialVault> previous_;
};

TEST_F(SettingsProxyTest, ProxyUrlNeedsTheSwitchAndAValidAddress) {
    Settings::SetValue(K::ProxyURL, "http://proxy.example:3128");
    EXPECT_EQ(Settings::GetProxyUrl(), std::nullopt);

    Settings::Set(K::EnableProxy, true);
    auto uri = Settings::GetProxyUrl();
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->ToString(), "http://proxy.example:3128");
    EXPECT_EQ(uri->Scheme(), "http");
    EXPECT_EQ(uri->Host(), "proxy.example");
    EXPECT_EQ(uri->Port(), 3128);
    EXPECT_TRUE(Logs(3).empty());
}

TEST_F(SettingsProxyTest, InvalidProxyUrlIsLoggedWithItsUserInformationMasked) {
    Settings::Set(K::EnableProxy, true);
    Settings::SetValue(K::ProxyURL, "http://alice:s3cret@proxy example:3128/");
    EXPECT_EQ(Settings::GetProxyUrl(), std::nullopt);
    EXPECT_EQ(Logs(3),
              (std::vector<std::string>{"Proxy setting http://<vertraulich>@proxy example:3128/ is not valid"}));
}

TEST_F(SettingsProxyTest, InvalidProxyUrlNeverShowsAPasswordThatHoldsDelimiters) {
    // Typed by hand, a password may hold "/", "?" or "#" unescaped; the address is then invalid,
    // and the warning must still not show it.
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"http://bob:p#ss@proxy:8080", "Proxy setting http://<vertraulich>@proxy:8080 is not valid"},
        {"http://bob:pa/ss@proxy:8080/", "Proxy setting http://<vertraulich>@proxy:8080/ is not valid"},
        {"http://bob:a?b@c@proxy:80", "Proxy setting http://<vertraulich>@proxy:80 is not valid"},
        {"http://proxy:80a/path@x", "Proxy setting http://<vertraulich>@x is not valid"},
    };
    Settings::Set(K::EnableProxy, true);
    for (const auto& c : cases) {
        Settings::SetValue(K::ProxyURL, c.text);
        EXPECT_EQ(Settings::GetProxyUrl(), std::nullopt) << c.text;
        auto logs = Logs(3);
        ASSERT_FALSE(logs.empty()) << c.text;
        EXPECT_EQ(logs.back(), c.logged) << c.text;
    }
}

TEST_F(SettingsProxyTest, CredentialsComeFromTheVaultAndThePasswordIsRegistered) {
    EXPECT_EQ(Settings::GetProxyCredentials(), std::nullopt);
    EXPECT_EQ(vault_->LookupCount(), 0); // no user name: the vault is not asked

    Settings::SetValue(K::ProxyUsername, "alice");
    EXPECT_EQ(Settings::GetProxyCredentials(), std::nullopt);
    EXPECT_EQ(
        Logs(3),
        (std::vector<std::string>{
            "Unable to retrieve secret for resource 'MorvaneSolutions.VKZUpdateManager_Proxy': Element not found."}));

    vault_->Add("MorvaneSolutions.VKZUpdateManager_Proxy", "alice", "Pa55 w@rd");
    EXPECT_EQ(Settings::GetProxyCredentials(), (Lumapak::Core::Net::NetworkCredential{"alice", "Pa55 w@rd"}));
    EXPECT_EQ(Logger::Redact("password is Pa55 w@rd"), "password is <vertraulich>");
}

TEST_F(SettingsProxyTest, VaultFailureIsAWarningAndNone) {
    Settings::SetValue(K::ProxyUsername, "alice");
    vault_->FailWith("The vault is locked.");
    EXPECT_EQ(CoreCredentialStore::GetSecret("R", "alice"), std::nullopt);
    EXPECT_EQ(Logs(3), (std::vector<std::string>{"Unable to retrieve secret for resource 'R': The vault is locked."}));
}

} // namespace
