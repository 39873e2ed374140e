// The desktop program's registrations on the Linux desktop: the handler that mimeapps.list names,
// the XDG autostart entry and the unregistered notification identity.

#include "FakeRegistry.h"
#include "TestSupport.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/DesktopEntry.h"
#include "Lumapak/Platform/SessionIntegration.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <gtest/gtest.h>

#include <regex>

using namespace VKZ::UpdateManager::Trust;
using Lumapak::Core::Logging::Logger;
using VkzTest::FakeRegistry;
namespace fs = std::filesystem;

namespace {

// Keeps entries whose severity equals LevelWarn exactly. An empty result therefore speaks for
// warnings alone and does not show that no error was logged.
std::vector<std::string> Warnings() {
    std::vector<std::string> out;
    for (const auto& entry : Logger::GetLogs())
        if (entry.Severity == Lumapak::Core::Logging::LevelWarn)
            out.push_back(entry.Content);
    return out;
}

// ---- Linux: the desktop's XDG files ----

class XdgRegistrationsTest : public ::testing::Test {
protected:
    // Writes both files the lookup has to join: the list maps the scheme to vkz.desktop, and that
    // entry supplies the Exec line. The text goes in raw, so a caller must already have applied
    // the key-file escapes. A second call replaces the first pair.
    void Handler(const std::string& exec) const {
        VkzTest::WriteFile(root_ / "config" / "mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/vkzupdatemanager=vkz.desktop\n");
        VkzTest::WriteFile(root_ / "data" / "applications" / "vkz.desktop",
                           "[Desktop Entry]\nType=Application\nName=VKZ\nExec=" + exec + "\n");
    }
    // The error_code form of the iterator turns a missing folder into an empty range instead of an
    // exception. An empty result thus means either that the autostart folder does not exist or
    // that it holds nothing.
    std::vector<std::string> AutostartFiles() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root_ / "config" / "autostart", error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Must stay the first member, because the initialisers below build their paths from it.
    // Members are destroyed in reverse, so the folder also outlives the variables that point into
    // it.
    VkzTest::TempDir root_;
    VkzTest::ScopedEnv configHome_{"XDG_CONFIG_HOME", (root_ / "config").string()};
    VkzTest::ScopedEnv dataHome_{"XDG_DATA_HOME", (root_ / "data").string()};
    // Both system-wide search paths lead to a folder that no test creates, so desktop files
    // installed on the machine cannot change a result.
    VkzTest::ScopedEnv dataDirs_{"XDG_DATA_DIRS", (root_ / "none").string()};
    VkzTest::ScopedEnv configDirs_{"XDG_CONFIG_DIRS", (root_ / "none").string()};
    // Any registry call fails the test: the Linux form never touches the registry.
    std::shared_ptr<FakeRegistry> registry_ = [] {
        auto registry = FakeRegistry::FromText("");
        registry->FailAfter(0, std::errc::io_error);
        return registry;
    }();
    Lumapak::Platform::ScopedRegistryOverride override_{registry_};
};

TEST_F(XdgRegistrationsTest, TheProtocolCountsAsOursOnlyForTheQuotedExecutableWithTheAddressField) {
    struct Row {
        std::string exec; // as written in the desktop file, key-file escapes and all
        std::string executable;
        bool owned;
    };
    const std::string program = "/opt/vkz/VKZ.UpdateManager";
    // Ownership needs the quoted path followed by exactly one bare %u or %U; letter case in the
    // path is ignored. In the first escape row the C++ literal puts \\$ in the file, the key-file
    // step makes that \$, and the Exec quoting step makes it $. The next row has a bare $ inside
    // the quotes and is refused. %% stands for one percent sign. An Exec path containing .. is not
    // resolved and does not match.
    const std::vector<Row> rows = {
        {"\"/opt/vkz/VKZ.UpdateManager\" %u", program, true},
        {"\"/opt/vkz/VKZ.UpdateManager\" %U", program, true},
        {"\"/OPT/VKZ/vkz.updatemanager\" %u", program, true},
        {"/opt/vkz/VKZ.UpdateManager %u", program, false},
        {"\"/opt/vkz/VKZ.UpdateManager\" \"%u\"", program, false},
        {"\"/opt/vkz/VKZ.UpdateManager\" %f", program, false},
        {"\"/opt/vkz/VKZ.UpdateManager\" %u --tray", program, false},
        {"\"/opt/vkz/VKZ.UpdateManager\"", program, false},
        {"\"/opt/other/VKZ.UpdateManager\" %u", program, false},
        // The key file's own escape first (\\ for one backslash), then Exec's quoting.
        {"\"/opt/my vkz\\\\$/VKZ.UpdateManager\" %u", "/opt/my vkz$/VKZ.UpdateManager", true},
        {"\"/opt/my vkz$/VKZ.UpdateManager\" %u", "/opt/my vkz$/VKZ.UpdateManager", false},
        {"\"/opt/100%%/VKZ.UpdateManager\" %u", "/opt/100%/VKZ.UpdateManager", true},
        {"\"/opt/vkz/../vkz/VKZ.UpdateManager\" %u", program, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exec);
        // The files change before every query within one process, so an answer remembered from an
        // earlier row would fail at the first row that expects the opposite.
        Handler(row.exec);
        EXPECT_EQ(WindowsIntegration::HasOwnedProtocolHandler(row.executable), row.owned);
    }
    // The executable is compared by its full path.
    Handler("\"/opt/vkz/VKZ.UpdateManager\" %u");
    // The argument is normalised before the comparison: /opt/vkz/../vkz becomes /opt/vkz. This is
    // the reverse of the last table row, where the dots stand in the desktop file and are refused.
    EXPECT_TRUE(WindowsIntegration::HasOwnedProtocolHandler("/opt/vkz/../vkz/VKZ.UpdateManager"));
    // Takes away mimeapps.list but leaves vkz.desktop under data, so a matching entry that no list
    // names does not count as ours.
    fs::remove_all(root_ / "config");
    EXPECT_FALSE(WindowsIntegration::HasOwnedProtocolHandler(program));
}

TEST_F(XdgRegistrationsTest, AutostartWritesOneXdgEntryForTheProgramFileAndRemovesIt) {
    const fs::path program = root_ / "bin" / "VKZ.UpdateManager";
    // Enabling autostart needs an existing file. The literal is split because E is a hex digit and
    // would otherwise be read as part of the \x7f escape.
    VkzTest::WriteFile(program, "\x7f"
                                "ELF");
    WindowsIntegration::SetAutostart(true, program.string());
    // Enabling twice must replace the entry, not add a second one; the listing below expects a
    // single name.
    WindowsIntegration::SetAutostart(true, program.string());
    EXPECT_EQ(AutostartFiles(), std::vector<std::string>{"VKZUpdateManager.desktop"});
    const auto entry = Lumapak::Platform::DesktopEntryFile::Parse(
        VkzTest::ReadFile(root_ / "config" / "autostart" / "VKZUpdateManager.desktop"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Value("Desktop Entry", "Exec"), "\"" + program.string() + "\" --tray");
    EXPECT_EQ(entry->Value("Desktop Entry", "Type"), "Application");
    WindowsIntegration::SetAutostart(false, program.string());
    EXPECT_TRUE(AutostartFiles().empty());
    // The entry is already gone here, so switching autostart off has to accept that there is
    // nothing to remove.
    EXPECT_NO_THROW(WindowsIntegration::SetAutostart(false, program.string()));

    // Both copies exist with the program's own bytes, so their refusal rests on the file name. The
    // third path in the loop has the right name but no file.
    const fs::path copy = root_ / "bin" / "VKZ.UpdateManager-copy";
    const fs::path windowsName = root_ / "bin" / "VKZ.UpdateManager.exe";
    fs::copy_file(program, copy);
    fs::copy_file(program, windowsName);
    for (const fs::path& wrong : {copy, windowsName, root_ / "missing" / "VKZ.UpdateManager"}) {
        SCOPED_TRACE(wrong.string());
        // Caught by hand rather than with EXPECT_THROW, because the path and the start of the
        // message are checked too. The same error type is expected for a wrong name and for a
        // missing file.
        try {
            WindowsIntegration::SetAutostart(true, wrong.string());
            ADD_FAILURE() << "accepted";
        } catch (const Lumapak::Core::FileNotFoundError& error) {
            EXPECT_EQ(error.Path(), wrong);
            EXPECT_TRUE(std::string(error.what()).starts_with("Autostart benötigt die VKZ-Programmdatei."));
        }
    }
    EXPECT_TRUE(AutostartFiles().empty());
}

TEST_F(XdgRegistrationsTest, TheIdentityIsTheDesktopEntryNameAndNeedsNoRegistration) {
    {
        // The inner block ends the lease before the name is asked for again below, which shows
        // that the desktop entry name does not depend on a live lease.
        NotificationIdentityLease lease = WindowsIntegration::PrepareNotificationIdentity();
        EXPECT_TRUE(lease.Ready());
        // Ready without being owned: the lease can be used although it holds no registration of
        // its own.
        EXPECT_FALSE(lease.Owned());
        EXPECT_EQ(lease.DesktopEntry(), "VKZUpdateManager");
        EXPECT_TRUE(WindowsIntegration::NotificationIdentityReady());
    }
    EXPECT_EQ(WindowsIntegration::NotificationDesktopEntry(), "VKZUpdateManager");
    EXPECT_TRUE(Warnings().empty());
}

} // namespace
