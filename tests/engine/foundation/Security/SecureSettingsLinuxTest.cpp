// The secure settings' grants judged by Linux owners and permission bits (the tests run as root).
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "SecureSettingsCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <unistd.h>

using namespace Lumapak::Core;
using Lumapak::Core::Security::SecureSettings;
namespace fs = std::filesystem;
namespace Platform = Lumapak::Platform;
using K = SecureSettings::K;

using namespace SecureSettingsCases;

namespace {

// lchown changes a link itself and not what it points to. The group is set to 0 as well, so the
// user id is the only foreign part. A failed ASSERT leaves just this helper; the calling test
// carries on with the failure recorded.
void Chown(const fs::path& path, unsigned uid) { ASSERT_EQ(::lchown(path.c_str(), uid, 0), 0) << path; }
// Replaces the whole mode and does not add to it, so a case has to list every bit it wants to
// keep. Errors are thrown.
void Chmod(const fs::path& path, fs::perms perms) { fs::permissions(path, perms); }

} // namespace

TEST(SecureSettingsLinux, GrantNeedsAMarkerOnlyAnAdministratorCouldHavePlaced) {
    // Handing an entry to another user needs root, and the entries a case leaves alone must belong
    // to user 0 for the "granted" row to hold.
    ASSERT_EQ(::geteuid(), 0u) << "ownership cases need root";
    using Setup = std::function<void(const ProgramFiles&, const std::string& user)>;
    struct Case {
        std::string name;
        Setup setup;
        bool granted;
    };
    const auto grant = [](const ProgramFiles& pf, const std::string& user) { pf.Grant(user, Key); };
    // Builds a setup that first makes a valid grant and then spoils one thing, so a refusal can be
    // put down to that one change. Both functions are captured by value because the returned setup
    // is called long after this call has ended.
    const auto then = [grant](std::function<void(const ProgramFiles&, const std::string&)> change) -> Setup {
        return [grant, change](const ProgramFiles& pf, const std::string& user) {
            grant(pf, user);
            change(pf, user);
        };
    };
    const std::vector<Case> cases = {
        {"granted", grant, true},
        {"no marker", [](const ProgramFiles& pf, const std::string& user) { fs::create_directories(pf.Folder(user)); },
         false},
        {"no user folder", [](const ProgramFiles&, const std::string&) {}, false},
        {"marker of another owner", then([](auto& pf, auto& user) { Chown(pf.Marker(user, Key), OtherUser); }), false},
        {"user folder of another owner", then([](auto& pf, auto& user) { Chown(pf.Folder(user), OtherUser); }), false},
        {"root of another owner", then([](auto& pf, auto&) { Chown(pf.Root(), OtherUser); }), false},
        {"user folder writable by all", then([](auto& pf, auto& user) { Chmod(pf.Folder(user), fs::perms::all); }),
         false},
        {"user folder writable by its group", then([](auto& pf, auto& user) {
             // Mode 0775: others may read and enter but not write, which leaves the group's write
             // bit as the only reason to refuse.
             Chmod(pf.Folder(user),
                   fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read | fs::perms::others_exec);
         }),
         false},
        {"marker writable by others", then([](auto& pf, auto& user) {
             // Mode 0602: the owner's bits are the usual ones, and only the write bit for others
             // is out of place.
             Chmod(pf.Marker(user, Key), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
         }),
         false},
        {"root writable by others",
         then([](auto& pf, auto&) { Chmod(pf.Root(), fs::perms::owner_all | fs::perms::others_all); }), false},
        {"marker read-only for its owner",
         then([](auto& pf, auto& user) { Chmod(pf.Marker(user, Key), fs::perms::owner_read); }), true},
        {"marker is a folder, not a file",
         [](const ProgramFiles& pf, const std::string& user) { fs::create_directories(pf.Marker(user, Key)); }, false},
        {"marker is a link to a protected file", then([](auto& pf, auto& user) {
             // The link's target is an ordinary file made by root, so its owner gives no reason to
             // refuse; the link itself does. The marker has to be removed first, since a symlink
             // cannot be created over an existing name.
             VkzTest::WriteFile(pf.Outside(), "");
             fs::remove(pf.Marker(user, Key));
             fs::create_symlink(pf.Outside(), pf.Marker(user, Key));
         }),
         false},
        {"user folder is a link to a granted folder",
         [](const ProgramFiles& pf, const std::string& user) {
             // Grant is not used here: it would create the user folder, and the link needs that
             // name to be free. The linked folder does hold a marker, so following the link would
             // wrongly find a grant.
             fs::create_directories(pf.Outside());
             VkzTest::WriteFile(pf.Outside() / Key, "");
             fs::create_directory_symlink(pf.Outside(), pf.Folder(user));
         },
         false},
        {"root is a link",
         [](const ProgramFiles& pf, const std::string& user) {
             fs::create_directories(pf.Outside() / user);
             VkzTest::WriteFile(pf.Outside() / user / Key, "");
             // This remove deletes a directory only when it is empty, which the root still is
             // because nothing was granted in it. The link can then take its name.
             fs::remove(pf.Root());
             fs::create_directory_symlink(pf.Outside(), pf.Root());
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new folder tree for every case, since some setups change the owner, mode or type of
        // the root and would spoil the cases after them.
        ProgramFiles pf;
        const std::string user = "user" + std::to_string(++n); // answers are cached per user and key
        c.setup(pf, user);
        EXPECT_EQ(SecureSettings::GetForUser(user, Key), c.granted) << c.name;
    }
}

// Refused names are never granted, even when a folder of that name exists (Windows has no folder
// named "...").
TEST(SecureSettingsLinux, ARefusedNameIsNeverGrantedEvenWhenItsFolderExists) {
    ProgramFiles pf;
    fs::create_directories(pf.Root() / "...");
    // The test makes the folder and marker itself, in the places a grant for "..." would use. The
    // name is then the only thing left that can cause the refusal.
    VkzTest::WriteFile(pf.Root() / "..." / Key, "");
    EXPECT_FALSE(SecureSettings::GetForUser("...", Key));
}
