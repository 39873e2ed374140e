#include "Lumapak/PackageEngine/Packages/InstallationIdentity.h"
#include "Lumapak/Platform/Environment.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using namespace ModelTest;
using Lumapak::PackageEngine::Packages::InstallationContext;
using Lumapak::PackageEngine::Packages::InstallationIdentity;

struct KeyCase {
    const char* label;
    std::string managerId, source, packageId;
    std::string scope, principal, interpreter, project, manifest, architecture;
    std::string canonical;
    std::string key;
};

// Expected canonical texts and keys were computed independently with python3:
//   canon = "".join(f"{len(p.encode('utf-16-le'))//2}:{p}" for p in parts)
//   key = "vkz1-" + hashlib.sha256(canon.encode("utf-8")).hexdigest().upper()
// Stored files are named by these keys; a change here breaks them.
const KeyCase kKeyCases[] = {
    {"all empty", "", "", "", "", "", "", "", "", "",
     "0:0:0:0:0:0:0:0:0:", "vkz1-0996440421CCACA0739C91AD01532245F3265C4738A8E309EFAE62C882C00533"},
    {"ascii", "winget", "https://cdn.winget.microsoft.com/cache", "microsoft.visualstudiocode", "user",
     "user:WS01\\alice", "", "", "", "",
     "6:winget38:https://cdn.winget.microsoft.com/cache26:microsoft.visualstudiocode4:user15:user:WS01\\alice0:0:0:0:",
     "vkz1-6B98D8C4B6350A5E07C465E2A9DCD37DB5B532AD89887E1F06B5CFE53FB1A013"},
    {"interpreter and architecture", "pip", "https://pypi.org/simple", "requests", "machine", "user:WS01\\bob",
     "C:\\PYTHON312\\PYTHON.EXE", "", "", "x64",
     "3:pip23:https://pypi.org/simple8:requests7:machine13:user:WS01\\bob23:C:\\PYTHON312\\PYTHON.EXE0:0:3:x64",
     "vkz1-94E55786237576E15F58839DD2C39D9237A9BCE405344F35CAB4626D4F169B4D"},
    {"latin letters beyond ascii", "scoop", "https://github.com/ScoopInstaller/Main", "müller.äpfel-straße", "",
     "user:WS01\\jörg", "", "", "", "",
     "5:scoop38:https://github.com/ScoopInstaller/Main19:müller.äpfel-straße0:14:user:WS01\\jörg0:0:0:0:",
     "vkz1-F029CD3B78B8967541F1BB6AC20963462001A13C2B32C0D1CC9F625E199E8922"},
    {"astral plane counts two units", "npm", "https://registry.npmjs.org", "𝔘nicode😀-pkg", "user", "user:WS01\\王", "",
     "D:\\PROJEKTE\\WEB", "", "",
     "3:npm26:https://registry.npmjs.org14:𝔘nicode😀-pkg4:user11:user:WS01\\王0:15:D:\\PROJEKTE\\WEB0:0:",
     "vkz1-031C39703A55527EAB600BF2629C82C1FC29D28713BF0E2A99E948E2134395D2"},
    {"manifest", "dotnet-tool", "https://api.nuget.org/v3/index.json", "dotnetsay", "", "machine:WS01", "", "",
     "C:\\REPO\\.CONFIG\\DOTNET-TOOLS.JSON", "arm64",
     "11:dotnet-tool35:https://api.nuget.org/v3/index.json9:dotnetsay0:12:machine:WS010:0:33:C:\\REPO\\.CONFIG\\DOTNET-"
     "TOOLS.JSON5:arm64",
     "vkz1-E949D924AA40175397F857BCCA83CD05E85FE7B6B0C7B6067A7B3AB3D3FB1BB7"},
};

TEST(InstallationIdentityTest, CanonicalValueAndStorageKeyMatchIndependentComputation) {
    for (const auto& c : kKeyCases) {
        SCOPED_TRACE(c.label);
        const InstallationIdentity identity(
            c.managerId, c.source, c.packageId,
            InstallationContext(c.scope, c.principal, c.interpreter, c.project, c.manifest, c.architecture));
        EXPECT_EQ(identity.CanonicalValue(), c.canonical);
        EXPECT_EQ(identity.StorageKey(), c.key);
        EXPECT_EQ(identity.StorageKey().size(), 69u);
    }
}

TEST(InstallationIdentityTest, NullContextFieldsWriteLikeEmptyOnes) {
    const InstallationIdentity withNulls("m", "", "p", InstallationContext());
    const InstallationIdentity withEmpties("m", "", "p", InstallationContext("", "", "", "", "", ""));
    EXPECT_EQ(withNulls.CanonicalValue(), "1:m0:1:p0:0:0:0:0:0:");
    EXPECT_EQ(withNulls.StorageKey(), withEmpties.StorageKey());
    // They are still different identities: null equals only null.
    EXPECT_NE(withNulls, withEmpties);
}

class IdentityCreateTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeManager> manager = std::make_shared<FakeManager>("Winget", "winget");
    FakeSource source{*manager, "winget", "https://cdn.winget.microsoft.com/cache"};

    static std::string UserPrincipal() {
        return "user:" + Lumapak::Platform::UserDomainName() + "\\" + Lumapak::Platform::UserName();
    }
    static std::string MachinePrincipal() { return "machine:" + Lumapak::Platform::ComputerName(); }
};

TEST_F(IdentityCreateTest, PrincipalFollowsScopeAndManager) {
    struct Case {
        const char* managerId;
        std::optional<std::string> scope;
        bool machine;
    };
    const Case cases[] = {
        {"winget", "machine", true}, {"winget", "AllUsers", true},      {"winget", "Machine", false},
        {"winget", "user", false},   {"winget", std::nullopt, false},   {"npm", "machine", false},
        {"pip", "AllUsers", false},  {"dotnet-tool", "machine", false}, {"scoop", "machine", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.managerId) + " / " + c.scope.value_or("<none>"));
        manager->MutableProperties().Id = c.managerId;
        const auto identity = InstallationIdentity::Create(*manager, source, "Pkg", c.scope, std::nullopt);
        EXPECT_EQ(identity.Context().Principal(), c.machine ? MachinePrincipal() : UserPrincipal());
        // Principals given in place of this process's are the ones named.
        const InstallationIdentity::Principals given{"user:CORP\\dave", "machine:BUILD7"};
        const auto named = InstallationIdentity::Create(*manager, source, "Pkg", c.scope, std::nullopt, given);
        EXPECT_EQ(named.Context().Principal(), c.machine ? given.Machine : given.User);
        // No scope given: the context's (here the default context's empty one).
        EXPECT_EQ(identity.Context().Scope(), c.scope.value_or(""));
        EXPECT_EQ(identity.ManagerId(), c.managerId);
    }
}

TEST_F(IdentityCreateTest, ContextIsCompletedAndCanonicalised) {
    manager->SetContext(
        InstallationContext("user", "user:CORP\\carol", "c:/tools/env/python.exe", "C:\\Work\\Proj\\", "", "x86"));
    const auto plain = InstallationIdentity::Create(*manager, source, "Pkg", std::nullopt, std::nullopt);
    EXPECT_EQ(plain.Context(), InstallationContext("user", "user:CORP\\carol", "C:\\TOOLS\\ENV\\PYTHON.EXE",
                                                   "C:\\WORK\\PROJ", "", "x86"));

    // Given scope and architecture take the place of the context's.
    const auto overridden = InstallationIdentity::Create(*manager, source, "Pkg", "machine", "arm64");
    EXPECT_EQ(overridden.Context().Scope(), "machine");
    EXPECT_EQ(overridden.Context().Architecture(), "arm64");
    // A principal the manager reports is kept, even for a machine scope.
    EXPECT_EQ(overridden.Context().Principal(), "user:CORP\\carol");
    EXPECT_NE(plain, overridden);
}

TEST_F(IdentityCreateTest, PackageIdIsCaseInsensitiveAndSourceNameDoesNotCount) {
    FakeSource sameUrl(*manager, "other-name", "https://cdn.winget.microsoft.com/cache/");
    const auto a = InstallationIdentity::Create(*manager, source, "Microsoft.VisualStudioCode", "user", std::nullopt);
    const auto b = InstallationIdentity::Create(*manager, sameUrl, "MICROSOFT.visualstudiocode", "user", std::nullopt);
    EXPECT_EQ(a.PackageId(), "microsoft.visualstudiocode");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.StorageKey(), b.StorageKey());
    EXPECT_EQ(std::hash<InstallationIdentity>{}(a), std::hash<InstallationIdentity>{}(b));

    const auto nonAscii = InstallationIdentity::Create(*manager, source, "ÄPFEL.Ölmühle", "user", std::nullopt);
    EXPECT_EQ(nonAscii.PackageId(), "äpfel.ölmühle");
}

TEST_F(IdentityCreateTest, DifferentTargetsGiveDifferentIdentities) {
    const auto user = InstallationIdentity::Create(*manager, source, "Pkg", "user", std::nullopt);
    const auto machine = InstallationIdentity::Create(*manager, source, "Pkg", "machine", std::nullopt);
    manager->SetContext(InstallationContext("", "", "C:\\Env1\\python.exe", "", "", ""));
    const auto env1 = InstallationIdentity::Create(*manager, source, "Pkg", "user", std::nullopt);
    manager->SetContext(InstallationContext("", "", "C:\\Env2\\python.exe", "", "", ""));
    const auto env2 = InstallationIdentity::Create(*manager, source, "Pkg", "user", std::nullopt);
    const std::unordered_set<std::string> keys{user.StorageKey(), machine.StorageKey(), env1.StorageKey(),
                                               env2.StorageKey()};
    EXPECT_EQ(keys.size(), 4u);
}

TEST(InstallationIdentityTest, SourceUrlKeepsSchemeHostPortAndPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com/feed/", "https://example.com/feed"},
        {"https://example.com/feed", "https://example.com/feed"},
        {"https://example.com/feed///", "https://example.com/feed"},
        {"https://user:secret@Example.COM/feed/?token=abc#top", "https://example.com/feed"},
        {"https://example.com:443/feed", "https://example.com/feed"},
        {"http://example.com:80/feed", "http://example.com/feed"},
        {"http://example.com:8080/a/b/", "http://example.com:8080/a/b"},
        {"https://example.com", "https://example.com"},
        {"https://example.com/", "https://example.com"},
        {"https://example.com/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com/a b", "https://example.com/a%20b"},
        // Escapes in upper-case hexadecimal, whether the URL was written escaped or not, so one
        // feed written both ways is one source.
        {"https://example.com/feeds/m\xC3\xBCller", "https://example.com/feeds/m%C3%BCller"},
        {"https://example.com/feeds/m%c3%bcller", "https://example.com/feeds/m%C3%BCller"},
        {"https://example.com/feeds/m%C3%BCller", "https://example.com/feeds/m%C3%BCller"},
        {"file:///C:/feeds/local/", "file:///C:/feeds/local"},
        // Host names fold beyond ASCII too.
        {"https://BÜCHER.example/feed", "https://bücher.example/feed"},
        {"https://bÜcher.example/feed", "https://bücher.example/feed"},
        // Windows file URLs get the same escaping and normalising as any other source, so a
        // local feed written escaped or not, or with backslashes, is one source.
        {"file:///C:/My Feeds/jörg/", "file:///C:/My%20Feeds/j%C3%B6rg"},
        {"file:///C:/My%20Feeds/j%c3%b6rg", "file:///C:/My%20Feeds/j%C3%B6rg"},
        {"FILE:///C:/feeds/local", "file:///C:/feeds/local"},
        {"file:///C:\\feeds\\local\\", "file:///C:/feeds/local"},
        {"file:///C:/feeds/old/../local/./", "file:///C:/feeds/local"},
        {"file:///C:/feeds/local?x=1#top", "file:///C:/feeds/local"},
        {"file://FileServer/Share/Feed/", "file://fileserver/Share/Feed"},
        {"file:///home/user/My Feed/", "file:///home/user/My%20Feed"},
        // A text the parser refuses still never carries user information into the identity,
        // even a password with characters that would end the authority early.
        {"https://user:secret@host:abc/feed/", "https://host:abc/feed"},
        // An "@" in the query ends nothing: the user information is the authority's.
        {"https://user:secret@host:abc/feed?by=a@b", "https://host:abc/feed"},
        {"https://user:pa#ss@host:abc/feed", "https://host:abc/feed"},
        {"https://user:p@ss word@exa mple.com/feed?q", "https://exa mple.com/feed"},
    };
    for (const auto& [url, expected] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(InstallationIdentity::ReduceSourceUrl(url), expected);
    }
}

TEST(InstallationIdentityTest, TextFormListsFieldsKeyAndCanonicalValue) {
    const InstallationIdentity identity("m", "https://s", "p",
                                        InstallationContext("user", "u", "", "", "", std::nullopt));
    EXPECT_EQ(
        identity.ToString(),
        "InstallationIdentity { ManagerId = m, Source = https://s, PackageId = p, Context = InstallationContext { "
        "Scope = user, Principal = u, InterpreterPath = , ProjectPath = , ManifestPath = , Architecture =  }, "
        "StorageKey = " +
            identity.StorageKey() + ", CanonicalValue = 1:m9:https://s1:p4:user1:u0:0:0:0: }");
}

} // namespace
