/*
 * Pins down how registry keys are opened, listed, read and written. Most tests parse a text into a
 * FakeRegistry and hand it to RegistryKey::Open, which finds the key for a hive, a view and a
 * path; the key then answers by value or subkey name. Without a registry argument, Open asks the
 * process's current one, which ScopedRegistryOverride replaces for a scope. The SystemRegistry
 * tests run on one system each: on Linux it has no keys at all, on Windows a key is written, read
 * back and deleted again.
 */
#include "Lumapak/Platform/Registry.h"
#include "FakeRegistry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace {

using namespace Lumapak::Platform;
using VkzTest::FakeRegistry;

// The two Tool keys differ in InstallDir, so the text read tells which view was opened. Maker has
// no line of its own in either view: the keys below it bring it into being. beta stands before
// Alpha so that sorting shows, "@" is the default value, read under the empty name, and Blob has a
// type that is neither text nor number.
constexpr std::string_view Fixture = R"(# App folders in both views
[HKLM\SOFTWARE\Maker\Tool]
InstallDir=sz:C:\Program Files\Tool
Path=expand_sz:%ProgramFiles%\Tool
Version=dword:0x2A
Blob=other:
@=sz:default

[HKLM\SOFTWARE\WOW6432Node\Maker\Tool]
InstallDir=sz:C:\Program Files (x86)\Tool

[HKLM\SOFTWARE\Maker\beta]
[HKLM\SOFTWARE\Maker\Alpha]
[HKLM\SOFTWARE\Maker\Alpha\Deep]
[HKCU\Software\Maker\Tool]
Enabled=dword:1
)";

// The redirect puts WOW6432Node behind a first segment that is SOFTWARE in any letter case, and
// keeps the spelling given. The whole segment must match, so SOFTWAREX stays as it is, and a path
// that already has WOW6432Node is not redirected twice. Surplus backslashes go:
// "\SOFTWARE\\Maker\" becomes "SOFTWARE\WOW6432Node\Maker".
TEST(RegistryPathInView, RedirectsOnlyMachineSoftwareInThe32BitView) {
    struct Case {
        RegistryHive hive;
        RegistryView view;
        std::string_view path;
        std::string_view expected;
    };
    const Case cases[] = {
        {RegistryHive::LocalMachine, RegistryView::Registry32, "SOFTWARE\\Maker", "SOFTWARE\\WOW6432Node\\Maker"},
        {RegistryHive::LocalMachine, RegistryView::Registry32, "software\\Maker", "software\\WOW6432Node\\Maker"},
        {RegistryHive::LocalMachine, RegistryView::Registry32, "SOFTWARE", "SOFTWARE\\WOW6432Node"},
        {RegistryHive::LocalMachine, RegistryView::Registry32, "\\SOFTWARE\\\\Maker\\", "SOFTWARE\\WOW6432Node\\Maker"},
        {RegistryHive::LocalMachine, RegistryView::Registry32, "SOFTWARE\\wow6432node\\Maker",
         "SOFTWARE\\wow6432node\\Maker"},
        {RegistryHive::LocalMachine, RegistryView::Registry32, "SOFTWAREX\\Maker", "SOFTWAREX\\Maker"},
        {RegistryHive::LocalMachine, RegistryView::Registry32, "SYSTEM\\CurrentControlSet",
         "SYSTEM\\CurrentControlSet"},
        {RegistryHive::LocalMachine, RegistryView::Registry64, "SOFTWARE\\Maker", "SOFTWARE\\Maker"},
        {RegistryHive::CurrentUser, RegistryView::Registry32, "Software\\Maker", "Software\\Maker"},
        {RegistryHive::LocalMachine, RegistryView::Registry32, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegistryPathInView(c.hive, c.view, c.path), c.expected) << c.path;
    }
}

// The same path gives a different InstallDir in each view of the machine hive. The row with
// std::nullopt is a key that opens but has no such value, which must not be confused with a key
// that fails to open.
TEST(RegistryKey, OpensTheKeyOfItsViewWithoutRegardToCase) {
    const auto registry = FakeRegistry::FromText(Fixture);
    struct Case {
        RegistryHive hive;
        RegistryView view;
        std::string_view path;
        std::optional<std::string> installDir;
    };
    const Case cases[] = {
        {RegistryHive::LocalMachine, RegistryView::Registry64, "SOFTWARE\\Maker\\Tool", "C:\\Program Files\\Tool"},
        {RegistryHive::LocalMachine, RegistryView::Registry32, "SOFTWARE\\Maker\\Tool",
         "C:\\Program Files (x86)\\Tool"},
        {RegistryHive::LocalMachine, RegistryView::Registry64, "software\\maker\\TOOL", "C:\\Program Files\\Tool"},
        {RegistryHive::CurrentUser, RegistryView::Registry64, "Software\\Maker\\Tool", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto key = RegistryKey::Open(c.hive, c.view, c.path, registry);
        ASSERT_TRUE(key.has_value()) << c.path;
        EXPECT_EQ(key->GetText("installdir"), c.installDir) << c.path;
    }
    // Alpha is in the fixture, but only in the machine hive's 64-bit view, so the first two calls
    // show that neither another hive nor the other view is searched instead. The third asks for a
    // missing key below an existing one: Open neither creates it nor settles for its parent.
    EXPECT_FALSE(
        RegistryKey::Open(RegistryHive::CurrentUser, RegistryView::Registry64, "SOFTWARE\\Maker\\Alpha", registry));
    EXPECT_FALSE(
        RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Registry32, "SOFTWARE\\Maker\\Alpha", registry));
    EXPECT_FALSE(
        RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Registry64, "SOFTWARE\\Maker\\Tool\\X", registry));
}

TEST(RegistryKey, ListsSubkeysAlphabeticallyAndValuesInStoredOrder) {
    const auto registry = FakeRegistry::FromText(Fixture);
    const auto maker =
        RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Registry64, "SOFTWARE\\Maker", registry);
    ASSERT_TRUE(maker);
    // The order ignores letter case; by character code "Tool" would come before "beta". Only
    // direct children are listed, so Alpha's subkey Deep does not appear.
    EXPECT_EQ(maker->SubKeyNames(), (std::vector<std::string>{"Alpha", "beta", "Tool"}));
    EXPECT_TRUE(maker->ValueNames().empty());
    const auto tool = maker->OpenSubKey("Tool");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->Path(), "SOFTWARE\\Maker\\Tool");
    // The last, empty name is the default value, in its place as the fixture's last line for this
    // key.
    EXPECT_EQ(tool->ValueNames(), (std::vector<std::string>{"InstallDir", "Path", "Version", "Blob", ""}));
    EXPECT_TRUE(tool->SubKeyNames().empty());
    // A subkey of a key opened in the 32-bit view stays in that view.
    const auto maker32 =
        RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Registry32, "SOFTWARE\\Maker", registry);
    ASSERT_TRUE(maker32);
    // The path is looked up as SOFTWARE\WOW6432Node\Maker, where the fixture has only Tool; Alpha
    // and beta belong to the 64-bit view.
    EXPECT_EQ(maker32->SubKeyNames(), (std::vector<std::string>{"Tool"}));
    ASSERT_TRUE(maker32->OpenSubKey("Tool"));
    EXPECT_EQ(maker32->OpenSubKey("Tool")->GetText("InstallDir"), "C:\\Program Files (x86)\\Tool");
}

// Each name goes through all three readers, so a value of the wrong type is seen to give
// std::nullopt instead of a converted text or number. An expandable string counts as text and
// comes back with its %ProgramFiles% unexpanded. The other type keeps its kind but no data, and a
// missing value gives std::nullopt everywhere.
TEST(RegistryKey, ReadsValuesByType) {
    const auto registry = FakeRegistry::FromText(Fixture);
    const auto tool =
        RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Registry64, "SOFTWARE\\Maker\\Tool", registry);
    ASSERT_TRUE(tool);
    struct Case {
        std::string_view name;
        std::optional<RegistryValue> value;
        std::optional<std::string> text;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {"InstallDir", RegistryValue{RegistryValueKind::String, "C:\\Program Files\\Tool", 0},
         "C:\\Program Files\\Tool", std::nullopt},
        {"Path", RegistryValue{RegistryValueKind::ExpandString, "%ProgramFiles%\\Tool", 0}, "%ProgramFiles%\\Tool",
         std::nullopt},
        {"VERSION", RegistryValue{RegistryValueKind::DWord, "", 42}, std::nullopt, 42u},
        {"Blob", RegistryValue{RegistryValueKind::Other, "", 0}, std::nullopt, std::nullopt},
        {"", RegistryValue{RegistryValueKind::String, "default", 0}, "default", std::nullopt},
        {"Missing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tool->GetValue(c.name), c.value) << c.name;
        EXPECT_EQ(tool->GetText(c.name), c.text) << c.name;
        EXPECT_EQ(tool->GetNumber(c.name), c.number) << c.name;
    }
}

TEST(RegistryKey, SetsAndDeletesNumbers) {
    const auto registry = FakeRegistry::FromText(Fixture);
    const auto tool =
        RegistryKey::Open(RegistryHive::CurrentUser, RegistryView::Registry64, "Software\\Maker\\Tool", registry);
    ASSERT_TRUE(tool);
    // "enabled" hits the stored Enabled and turns its 1 into 0, while "Count" is new. 0xFFFFFFFF
    // is the largest number a dword holds and must come back unsigned and whole.
    EXPECT_TRUE(tool->SetNumber("enabled", 0));
    EXPECT_TRUE(tool->SetNumber("Count", 0xFFFFFFFFu));
    EXPECT_EQ(tool->GetNumber("Enabled"), 0u);
    EXPECT_EQ(tool->GetNumber("count"), 0xFFFFFFFFu);
    // Replacing keeps the value's place and name; a new one goes last.
    EXPECT_EQ(tool->ValueNames(), (std::vector<std::string>{"Enabled", "Count"}));

    // A number replaces a text of the same name.
    const auto machineTool =
        RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Registry64, "SOFTWARE\\Maker\\Tool", registry);
    ASSERT_TRUE(machineTool);
    EXPECT_TRUE(machineTool->SetNumber("InstallDir", 7));
    EXPECT_EQ(machineTool->GetText("InstallDir"), std::nullopt);
    EXPECT_EQ(machineTool->GetNumber("InstallDir"), 7u);

    EXPECT_TRUE(tool->DeleteValue("ENABLED"));
    // Deleting what is already gone is answered with false, not with an exception.
    EXPECT_FALSE(tool->DeleteValue("Enabled"));
    EXPECT_EQ(tool->GetValue("Enabled"), std::nullopt);
    EXPECT_EQ(tool->ValueNames(), (std::vector<std::string>{"Count"}));
}

// A missing key's lists are std::nullopt, not empty lists, so a caller can tell "no such key" from
// "a key without entries". Writes and deletes report false and do not throw, which lets callers
// run unchanged on Linux.
TEST(SystemRegistry, AnswersEveryKeyMissingAndStoresNothing) {
    VKZ_ONLY_ON_LINUX("Linux has no registry; Windows answers with its own");
    SystemRegistry registry;
    for (const auto hive : {RegistryHive::LocalMachine, RegistryHive::CurrentUser}) {
        EXPECT_FALSE(registry.KeyExists(hive, ""));
        EXPECT_FALSE(registry.KeyExists(hive, "SOFTWARE"));
        EXPECT_EQ(registry.SubKeyNames(hive, "SOFTWARE"), std::nullopt);
        EXPECT_EQ(registry.ValueNames(hive, "SOFTWARE"), std::nullopt);
        EXPECT_EQ(registry.GetValue(hive, "SOFTWARE", "X"), std::nullopt);
        EXPECT_FALSE(registry.SetNumber(hive, "SOFTWARE", "X", 1));
        EXPECT_FALSE(registry.DeleteValue(hive, "SOFTWARE", "X"));
    }
    // No registry is passed, so the process's current one answers, here the system's.
    EXPECT_FALSE(RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Registry64, "SOFTWARE"));
}

// The real registry keeps what a key of the current user's is given, answers names without regard
// to letter case, and refuses to delete a key that still has subkeys.
TEST(SystemRegistry, AKeyWrittenUnderTheCurrentUserReadsBack) {
    VKZ_ONLY_ON_WINDOWS("only Windows has a registry");
    SystemRegistry registry;
    const auto hive = RegistryHive::CurrentUser;
    // The sandbox folder's name gives this test a key of its own below the shared VKZ-Tests key.
    const std::string root = "Software\\VKZ-Tests\\" + VkzTest::SandboxRoot().filename().string();
    const std::string key = root + "\\Tool";
    EXPECT_FALSE(registry.KeyExists(hive, key));
    // A value cannot be set before its key exists: the write is refused and does not create the
    // key.
    EXPECT_FALSE(registry.SetText(hive, key, "InstallDir", "C:\\Tool"));
    // Creating Deep creates Tool on the way, which is why creating Tool on the next line gives
    // false: it is there already.
    ASSERT_TRUE(registry.CreateKey(hive, key + "\\Deep"));
    EXPECT_FALSE(registry.CreateKey(hive, key));
    EXPECT_TRUE(registry.SetText(hive, key, "InstallDir", "C:\\Programme\\Gr\u00FC\u00DFe"));
    EXPECT_TRUE(registry.SetNumber(hive, key, "Version", 42));
    EXPECT_TRUE(registry.SetNumber(hive, key, "Replaced", 1));
    // The text takes the place of the number under the name first stored: below, the value list
    // still says "Replaced", the kind is String and the number is back to 0.
    EXPECT_TRUE(registry.SetText(hive, key, "replaced", "text"));

    EXPECT_TRUE(registry.KeyExists(hive, "SOFTWARE\\vkz-tests"));
    EXPECT_EQ(registry.GetValue(hive, key, "installdir"),
              (RegistryValue{RegistryValueKind::String, "C:\\Programme\\Gr\u00FC\u00DFe", 0}));
    EXPECT_EQ(registry.GetValue(hive, key, "Version"), (RegistryValue{RegistryValueKind::DWord, "", 42}));
    EXPECT_EQ(registry.GetValue(hive, key, "Replaced"), (RegistryValue{RegistryValueKind::String, "text", 0}));
    EXPECT_EQ(registry.GetValue(hive, key, "Missing"), std::nullopt);
    // Windows hands the names out in the order stored, wine sorted; which one is no promise of the system's.
    auto names = registry.ValueNames(hive, key).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"InstallDir", "Replaced", "Version"}));
    EXPECT_EQ(registry.SubKeyNames(hive, key), std::vector<std::string>{"Deep"});
    // The 32-bit view is asked for although the key was written without any view: below the
    // current user nothing is redirected, so both reach the same key.
    const auto opened = RegistryKey::Open(hive, RegistryView::Registry32, key, std::make_shared<SystemRegistry>());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->GetNumber("Version"), 42u);

    EXPECT_TRUE(registry.DeleteValue(hive, key, "Version"));
    EXPECT_FALSE(registry.DeleteValue(hive, key, "Version"));
    // Keys must be deleted from the innermost outwards. Tool still holds Deep here, so this
    // throws; with Deep gone the same call succeeds, and once more gives false because nothing is
    // left.
    EXPECT_THROW(registry.DeleteKey(hive, key), std::system_error);
    EXPECT_TRUE(registry.DeleteKey(hive, key + "\\Deep"));
    EXPECT_TRUE(registry.DeleteKey(hive, key));
    EXPECT_FALSE(registry.DeleteKey(hive, key));
    EXPECT_TRUE(registry.DeleteKey(hive, root));
    EXPECT_FALSE(registry.KeyExists(hive, key));
    try {
        // The shared parent can go only when no other test's key is below it, so a refusal here is
        // no failure.
        registry.DeleteKey(hive, "Software\\VKZ-Tests");
    } catch (const std::system_error&) {
        // another case's key is still there
    }
}

TEST(ScopedRegistryOverride, ReplacesTheProcessRegistryUntilItEnds) {
    const auto outer = FakeRegistry::FromText("[HKLM\\SOFTWARE\\Outer]\n");
    const auto inner = FakeRegistry::FromText("[HKLM\\SOFTWARE\\Inner]\n");
    // Passes no registry to Open, so the answer depends on the override in force at the time of
    // the call.
    const auto opens = [](std::string_view path) {
        return RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Registry64, path).has_value();
    };
    {
        ScopedRegistryOverride first(outer);
        EXPECT_TRUE(opens("SOFTWARE\\Outer"));
        {
            ScopedRegistryOverride second(inner);
            EXPECT_TRUE(opens("SOFTWARE\\Inner"));
            EXPECT_FALSE(opens("SOFTWARE\\Outer"));
        }
        // Ending the inner override brings back the outer one, not the system's registry. The
        // check after it compares pointers: it must be the very same object.
        EXPECT_TRUE(opens("SOFTWARE\\Outer"));
        EXPECT_EQ(CurrentRegistry(), outer);
    }
    EXPECT_FALSE(opens("SOFTWARE\\Outer"));
    // Once the outermost override has ended, the process is back to a SystemRegistry.
    EXPECT_NE(dynamic_cast<SystemRegistry*>(CurrentRegistry().get()), nullptr);
}

TEST(FakeRegistryFixture, RefusesLinesThatDoNotRead) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        {"X=sz:a\n", "line 1: a value before any key"},
        {"[HKLM\\A\n", "line 1: a key line ends with ']'"},
        {"[HKCR\\A]\n", "line 1: unknown hive"},
        {"[HKLM\\A]\r\n\r\nX\r\n", "line 3: a value line reads name=type:data"},
        {"[HKLM\\A]\nX:sz=a\n", "line 2: a value line reads name=type:data"},
        {"[HKLM\\A]\nX=binary:00\n", "line 2: unknown value type"},
        {"[HKLM\\A]\nX=dword:4294967296\n", "line 2: not a 32-bit number"},
        {"[HKLM\\A]\nX=dword:\n", "line 2: not a 32-bit number"},
        {"[HKLM\\A]\nX=dword:-1\n", "line 2: not a 32-bit number"},
    };
    for (const auto& c : cases) {
        try {
            FakeRegistry::FromText(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::invalid_argument& error) {
            // The message is searched for, not compared whole, so the exception may say more
            // around it.
            EXPECT_NE(std::string_view(error.what()).find(c.message), std::string_view::npos) << error.what();
        }
    }
}

} // namespace
