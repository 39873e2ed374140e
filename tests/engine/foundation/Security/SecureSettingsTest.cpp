/*
 * Checks how SecureSettings turns a user and a key into a folder and marker path, and when it
 * reports a grant. Owner and permission facts come from a fake query, so the grant tests do not
 * depend on who runs them. That query is shared state which a test must clear after use, and grant
 * answers are cached by user and key, so a grant test needs pairs that were not asked about
 * before. The remaining tests cover the name, path, link and key helpers directly.
 */
#include "Lumapak/Core/Security/SecureSettings.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "SecureSettingsCases.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

using namespace Lumapak::Core;
using Lumapak::Core::Security::SecureSettings;
namespace fs = std::filesystem;
namespace Platform = Lumapak::Platform;
using K = SecureSettings::K;

using namespace SecureSettingsCases;

TEST(SecureSettings, OwnershipComesFromThePlatformQuery) {
    ProgramFiles pf;
    struct Case {
        std::string name;
        std::string faked; // the entry the fake describes differently: "root", "folder" or "marker"
        std::optional<Platform::FileProtection> protection;
        bool granted;
    };
    // The protection fields are, in order, whether the entry is a link, its owner's id and whether
    // others may write to it. Each refused row with a protection has one bad field. A nullopt
    // means a failed query when an entry is named, and is not used when none is.
    const Case cases[] = {
        {"all of root", "", std::nullopt, true},
        {"marker of another owner", "marker", Platform::FileProtection{false, OtherUser, false}, false},
        {"folder writable by others", "folder", Platform::FileProtection{false, 0, true}, false},
        {"root seen as a link", "root", Platform::FileProtection{true, 0, false}, false},
        {"root unreadable", "root", std::nullopt, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new name for each case, "fake1", "fake2" and so on: with a repeated one, the cached
        // answer of an earlier case would come back and the fake would not be asked.
        const std::string user = "fake" + std::to_string(++n);
        pf.Grant(user, Key);
        const std::map<std::string, fs::path> entries = {
            {"root", pf.Root()}, {"folder", pf.Folder(user)}, {"marker", pf.Marker(user, Key)}};
        // Records the paths in the order they are queried, for the check after the call.
        std::vector<fs::path> asked;
        Platform::SetFakeFileProtectionQuery(
            [&](const fs::path& path, std::error_code& error) -> std::optional<Platform::FileProtection> {
                asked.push_back(path);
                error.clear();
                // Only the named entry gets the case's description. The others are reported as a
                // plain entry of user 0 that others cannot write to, so the outcome hangs on one
                // entry.
                if (!c.faked.empty() && path == entries.at(c.faked)) {
                    if (!c.protection) {
                        // An empty result comes with an error code here, as from a query that was
                        // denied. The grant must then be refused and not assumed.
                        error = std::make_error_code(std::errc::permission_denied);
                    }
                    return c.protection;
                }
                return Platform::FileProtection{false, 0, false};
            });
        EXPECT_EQ(SecureSettings::GetForUser(user, Key), c.granted) << c.name;
        // The fake holds references to this pass's locals, such as the path map and the recorded
        // list. It must be removed before they go out of scope, or a later query would use
        // dangling references.
        Platform::SetFakeFileProtectionQuery({});
        if (c.granted) {
            // A grant needs all three entries checked, from the outermost inwards and once each.
            // Refused cases are left out because their check may end at the first bad entry.
            EXPECT_EQ(asked, (std::vector<fs::path>{pf.Root(), pf.Folder(user), pf.Marker(user, Key)})) << c.name;
        }
    }
}

TEST(SecureSettings, AnswersStayCachedUntilTheProcessEnds) {
    ProgramFiles pf;
    // Every entry as an administrator leaves it: the real owner is whoever ran the test.
    Platform::SetFakeFileProtectionQuery([](const fs::path&, std::error_code& error) {
        error.clear();
        return std::optional<Platform::FileProtection>(Platform::FileProtection{false, 0, false});
    });
    pf.Grant("alice", Key);
    EXPECT_TRUE(SecureSettings::GetForUser("alice", Key));
    // With the marker gone, only a remembered answer can still be true, so the next call proves
    // that the disk is not read again.
    fs::remove(pf.Marker("alice", Key));
    EXPECT_TRUE(SecureSettings::GetForUser("alice", Key));

    // A missing user folder is an answer too.
    EXPECT_FALSE(SecureSettings::GetForUser("bob", Key));
    // The grant now exists on disk, but the earlier false answer was stored and still wins. A new
    // grant does not reach a process that has already asked.
    pf.Grant("bob", Key);
    EXPECT_FALSE(SecureSettings::GetForUser("bob", Key));

    // The cache is per user and key.
    pf.Grant("alice", "AllowCustomManagerPaths");
    // Alice's earlier answer was for another key, so this pair is looked up afresh and its new
    // marker is found. The next key has no marker in the same folder and gives false.
    EXPECT_TRUE(SecureSettings::GetForUser("alice", "AllowCustomManagerPaths"));
    EXPECT_FALSE(SecureSettings::GetForUser("alice", "ForceUserGSudo"));
    Platform::SetFakeFileProtectionQuery({});
}

TEST(SecureSettings, UnsafeNamesAreRefusedBeforeAnyPathIsBuilt) {
    ProgramFiles pf;
    struct Case {
        std::string user;
        std::string key;
        std::string folder; // the resolved user folder's name, "" when refused
        std::string marker;
    };
    // Refusal and clean-up are different outcomes. "..\..\x" loses its backslashes and becomes the
    // plain name "....x", whereas ".." has nothing to drop and is refused. "/.." shrinks to "..",
    // which is replaced by "_". "CON" is a reserved device name on Windows and gets a leading
    // underscore.
    const Case cases[] = {
        {"alice", "AllowCLIArguments", "alice", "AllowCLIArguments"},
        {"..", "AllowCLIArguments", "", ""},
        {". .", "AllowCLIArguments", "", ""},
        {"alice", "...", "", ""},
        {"alice", " \t", "", ""},
        {"", "AllowCLIArguments", "", ""},
        {"alice", "", "", ""},
        // Separators are dropped, so the names stay inside their folders.
        {"../alice", "AllowCLIArguments", "..alice", "AllowCLIArguments"},
        {"alice", "..\\..\\x", "alice", "....x"},
        {"a/b", "k", "ab", "k"},
        // What is left of a name of separators and dots is no way up.
        {"/..", "k", "_", "k"},
        {"CON", "k", "_CON", "k"},
    };
    for (const auto& c : cases) {
        fs::path folder;
        fs::path marker;
        // None of the user folders is created in this test, so a name resolves whether or not its
        // folder exists.
        const bool resolved = SecureSettings::TryResolveSecureSettingPath(c.user, c.key, folder, marker);
        EXPECT_EQ(resolved, !c.folder.empty()) << c.user << " | " << c.key;
        if (resolved) {
            EXPECT_EQ(folder, pf.Root() / c.folder) << c.user;
            EXPECT_EQ(marker, pf.Root() / c.folder / c.marker) << c.key;
        }
    }
}

TEST(SecureSettings, PathCheckHelpers) {
    // A trailing slash on the parent and a difference in case are both ignored. A grandchild is
    // not a direct child, and "/opt/ab" shows that sharing leading text with "/opt/a" is not
    // enough.
    EXPECT_TRUE(SecureSettings::IsDirectChildOf("/opt/a/b", "/opt/a"));
    EXPECT_TRUE(SecureSettings::IsDirectChildOf("/opt/a/b", "/opt/a/"));
    EXPECT_TRUE(SecureSettings::IsDirectChildOf("/opt/A/b", "/opt/a"));
    EXPECT_FALSE(SecureSettings::IsDirectChildOf("/opt/a/b/c", "/opt/a"));
    EXPECT_FALSE(SecureSettings::IsDirectChildOf("/opt/ab", "/opt/a"));

    EXPECT_TRUE(SecureSettings::IsSafePathComponent("alice"));
    // This helper only judges a name and repairs nothing: "a/b" is rejected here, while path
    // resolution drops the slash and goes on with "ab".
    for (const char* name : {"", " ", ".", "..", "a/b", "a\\b"}) {
        EXPECT_FALSE(SecureSettings::IsSafePathComponent(name)) << name;
    }
}

TEST(SecureSettings, IsLinkTellsLinksWhereverTheyLead) {
    VKZ_SKIP_UNDER_WINE("it cannot make symbolic links");
    VkzTest::TempDir dir;
    VkzTest::WriteFile(dir / "file", "");
    fs::create_symlink(dir / "file", dir / "link");
    // The target is never created. The link must still be recognised, so the check has to look at
    // the entry itself and not at what it leads to.
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_FALSE(SecureSettings::IsLink(dir / "file"));
    // A path with nothing there is simply not a link; the call answers false and does not throw.
    EXPECT_FALSE(SecureSettings::IsLink(dir / "missing"));
    EXPECT_TRUE(SecureSettings::IsLink(dir / "link"));
    EXPECT_TRUE(SecureSettings::IsLink(dir / "dangling"));
}

TEST(SecureSettings, ResolveKeyNamesTheMarkerFiles) {
    // The marker's file name is not always the enumerator's name: AllowPrePostOpCommand maps to
    // "AllowPrePostInstallCommands". Changing a string here would mean that markers already on
    // disk are no longer found.
    const std::pair<K, std::string> names[] = {
        {K::AllowCLIArguments, "AllowCLIArguments"},
        {K::AllowImportingCLIArguments, "AllowImportingCLIArguments"},
        {K::AllowPrePostOpCommand, "AllowPrePostInstallCommands"},
        {K::AllowImportPrePostOpCommands, "AllowImportingPrePostInstallCommands"},
        {K::ForceUserGSudo, "ForceUserGSudo"},
        {K::AllowCustomManagerPaths, "AllowCustomManagerPaths"},
        {K::AllowLowerTrustWinGetActivation, "AllowLowerTrustWinGetActivation"},
    };
    for (const auto& [key, name] : names) {
        EXPECT_EQ(SecureSettings::ResolveKey(key), name);
    }
    // Caught by hand because the message is checked too. An exception of another type is not
    // caught here and fails the test.
    try {
        SecureSettings::ResolveKey(K::Unset);
        ADD_FAILURE() << "Unset resolved";
    } catch (const InvalidDataError& e) {
        EXPECT_STREQ(e.what(), "SecureSettings key was unset!");
    }
    try {
        // The cast makes a key that the map does not hold. It gets a different error type from
        // Unset, with the number in its text.
        SecureSettings::ResolveKey(static_cast<K>(8));
        ADD_FAILURE() << "8 resolved";
    } catch (const KeyNotFoundError& e) {
        EXPECT_STREQ(e.what(), "The SecureSettings key 8 was not found on the ResolveKey map");
    }
}
