// When an elevated process may activate the WinGet COM server through a registration of lower
// trust: never without the administrator's grant, and with it only for a server in App Installer's
// package folder that only administrators can change and that carries App Installer's signature.

#include "Lumapak/PackageEngine/WinGet/WinGetComLowerTrustPolicy.h"
#include "Lumapak/PackageEngine/WinGet/WinGetComActivator.h"

#include "AuthenticodeTestKit.h"
#include "FakePackageDeployment.h"
#include "SecureSettingsGrants.h"
#include "TestSupport.h"
#include "TrustedFoldersAbove.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Platform/KnownFolders.h"
#include "Lumapak/Platform/ProcessToken.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;
namespace Platform = Lumapak::Platform;
namespace D = Lumapak::Platform::Deployment;
using namespace Lumapak::PackageEngine::WinGet;
using Lumapak::Core::Security::SecureSettings;
using V = LowerTrustVerdict;
using namespace VkzTest::Authenticode;

// A package full name: name, version, architecture, resource part and publisher id joined by
// underscores. The resource part is empty here, hence the double underscore. The fixture's
// look-alikes keep name and version and change the later parts.
constexpr const char* PackageFolder = "Microsoft.DesktopAppInstaller_1.22.10582.0_x64__8wekyb3d8bbwe";

// The two defaulted arguments describe failing lookups: queryError makes the token query fail with
// that code, and roleCheckFails does the same for the administrator role check.
Platform::FakeTokenFacts Token(bool administrator, std::int32_t elevationType,
                               std::optional<std::uint32_t> queryError = std::nullopt, bool roleCheckFails = false) {
    Platform::FakeTokenFacts facts;
    facts.Administrator = administrator;
    facts.ElevationType = elevationType;
    facts.QueryError = queryError;
    facts.RoleCheckFails = roleCheckFails;
    return facts;
}

// Keeps faked token facts in force for one scope, also when an ASSERT leaves the test early. The
// destructor clears the override instead of restoring an earlier one, so these scopes must not be
// nested.
class ScopedTokenFacts {
public:
    explicit ScopedTokenFacts(const Platform::FakeTokenFacts& facts) { Platform::SetFakeTokenFacts(facts); }
    ~ScopedTokenFacts() { Platform::SetFakeTokenFacts(std::nullopt); }
    // A copy's destructor would clear the override while the original still relies on it.
    ScopedTokenFacts(const ScopedTokenFacts&) = delete;
    ScopedTokenFacts& operator=(const ScopedTokenFacts&) = delete;
};

const Platform::FakeTokenFacts Elevated = Token(true, Platform::TokenElevationTypeFull);
const Platform::FakeTokenFacts Unelevated = Token(false, Platform::TokenElevationTypeDefault);

// One sign is enough: the administrator role, a full token, or a failure to find out. A failed
// lookup counts as elevated, so an unknown state gets the stricter treatment.
TEST(WinGetComLowerTrustPolicy, CountsTheProcessElevatedByRoleTokenOrFailure) {
    struct Case {
        const char* name;
        Platform::FakeTokenFacts facts;
        bool elevated;
    };
    // The last two rows carry the facts of a standard user and differ from the first row only in
    // the failing lookup, so the failure alone turns the answer to true.
    const Case cases[] = {
        {"standard user", Token(false, Platform::TokenElevationTypeDefault), false},
        {"administrator with a limited token", Token(false, Platform::TokenElevationTypeLimited), false},
        {"elevated administrator", Token(true, Platform::TokenElevationTypeFull), true},
        {"administrator without UAC", Token(true, Platform::TokenElevationTypeDefault), true},
        {"fully elevated token outside the role", Token(false, Platform::TokenElevationTypeFull), true},
        {"token query fails", Token(false, Platform::TokenElevationTypeDefault, 5u), true},
        {"role check fails", Token(false, Platform::TokenElevationTypeDefault, std::nullopt, true), true},
    };
    for (const auto& c : cases) {
        const ScopedTokenFacts token(c.facts);
        EXPECT_EQ(WinGetComLowerTrustPolicy::IsElevated(), c.elevated) << c.name;
    }
}

TEST(WinGetComLowerTrustPolicy, WithoutTheAdministratorsGrantAnElevatedProcessIsRefused) {
    const VkzTest::SecureSettingsGrants grants;
    EXPECT_FALSE(WinGetComLowerTrustPolicy::IsGranted());
    // The path names no usable server. Had the policy gone on to examine it, the elevated verdict
    // would not be NotGranted, so the grant is seen to be decided first.
    const auto server = VkzTest::FakeDeploymentServer::FromJson(R"({"server": "/nowhere/server.exe"})");
    const WindowsPackageManagerStandardFactory lowerTrust(ClsidContext::Prod, true, server);
    {
        // The block ends the elevated facts before the unelevated ones are installed below.
        const ScopedTokenFacts token(Elevated);
        EXPECT_EQ(WinGetComLowerTrustPolicy::Decide(lowerTrust).Verdict, V::NotGranted);
    }
    const ScopedTokenFacts token(Unelevated);
    EXPECT_EQ(WinGetComLowerTrustPolicy::Decide(lowerTrust).Verdict, V::NotElevated);
}

TEST(WinGetComLowerTrustPolicy, TheAdministratorsGrantIsTheSecureSetting) {
    const VkzTest::SecureSettingsGrants grants;
    // The same setting name is used by the activation test further down, where an elevated process
    // needs it before the server is examined at all.
    grants.Grant(SecureSettings::K::AllowLowerTrustWinGetActivation);
    EXPECT_TRUE(WinGetComLowerTrustPolicy::IsGranted());
}

// A Program Files folder with App Installer's package and look-alikes, signed by a test root.
class LowerTrustServers : public ::testing::Test {
protected:
    void SetUp() override {
        VKZ_SKIP_UNDER_WINE("wine makes no symbolic links");
        if (!SigningToolsAvailable()) {
            // Skipping leaves SetUp at once, but GoogleTest still calls TearDown, which therefore
            // has to cope with a fixture that was only partly filled.
            GTEST_SKIP() << "openssl and osslsigncode are needed to sign test images";
        }
        // Points the Program Files lookup at the temporary tree, so that apps_ takes the place of
        // the real packages folder for the policy's location check.
        Platform::SetKnownFolderOverride(Platform::KnownFolder::ProgramFiles, programFiles_);
        root_.emplace(dir_ / "pki", "Test Root", "ec");
        // The images are signed under a root made for this test, so the requirements have to name
        // it; with the default requirements the same good image is refused, as the decision test
        // shows.
        requirements_.Trust.TrustedCaFile = root_->Certificate();
        requirements_.Trust.CheckRevocation = false;
        const Signer publisher =
            root_->IssueSigner("publisher", "/O=Microsoft Corporation/CN=Microsoft Corporation", CurrentValidity());
        // Issued by the same root as the publisher and just as current, differing in its subject.
        // Its refusal shows that a valid chain is not enough and that the signer's identity
        // counts.
        const Signer stranger = root_->IssueSigner("stranger", "/CN=Someone Else", CurrentValidity());

        const fs::path package = apps_ / PackageFolder;
        fs::create_directories(package / "sub");
        fs::create_directories(dir_ / "Elsewhere");
        const fs::path good = SignedImage(dir_ / "pki", "server", publisher);
        // The local good is the signed image in the pki folder, while the member good_ is set
        // inside the call to the placed copy. The Place calls below reuse that image, so those
        // copies differ in location or permissions and not in signature.
        Place(good, good_ = package / "WindowsPackageManagerServer.exe");
        Place(good, deeper_ = package / "sub" / "server.exe");
        Place(good, outside_ = dir_ / "Elsewhere" / "server.exe");
        // Lies directly in WindowsApps without a package folder around it, so being somewhere
        // below the packages folder must not be enough.
        Place(good, looseInApps_ = apps_ / "server.exe");
        Place(good, resourcePackage_ =
                        apps_ / "Microsoft.DesktopAppInstaller_1.22.10582.0_neutral_split.scale-100_8wekyb3d8bbwe" /
                        "server.exe");
        Place(good,
              otherPublisher_ = apps_ / "Microsoft.DesktopAppInstaller_1.22.10582.0_x64__0123456789abc" / "server.exe");
        Place(good, writable_ = package / "writable.exe");
        // The permission is added after copying and leaves the content alone, so the signature
        // still holds and only the write check can refuse this file.
        fs::permissions(writable_, fs::perms::others_write, fs::perm_options::add);
        Place(SignedImage(dir_ / "pki", "stranger", stranger), otherSigner_ = package / "other-signer.exe");
        VkzTest::WriteFile(unsigned_ = package / "unsigned.exe", MakeImage());
        // The two links are opposites: this one sits in the package and leads out, the next sits
        // outside and leads in. The verdict has to follow the target, not the place of the link.
        fs::create_symlink(outside_, linkOut_ = package / "link-out.exe");
        fs::create_symlink(good_, linkIn_ = dir_ / "Elsewhere" / "link-in.exe");
        // Built last, when the whole tree is in place, and released first in TearDown.
        trusted_.emplace(dir_.Path());
    }

    void TearDown() override {
        // When SetUp skipped early the optional is still empty, and resetting it then does
        // nothing.
        trusted_.reset();
        Platform::SetKnownFolderOverride(Platform::KnownFolder::ProgramFiles, std::nullopt);
    }

    // Creates the target's folder first, because copy_file does not create missing parents and
    // several targets lie in package folders made only for them.
    static void Place(const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }

    // Must stay ahead of programFiles_ and apps_, whose initialisers build on it in declaration
    // order. It is also destroyed after the members below it, so the tree outlives them.
    VkzTest::TempDir dir_;
    fs::path programFiles_ = dir_ / "ProgramFiles";
    fs::path apps_ = programFiles_ / "WindowsApps";
    std::optional<Authority> root_;
    LowerTrustServerRequirements requirements_;
    fs::path good_, deeper_, outside_, looseInApps_, resourcePackage_, otherPublisher_, writable_, otherSigner_,
        unsigned_, linkOut_, linkIn_;
    std::optional<VkzTest::TrustedFoldersAbove> trusted_;
};

TEST_F(LowerTrustServers, DecidesByElevationGrantAndEveryServersChecks) {
    using Servers = std::vector<std::optional<fs::path>>;
    struct Case {
        const char* name;
        bool elevated;
        bool granted;
        // One entry per COM class, nullopt where a class names no server. All of them have to
        // pass: {good_, outside_} is refused although its first server is fine.
        Servers servers;
        V verdict;
    };
    // Built inside the test body, after SetUp has filled the paths; a static table would hold
    // empty ones.
    const Case cases[] = {
        {"not elevated: no checks", false, false, {outside_}, V::NotElevated},
        {"not elevated with a grant: no checks", false, true, {outside_}, V::NotElevated},
        {"elevated without a grant", true, false, {good_}, V::NotGranted},
        {"App Installer's signed server", true, true, {good_}, V::ServerChecked},
        {"deeper in the package folder", true, true, {deeper_}, V::ServerChecked},
        {"a link leading into the package", true, true, {linkIn_}, V::ServerChecked},
        {"every class's server passes", true, true, {good_, deeper_, good_}, V::ServerChecked},
        {"no server named", true, true, {std::nullopt}, V::NoServer},
        {"no class at all", true, true, {}, V::NoServer},
        {"a missing file", true, true, {apps_ / PackageFolder / "missing.exe"}, V::NoServer},
        {"outside Program Files", true, true, {outside_}, V::ServerOutsidePackage},
        {"a link leading out of the package", true, true, {linkOut_}, V::ServerOutsidePackage},
        {"loose in the packages folder", true, true, {looseInApps_}, V::ServerOutsidePackage},
        {"a resource package", true, true, {resourcePackage_}, V::ServerOutsidePackage},
        {"another publisher's package", true, true, {otherPublisher_}, V::ServerOutsidePackage},
        {"one class's server elsewhere", true, true, {good_, outside_}, V::ServerOutsidePackage},
        {"writable by others", true, true, {writable_}, V::ServerWritableByOthers},
        {"another signer", true, true, {otherSigner_}, V::ServerSignerMismatch},
        {"unsigned", true, true, {unsigned_}, V::ServerSignerMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Records whether the policy asked for the servers. They may be looked up only when the
        // process is elevated and a grant exists, since the other combinations are decided without
        // them.
        bool asked = false;
        const auto decision = WinGetComLowerTrustPolicy::Decide(
            c.elevated, c.granted,
            [&] {
                asked = true;
                return c.servers;
            },
            requirements_);
        EXPECT_EQ(decision.Verdict, c.verdict) << decision.Explanation;
        // Two verdicts allow the activation: no elevation, where nothing is checked, and elevation
        // with every server checked.
        EXPECT_EQ(decision.Permitted(), c.verdict == V::NotElevated || c.verdict == V::ServerChecked);
        EXPECT_EQ(asked, c.elevated && c.granted);
    }
    // Without the test root the signature does not hold.
    EXPECT_EQ(WinGetComLowerTrustPolicy::CheckServer(good_).Verdict, V::ServerSignerMismatch);
    // The link is resolved before the result is filled in, so Server and Explanation name the file
    // in the package instead of link-in.exe. The expectations use canonical because the temporary
    // folder's own path may contain links.
    const auto checked = WinGetComLowerTrustPolicy::CheckServer(linkIn_, requirements_);
    EXPECT_EQ(checked.Server, fs::canonical(good_));
    EXPECT_EQ(checked.Explanation, "The WinGet COM server " + fs::canonical(good_).string() + " passed its checks.");
}

TEST_F(LowerTrustServers, AnElevatedGrantedActivationChecksTheServerBeforeTheLowerTrustAttempt) {
    const VkzTest::SecureSettingsGrants grants;
    // Has to come before IsGranted is first asked here, as the answer is kept.
    grants.Grant(SecureSettings::K::AllowLowerTrustWinGetActivation);
    // The answer is kept for the process, so Program Files can move back to the package tree.
    ASSERT_TRUE(WinGetComLowerTrustPolicy::IsGranted());
    Platform::SetKnownFolderOverride(Platform::KnownFolder::ProgramFiles, programFiles_);
    const ScopedTokenFacts token(Elevated);
    // Packaged registration fails both times; lower trust would work.
    const auto server = VkzTest::FakeDeploymentServer::FromJson(R"({"activation": ["0x80040154", "0x80040154", 0]})");

    // Lower trust would succeed according to the script, so only the check of this image can stop
    // the activation.
    server->SetServerImage(outside_);
    try {
        WinGetComActivator::Activate(server, requirements_);
        ADD_FAILURE() << "a server outside the package was activated";
    } catch (const WinGetComActivationException& e) {
        // With the lower-trust attempt refused, the caller gets the packaged attempt's error,
        // whose flag is false.
        EXPECT_FALSE(e.AllowLowerTrustRegistration());
    }
    // One attempt means that the refusal came before the lower-trust activation and left the
    // script's two remaining answers unused.
    ASSERT_EQ(server->Attempts().size(), 1u);

    // The same server goes on with its script: the second answer fails the packaged attempt and
    // the third, 0, lets lower trust succeed. That makes three attempts in all, the last at index
    // 2.
    server->SetServerImage(good_);
    const auto activation = WinGetComActivator::Activate(server, requirements_);
    EXPECT_EQ(activation.Mode, "lower-trust COM registration");
    EXPECT_EQ(activation.Manager, server->Manager());
    ASSERT_EQ(server->Attempts().size(), 3u);
    EXPECT_EQ(server->Attempts()[2].ClassContext, 0x4000004u);
}

} // namespace
