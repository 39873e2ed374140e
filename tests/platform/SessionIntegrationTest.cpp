// The Linux form of the session's entries: which handler mimeapps.list names for a URL scheme in the
// XDG folders' order, and the autostart entry it writes and removes.

#include "Lumapak/Platform/SessionIntegration.h"
#include "Lumapak/Platform/DesktopEntry.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Lumapak::Platform;
namespace fs = std::filesystem;

// Points the four XDG variables into one temporary folder, so the tests see none of the user's own
// entries. root_ must stay the first member: members are initialized in the order declared, and
// the variables' values are built from it. The helpers are public and const because the rows'
// functions call them through a const reference to this class.
class XdgSessionTest : public ::testing::Test {
public:
    fs::path Where(const std::string& name) const { return root_ / name; }
    // A mimeapps.list at `folder` (relative to the root) with `lines` below its group.
    void List(const std::string& folder, const std::string& lines,
              const std::string& group = "[Default Applications]") const {
        VkzTest::WriteFile(Where(folder) / "mimeapps.list", group + "\n" + lines + "\n");
    }
    void Handler(const std::string& folder, const std::string& id, const std::string& exec) const {
        VkzTest::WriteFile(Where(folder) / id, "[Desktop Entry]\nType=Application\nName=H\nExec=" + exec + "\n");
    }
    // Builds a new session object for each question, so nothing kept from an earlier round can
    // answer.
    std::optional<std::string> Command() const { return XdgSessionIntegration().SchemeCommand("vkzupdatemanager"); }

    VkzTest::TempDir root_;
    VkzTest::ScopedEnv configHome_{"XDG_CONFIG_HOME", (root_ / "config").string()};
    VkzTest::ScopedEnv configDirs_{"XDG_CONFIG_DIRS", (root_ / "cd1").string() + ":" + (root_ / "cd2").string()};
    VkzTest::ScopedEnv dataHome_{"XDG_DATA_HOME", (root_ / "data").string()};
    VkzTest::ScopedEnv dataDirs_{"XDG_DATA_DIRS", (root_ / "dd1").string() + ":" + (root_ / "dd2").string()};
};

// The start of a line in a mimeapps.list; a test appends one desktop file ID or several separated
// by semicolons.
constexpr const char* kType = "x-scheme-handler/vkzupdatemanager=";

// Round `first` writes lists only from that place in the order onwards, so the list at `first`
// must win over all the later ones. With first = 2 there is none in config and cd1, and the answer
// must be "from cd2 %u".
TEST_F(XdgSessionTest, TheFirstListInXdgOrderWithADefaultForTheSchemeNamesTheHandler) {
    const std::vector<std::string> order = {"config",          "cd1", "cd2", "data/applications", "dd1/applications",
                                            "dd2/applications"};
    // Each list names a handler of its own, all installed in the last data folder.
    for (std::size_t first = 0; first < order.size(); ++first) {
        SCOPED_TRACE(order[first]);
        // Removes the root as well; writing the next files creates the folders again.
        fs::remove_all(root_.Path());
        for (std::size_t i = first; i < order.size(); ++i) {
            const std::string id = "h" + std::to_string(i) + ".desktop";
            List(order[i], kType + id);
            Handler("dd2/applications", id, "from " + order[i] + " %u");
        }
        EXPECT_EQ(Command(), "from " + order[first] + " %u");
    }
}

// The first readable list that has a default for the scheme decides alone. Its IDs are tried in
// turn until one is installed in an application folder, and if none is, there is no handler.
TEST_F(XdgSessionTest, OnlyADefaultInstalledInTheApplicationFoldersCounts) {
    struct Row {
        const char* name;
        std::function<void(const XdgSessionTest&)> files;
        std::optional<std::string> command;
    };
    const std::vector<Row> rows = {
        {"no list anywhere", [](const XdgSessionTest&) {}, std::nullopt},
        {"only an added association",
         [](const XdgSessionTest& t) {
             t.List("config", std::string(kType) + "a.desktop", "[Added Associations]");
             t.Handler("data/applications", "a.desktop", "a %u");
         },
         std::nullopt},
        {"the first ID missing, the second installed",
         [](const XdgSessionTest& t) {
             t.List("config", std::string(kType) + "gone.desktop;b.desktop;");
             t.Handler("dd1/applications", "b.desktop", "b %u");
         },
         "b %u"},
        {"a list whose IDs are all missing decides for the lists after it",
         [](const XdgSessionTest& t) {
             // If the search went on to cd1, the answer would be "b %u", since b.desktop is
             // installed.
             t.List("config", std::string(kType) + "gone.desktop");
             t.List("cd1", std::string(kType) + "b.desktop");
             t.Handler("dd1/applications", "b.desktop", "b %u");
         },
         std::nullopt},
        {"data home's file before a data folder's of the same ID",
         [](const XdgSessionTest& t) {
             // The list lies in the last data folder, yet its ID is looked up in all of them from
             // data home on: where a list was found does not matter for the handler.
             t.List("dd2/applications", std::string(kType) + "a.desktop");
             t.Handler("dd1/applications", "a.desktop", "dd1 %u");
             t.Handler("data/applications", "a.desktop", "home %u");
         },
         "home %u"},
        {"a list outside the syntax is passed over",
         [](const XdgSessionTest& t) {
             // Unlike a list whose IDs are all missing, one that does not parse decides nothing,
             // so cd1 is still asked.
             VkzTest::WriteFile(t.Where("config") / "mimeapps.list", "not a key file\n");
             t.List("cd1", std::string(kType) + "a.desktop");
             t.Handler("dd1/applications", "a.desktop", "a %u");
         },
         "a %u"},
        {"an ID that is a path is never followed",
         [](const XdgSessionTest& t) {
             // Joined to data/applications, this ID would lead to data/outside.desktop, just where
             // the handler is written. The file is there, so only refusing the ID gives no
             // command.
             t.List("config", std::string(kType) + "../outside.desktop");
             t.Handler("data", "outside.desktop", "outside %u");
         },
         std::nullopt},
        {"a handler without Exec",
         [](const XdgSessionTest& t) {
             t.List("config", std::string(kType) + "a.desktop");
             VkzTest::WriteFile(t.Where("data/applications") / "a.desktop", "[Desktop Entry]\nName=A\n");
         },
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root_.Path());
        row.files(*this);
        EXPECT_EQ(Command(), row.command);
    }
}

// These variables lie over the fixture's until the test ends. A relative XDG_CONFIG_HOME is
// treated as unset and gives .config below HOME. In a list only the relative entries drop out:
// "relative:" followed by the absolute cd leaves cd alone.
TEST_F(XdgSessionTest, UnsetOrRelativeVariablesTakeTheDefaultFolders) {
    VkzTest::ScopedEnv home("HOME", root_.Path().string());
    VkzTest::ScopedEnv relative("XDG_CONFIG_HOME", "config");
    VkzTest::ScopedEnv unset("XDG_DATA_DIRS", std::nullopt);
    VkzTest::ScopedEnv mixed("XDG_CONFIG_DIRS", "relative:" + (root_ / "cd").string());
    const XdgFolders folders = XdgFolders::FromEnvironment();
    EXPECT_EQ(folders.ConfigHome, root_ / ".config");
    EXPECT_EQ(folders.ConfigDirs, std::vector<fs::path>{root_ / "cd"});
    EXPECT_EQ(folders.DataDirs, (std::vector<fs::path>{"/usr/local/share", "/usr/share"}));
}

TEST_F(XdgSessionTest, TheAutostartEntryIsOneDesktopFileWrittenAndRemoved) {
    XdgSessionIntegration session;
    const fs::path file = root_ / "config" / "autostart" / "VKZUpdateManager.desktop";
    session.SetAutostartEntry("VKZUpdateManager", "/opt/a b/VKZ.UpdateManager", "--tray");
    // Quoted so the desktop runs this one path: ", `, $ and \ escaped, % doubled.
    session.SetAutostartEntry("VKZUpdateManager", "/opt/1% \"v`$\\/VKZ.UpdateManager", "--tray");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        files.push_back(entry.path());
    }
    EXPECT_EQ(files, std::vector<fs::path>{file});
    // Reads the entry back through the parser, so the checks see the values a reader of the file
    // would get.
    const auto entry = DesktopEntryFile::Parse(VkzTest::ReadFile(file));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Value("Desktop Entry", "Type"), "Application");
    EXPECT_EQ(entry->Value("Desktop Entry", "Exec"), "\"/opt/1%% \\\"v\\`\\$\\\\/VKZ.UpdateManager\" --tray");
    session.RemoveAutostartEntry("VKZUpdateManager");
    EXPECT_FALSE(fs::exists(file));
    // Removing an entry that is not there is no error, so callers need not check first.
    EXPECT_NO_THROW(session.RemoveAutostartEntry("VKZUpdateManager"));
    // A config home that is a file refuses the write.
    VkzTest::WriteFile(root_ / "config-file", "");
    VkzTest::ScopedEnv blocked("XDG_CONFIG_HOME", (root_ / "config-file").string());
    // The autostart folder would have to lie below a plain file. The session was made before the
    // variable changed, so this also shows that the variable is read at each call and not kept
    // from construction.
    EXPECT_THROW(session.SetAutostartEntry("VKZUpdateManager", "/opt/VKZ.UpdateManager", "--tray"), std::system_error);
}

} // namespace
