// Which gsudo helper the engine may start elevated: the program-folder copy by its pinned digest and
// the publisher's signature, a verified updated copy by its receipt, and the check of that very
// helper again right before each elevated start.

#include "GsudoTestKit.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Security/AuthenticodeSignature.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <gtest/gtest.h>

using namespace VkzTest::Gsudo;
using Lumapak::Core::Data::AppPaths;
using Lumapak::Core::Data::CoreData;
using Lumapak::Core::Security::SignatureCheck;
namespace Authenticode = VkzTest::Authenticode;
namespace Runtime = Lumapak::Core::Runtime;

namespace {

// Runs the choice of the elevation helper on signed test images, from the bare resolution up to
// the check before an elevated start. Resolve returns a path, whether a helper was found and a
// status text; detection publishes path and status as process-wide state, which the check before a
// start reads and clears on refusal. The fixture points the installation folder at a temporary one
// and pins the digest of a freshly signed helper, so tests choose between acceptance and refusal
// by changing the file, the pin or the injected checks. The status texts are compared in full
// because they tell which check refused.
constexpr const char* kMissing = "Der UAC-Helper fehlt. Bitte das vollständige VKZ-Paket erneut entpacken.";
constexpr const char* kChanged = "Der mitgelieferte UAC-Helper wurde verändert. Administratoraktionen sind gesperrt; "
                                 "bitte das VKZ-Paket erneut entpacken.";
constexpr const char* kAccepted =
    "Mitgelieferter gsudo-Helper 2.6.1 geprüft. UAC wird nur für die konkrete Administratoraktion angefordert.";
constexpr const char* kUncheckable = "Der UAC-Helper konnte nicht geprüft werden. Administratoraktionen sind gesperrt.";
constexpr const char* kUntrusted =
    "Die aktualisierte gsudo-Kopie ist nicht vertrauenswürdig. Administratoraktionen sind gesperrt: ";

// The real signature check in the form the injected checks take. The same name is also a namespace
// alias; that works because a name before :: is looked up among namespaces and types, not
// functions.
SignatureCheck Authenticode(const fs::path& file) {
    return Lumapak::Core::Security::AuthenticodeSignature::VerifyFile(file, true);
}

// Returns the message of a refusal, or an empty string when the action went through. Exceptions of
// other types pass on and fail the test.
std::string Refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const Lumapak::Core::InvalidOperationError& error) {
        return error.what();
    }
    return "";
}

class ElevationDetectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, so it must
        // cope with a fixture that was not filled.
        if (!Authenticode::SigningToolsAvailable())
            GTEST_SKIP() << "openssl and osslsigncode are needed to sign test images";
        fs::create_directories(install_.Path());
        AppPaths::OverrideInstallationDirectoryForTests(install_.Path());
        bundled_ = world_.Executable("2.6.1");
        // Written through to the pin, which follows this string; tests that place another helper
        // assign it again.
        pinned_ = Sha256Hex(bundled_, false);
    }
    // The folder override and the check left by detection are process-wide and refer to this
    // test's files, so both are taken back.
    void TearDown() override {
        AppPaths::OverrideInstallationDirectoryForTests(std::nullopt);
        CoreData::SetElevationToolCheck({});
    }

    fs::path Helper() const { return install_.Path() / "Helpers" / "gsudo" / "gsudo.exe"; }
    void PlaceHelper(const std::string& bytes) {
        fs::create_directories(Helper().parent_path());
        VkzTest::WriteFile(Helper(), bytes);
    }
    // With an empty hash function the helper code hashes the file itself. Tests pass their own
    // function only to raise errors.
    ElevationResolution Resolve(const ElevationFileHash& hash = {},
                                const ElevationSignatureCheck& check = Authenticode) {
        return ElevationHelper::Resolve(install_.Path(), check, hash);
    }
    // Waits for the end, so path and status are settled when it returns.
    void Detect(ElevationChecks checks = {}) { WindowsIntegration::DetectElevationAsync(std::move(checks)).Get(); }

    World world_;
    VkzTest::TempDir install_;
    std::string bundled_;
    std::string pinned_;
    // Follows pinned_ by reference: later assignments change the digest in force. It must
    // therefore stay declared after pinned_, so that the string is built first and destroyed last.
    ScopedPinnedHelperDigestOverride pin_{pinned_};
};

TEST_F(ElevationDetectionTest, TheProgramFolderHelperIsAcceptedOnlyWithItsDigestAndThePublishersSignature) {
    // Issued by the same root with the same validity, so the lower-case name is the reason for the
    // refusal.
    const Authenticode::Signer otherCase =
        world_.Root().IssueSigner("lower", "/O=Test/CN=test gsudo publisher", Authenticode::CurrentValidity());
    const std::string unsignedImage = Authenticode::MakeImage();
    struct Row {
        const char* name;
        std::optional<std::string> file; // none: no helper file
        std::function<std::string(const std::string&)> pin; // from the file's bytes
        // The flag in the middle says that a helper file is there. It is true for refused helpers
        // as well and false just for the missing one.
        ElevationResolution expected;
    };
    const auto upper = [](const std::string& bytes) { return Sha256Hex(bytes, true); };
    // The row with 64 times 'A' shows that a valid signature does not make up for a wrong digest.
    // The rows after it pin the file's own digest, so they get past that comparison and reach the
    // signature.
    const std::vector<Row> rows = {
        {"missing", std::nullopt, upper, {"", false, kMissing}},
        {"digest differs despite a valid signature",
         bundled_,
         [](const std::string&) { return std::string(64, 'A'); },
         {"", true, kChanged}},
        {"digest compared ignoring case",
         bundled_,
         [](const std::string& b) { return Sha256Hex(b, false); },
         {Helper().string(), true, kAccepted}},
        {"signer differs in letter case",
         world_.Executable("2.6.1", &otherCase),
         upper,
         {"", true, "Der UAC-Helper wurde nicht freigegeben: signed by test gsudo publisher."}},
        {"not signed", unsignedImage, upper, {"", true, "Der UAC-Helper wurde nicht freigegeben: not signed."}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the file of the row before. In the first row there is nothing yet, and remove
        // then returns false without an error.
        fs::remove(Helper());
        if (row.file) {
            PlaceHelper(*row.file);
            pinned_ = row.pin(*row.file);
        }
        EXPECT_EQ(Resolve(), row.expected);
    }
}

TEST_F(ElevationDetectionTest, AHelperSignedWithACertificateThatMayNotSignCodeIsRefused) {
    // Right publisher name, right root and, below, the right digest: what is left to refuse is the
    // purpose the certificate was issued for.
    const Authenticode::Signer serverOnly = world_.Root().IssueSigner(
        "server", std::string("/O=Test/CN=") + kPublisher, Authenticode::CurrentValidity(), {}, "server_ext");
    const std::string helper = world_.Executable("2.6.1", &serverOnly);
    PlaceHelper(helper);
    pinned_ = Sha256Hex(helper);
    const ElevationResolution resolution = Resolve();
    EXPECT_EQ(resolution.Path, "");
    // Just the beginning is compared, since the rest is the reason given by the signature check.
    EXPECT_TRUE(resolution.Status.starts_with("Der UAC-Helper wurde nicht freigegeben: ")) << resolution.Status;
}

TEST_F(ElevationDetectionTest, AHelperThatCannotBeCheckedIsRefusedAndOtherFailuresPass) {
    PlaceHelper(bundled_);
    // Builds a hash function that throws the given error. The lambda keeps the error's concrete
    // type, so the code under test meets exactly that class.
    const auto raising = [](auto error) { return [error](const fs::path&) -> std::string { throw error; }; };
    EXPECT_EQ(Resolve(raising(Lumapak::Core::IoError("disk"))), (ElevationResolution{"", true, kUncheckable}));
    EXPECT_EQ(Resolve(raising(Lumapak::Core::AccessError("denied"))), (ElevationResolution{"", true, kUncheckable}));
    // Here the hash is real and matches the pin, so the resolution gets as far as the signature
    // check, which throws.
    EXPECT_EQ(Resolve({}, [](const fs::path&) -> SignatureCheck { throw Lumapak::Core::CryptographicError("x"); }),
              (ElevationResolution{"", true, kUncheckable}));
    // A programming error must not be turned into a polite refusal; it reaches the caller.
    EXPECT_THROW(Resolve(raising(Lumapak::Core::BugError("bug"))), Lumapak::Core::BugError);
}

TEST_F(ElevationDetectionTest, DetectionPrefersAVerifiedUpdatedCopyAndAnUntrustedOneBlocksElevation) {
    EXPECT_EQ(WindowsIntegration::ElevationStatus(), "UAC-Helper noch nicht geprüft");
    PlaceHelper(bundled_);
    Detect();
    EXPECT_EQ(CoreData::ElevationToolPath(), Helper().string());
    EXPECT_EQ(WindowsIntegration::ElevationStatus(), kAccepted);

    // From here on a receipt exists, and detection takes the recorded copy before the one in the
    // program folder.
    GsudoUpdates::InstallVerifiedAsync(world_.Publish("2.7.0")).Get();
    const fs::path installed = *GsudoUpdates::InstalledPath(world_.Folder());
    Detect();
    EXPECT_EQ(CoreData::ElevationToolPath(), installed.string());
    EXPECT_EQ(WindowsIntegration::ElevationStatus(),
              "Aktualisierter gsudo-Helper 2.7.0 geprüft. UAC nur für die konkrete Administratoraktion.");

    // A valid program-folder helper is not tried when the recorded copy fails its check.
    VkzTest::WriteFile(installed, "swapped");
    Detect();
    EXPECT_EQ(CoreData::ElevationToolPath(), "");
    EXPECT_EQ(WindowsIntegration::ElevationStatus(),
              std::string(kUntrusted) + "Die aktualisierte gsudo-Kopie wurde verändert.");
}

TEST_F(ElevationDetectionTest, AStartDuringDetectionFindsNoToolAndTheLastDetectionToWriteDecides) {
    PlaceHelper(bundled_);
    // Without an old path the empty one below would prove nothing, as it could have been empty
    // from the start.
    CoreData::SetElevationToolPath("/stale/gsudo.exe");
    Runtime::TaskCompletionSource<void> release;
    std::atomic<bool> checking{false};
    // Holds the first detection inside its signature check until the test releases it. The flag
    // tells the test that this point is reached.
    auto slow = WindowsIntegration::DetectElevationAsync({[&](const fs::path& file) {
                                                              checking = true;
                                                              release.GetTask().Wait();
                                                              return Authenticode(file);
                                                          },
                                                          {}});
    // Read without waiting, so the old path has to be cleared before the call returns, not at some
    // point on the way.
    EXPECT_EQ(CoreData::ElevationToolPath(), "");
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return checking.load(); }));

    // A later detection that ends first is overwritten by the slow one when that one writes.
    Detect({{}, [](const fs::path&) { return std::string(64, '0'); }});
    // The zero digest does not match the pin, so the second detection ends at the digest
    // comparison while the first still waits.
    EXPECT_EQ(WindowsIntegration::ElevationStatus(), kChanged);
    EXPECT_EQ(CoreData::ElevationToolPath(), "");
    release.SetResult();
    // Also needed because the running check refers to local variables of this test.
    slow.Get();
    EXPECT_EQ(CoreData::ElevationToolPath(), Helper().string());
    EXPECT_EQ(WindowsIntegration::ElevationStatus(), kAccepted);
}

TEST_F(ElevationDetectionTest, AHelperReplacedAfterDetectionIsRefusedAtTheElevatedStart) {
    PlaceHelper(bundled_);
    Detect();
    const std::string helper = CoreData::ElevationToolPath();
    ASSERT_EQ(helper, Helper().string());
    EXPECT_NO_THROW(CoreData::CheckElevationToolBeforeStart(helper));
    // The path has to be the accepted one; a different path is refused whatever file it names.
    EXPECT_EQ(Refusal([] { CoreData::CheckElevationToolBeforeStart("/elsewhere/gsudo.exe"); }),
              "Der UAC-Helper wurde nicht freigegeben: not the helper the last check accepted.");

    // Same version and publisher, but signed anew and so with other bytes, while the pin still
    // holds the first image's digest.
    PlaceHelper(world_.Executable("2.6.1"));
    EXPECT_EQ(Refusal([&] { CoreData::CheckElevationToolBeforeStart(helper); }), kChanged);
    // The refusal takes the path back too, so that a later start finds no tool until a new
    // detection accepts one.
    EXPECT_EQ(CoreData::ElevationToolPath(), "");
    EXPECT_EQ(WindowsIntegration::ElevationStatus(), kChanged);
}

TEST_F(ElevationDetectionTest, AnUpdatedCopyReplacedAfterDetectionIsRefusedAtTheElevatedStart) {
    GsudoUpdates::InstallVerifiedAsync(world_.Publish("2.7.0")).Get();
    Detect();
    const std::string helper = CoreData::ElevationToolPath();
    EXPECT_NO_THROW(CoreData::CheckElevationToolBeforeStart(helper));

    // A properly signed image of the same version still fails, because the receipt records the
    // hash of the installed bytes.
    VkzTest::WriteFile(helper, world_.Executable("2.7.0"));
    EXPECT_EQ(Refusal([&] { CoreData::CheckElevationToolBeforeStart(helper); }),
              std::string(kUntrusted) + "Die aktualisierte gsudo-Kopie wurde verändert.");
    EXPECT_EQ(CoreData::ElevationToolPath(), "");
}

} // namespace
