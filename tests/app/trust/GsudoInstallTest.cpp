// The verified gsudo installation against a loopback release service, and the receipt check that
// every later use of the stored copy goes through.

#include "GsudoTestKit.h"
#include "TlsLoopbackServer.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/HttpTransport.h"
#include "VKZ/UpdateManager/Trust/GsudoJsonContext.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace VkzTest::Gsudo;
using Lumapak::Core::InvalidDataError;
namespace Http = VkzTest::Http;
namespace Runtime = Lumapak::Core::Runtime;
namespace Authenticode = VkzTest::Authenticode;

namespace {

// Installs signed test releases from a local service and then tries to get altered archives,
// receipts and files past the checks. A release passes through download, digest, unpacking,
// signer, version and licence before its version folder is put in place and active.json names it;
// InstalledPath later reads that receipt and checks the stored files against it. Tests share a
// World that publishes offers and holds the target folder, and they look at that folder for
// leftovers. Expected messages are written out because they show which check refused.
constexpr const char* kHostile = "Das gsudo-Paket enthält unzulässige Einträge.";
constexpr const char* kHelper = "Der begrenzte x64-Helper fehlt im gsudo-Paket.";
// libzip refuses an archive in which a name repeats.
constexpr const char* kRepeated = "Das gsudo-Paket ist kein lesbares ZIP-Archiv: File already exists";
constexpr const char* kSigner = "Herausgeber, Signatur oder Version des gsudo-Helpers stimmen nicht überein.";

// Catches every standard exception and gives its message, so an unexpected error shows up as a
// wrong text. An empty string means that the action succeeded.
std::string Failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Gives each test its own World, and reads back what an installation left in its folder: the
// entries, the receipt text, the parsed receipt and the verified helper path.
class GsudoInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Authenticode::SigningToolsAvailable())
            GTEST_SKIP() << "openssl and osslsigncode are needed to sign test images";
    }

    // Sorted, because a directory is listed in no fixed order. A folder that does not exist yields
    // an empty list, since the error code keeps the iterator from throwing; the cancelling tests
    // therefore accept a missing folder as well as an empty one.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(world_.Folder(), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Receipt() const { return VkzTest::ReadFile(world_.Folder() / "active.json"); }
    // Needs a receipt that parses to a value; with the text "null" there would be nothing to
    // dereference.
    GsudoReceipt ReadReceipt() const { return *GsudoJsonContext::ReadReceipt(Receipt()); }
    // More than a lookup: InstalledPath verifies the stored copy and throws when it does not
    // match. It needs an active receipt, as without one there is no value to dereference.
    fs::path Installed() const { return *GsudoUpdates::InstalledPath(world_.Folder()); }

    World world_;
};

// A release is downloaded, checked, unpacked into its version folder and activated; the stored
// copy then verifies from its receipt, and nothing of the staging is left.
TEST_F(GsudoInstallTest, AnInstalledReleaseVerifiesFromItsReceipt) {
    const GsudoUpdateOffer offer = world_.Publish("2.7.0");
    GsudoUpdates::InstallVerifiedAsync(offer).Get();

    const GsudoReceipt receipt = ReadReceipt();
    // The folder name is computed from the receipt and not stored in it, so the test derives it in
    // the same way.
    const fs::path folder = world_.Folder() / GsudoUpdates::VersionDirectory(receipt);
    // The version folder sorts first because its name starts with a digit. A staging folder left
    // behind would be a third entry.
    EXPECT_EQ(Entries(), (std::vector<std::string>{folder.filename().string(), "active.json"}));
    EXPECT_EQ(Installed(), folder / "gsudo.exe");
    EXPECT_EQ(receipt.SchemaVersion, 1);
    EXPECT_EQ(receipt.Version, "2.7.0");
    EXPECT_EQ(receipt.ArchiveSha256, offer.Sha256);
    EXPECT_EQ(receipt.Sha256, Sha256Hex(VkzTest::ReadFile(folder / "gsudo.exe")));
    EXPECT_EQ(receipt.LicenseSha256, Sha256Hex(LicenseText()));
    // Notices are stored under running numbers instead of their names in the archive. The licence
    // is among them, so notice-00.txt has the same hash as LICENSE.txt.
    EXPECT_EQ(receipt.Notices, (std::vector<GsudoNotice>{{"notice-00.txt", Sha256Hex(LicenseText())},
                                                         {"notice-01.txt", Sha256Hex("third party notices")}}));
    EXPECT_EQ(VkzTest::ReadFile(folder / "notice-01.txt"), "third party notices");
    EXPECT_FALSE(fs::exists(folder / "release.zip"));
    // A SHA-256 digest has 32 bytes, which gives 64 hexadecimal digits.
    EXPECT_EQ(receipt.SignerCertificateSha256->size(), 64u);
    EXPECT_NE(receipt.SignerSubject->find(kPublisher), std::string::npos);
    EXPECT_NE(receipt.SignerIssuer->find("gsudo Test Root"), std::string::npos);
    // Pins member order and compact spacing at the start of the text, which comparing the parsed
    // fields would not show.
    EXPECT_TRUE(Receipt().starts_with(R"({"SchemaVersion":1,"Version":"2.7.0","Sha256":")")) << Receipt();
}

// The installation asks the project once more and installs only the very offer it still makes.
TEST_F(GsudoInstallTest, OnlyAnOfferTheProjectStillMakesIsInstalled) {
    const GsudoUpdateOffer offer = world_.Publish("2.7.0");
    GsudoUpdateOffer changed = offer;
    // One byte more is enough: the offer in hand and the one the project now makes must agree in
    // each part, not just in version.
    changed.Size += 1;
    world_.Route("/api/latest", Http::Response(200, "OK", World::ReleaseDocument(changed)));
    // InstallAsync asks the service again, while InstallVerifiedAsync, used by the other tests,
    // takes the offer as already confirmed.
    EXPECT_EQ(Failure([&] { GsudoUpdates::InstallAsync(offer).Get(); }),
              "Das gsudo-Angebot hat sich geändert. Bitte erneut prüfen.");
    EXPECT_FALSE(fs::exists(world_.Folder() / "active.json"));
    world_.Route("/api/latest", Http::Response(200, "OK", World::ReleaseDocument(offer)));
    // The same offer goes through once the service makes it again, so the refusal left no lasting
    // trace.
    GsudoUpdates::InstallAsync(offer).Get();
    EXPECT_EQ(ReadReceipt().Version, "2.7.0");
}

// Every refused archive or check leaves the receipt in force, its copy usable, no new version
// folder and no staging folder.
TEST_F(GsudoInstallTest, RefusedReleasesLeaveTheActiveCopyInForce) {
    // The state each refused release has to leave untouched. It is recorded once, before the first
    // case.
    GsudoUpdates::InstallVerifiedAsync(world_.Publish("2.7.0")).Get();
    const std::string receipt = Receipt();
    const std::vector<std::string> entries = Entries();
    const fs::path installed = Installed();

    // Both signers come from the accepted root. The first fails on its name, the second on the
    // purpose of its certificate although the name is right.
    const auto otherName = world_.Root().IssueSigner("other", "/CN=Someone Else", Authenticode::CurrentValidity());
    const auto serverOnly = world_.Root().IssueSigner("server", std::string("/CN=") + kPublisher,
                                                      Authenticode::CurrentValidity(), {}, "server_ext");
    // A valid helper for the rows that place it under a second or a misspelt name, so those fail
    // on the entry name and not on the signature.
    const auto good = world_.Executable("2.8.0+Branch.main");
    // The regular layout with entries added at the end. The helper is the layout's first entry,
    // which is why leaving it out means erasing the first one.
    const auto with = [&](std::vector<ZipEntry> extra, bool keepHelper = true) {
        std::vector<ZipEntry> layout = world_.Layout("2.8.0");
        if (!keepHelper)
            layout.erase(layout.begin());
        layout.insert(layout.end(), extra.begin(), extra.end());
        return layout;
    };
    // The regular layout with other bytes for the helper, everything else unchanged.
    const auto helper = [&](std::string bytes) {
        std::vector<ZipEntry> layout = world_.Layout("2.8.0");
        layout.front().Data = std::move(bytes);
        return layout;
    };
    // The regular layout already brings two notices, so 15 more make 17. Each sits in a folder of
    // its own, because a repeated name would be refused for another reason.
    std::vector<ZipEntry> manyNotices = with({});
    for (int i = 0; i < 15; ++i)
        manyNotices.push_back({"docs/" + std::to_string(i) + "/NOTICE", "n"});

    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string failure;
        std::string license = LicenseText();
        bool wrongDigest = false;
    };
    // The rows follow the order of the checks, from entry names over sizes and counts to digest,
    // signer, version and licence. Size rows exceed their limit by a single byte: 16 MiB plus one
    // is 16,777,217 and 128 KiB plus one is 131,073. Each row breaks one thing, so its message
    // points at one check.
    const std::vector<Case> cases = {
        {"entry climbing out", with({{"../LICENSE", "x"}}), kHostile},
        {"nested climbing entry", with({{"docs/../../evil.txt", "x"}}), kHostile},
        {"absolute entry", with({{"/etc/NOTICE", "x"}}), kHostile},
        {"link entry", with({{"x64/gsudo.dll", "/etc/passwd", true}}), kHostile},
        {"repeated notice name", with({{"LICENSE.txt", "second licence"}}), kRepeated},
        {"two x64 helpers", with({{"x64/gsudo.exe", good}}), kRepeated},
        {"only X64 in capitals", with({{"X64/gsudo.exe", good}}, false), kHelper},
        {"helper declared over 16 MiB", helper(std::string(16 * 1024 * 1024 + 1, '\0')), kHelper},
        {"notice over 128 KiB", with({{"NOTICE", std::string(128 * 1024 + 1, 'n')}}),
         "Die gsudo-Daten überschreiten die zulässige Größe."},
        {"seventeen notices", manyNotices, "Das gsudo-Paket enthält zu viele Lizenzdateien."},
        {"digest differs", world_.Layout("2.8.0"),
         "Der gsudo-Download stimmt nicht mit seinem offiziellen Prüfhash überein.", LicenseText(), true},
        {"unsigned helper", helper(VkzTest::ReadFile(world_.Dir() / "gsudo-1.unsigned.exe")), kSigner},
        {"other signer name", helper(world_.Executable("2.8.0", &otherName)), kSigner},
        {"certificate for servers only", helper(world_.Executable("2.8.0", &serverOnly)), kSigner},
        {"other product version", helper(world_.Executable("2.8.1+Branch.main")), kSigner},
        {"licence without MIT", world_.Layout("2.8.0"), "Die neue gsudo-Lizenz benötigt eine erneute Prüfung.",
         "Apache License, " + std::string(kPublisher)},
        {"licence without publisher", world_.Layout("2.8.0"), "Die neue gsudo-Lizenz benötigt eine erneute Prüfung.",
         "MIT License"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GsudoUpdateOffer offer = world_.Publish("2.8.0", MakeZip(world_.Dir(), c.entries), c.license);
        // Replaces the first digit by one that is sure to differ: 'A' becomes 'B', and another
        // digit becomes 'A'. The length and form of the digest stay valid.
        if (c.wrongDigest)
            offer.Sha256[0] = offer.Sha256[0] == 'A' ? 'B' : 'A';
        EXPECT_EQ(Failure([&] { GsudoUpdates::InstallVerifiedAsync(offer).Get(); }), c.failure);
        EXPECT_EQ(Receipt(), receipt);
        // Compared after each case, so a leftover is reported with the row that caused it.
        EXPECT_EQ(Entries(), entries);
        EXPECT_EQ(Installed(), installed);
    }
}

// The archive digest compares ignoring case: an offer in lower case installs the same archive.
TEST_F(GsudoInstallTest, TheArchiveDigestIgnoresCase) {
    GsudoUpdateOffer offer = world_.Publish("2.7.0");
    for (char& c : offer.Sha256)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    GsudoUpdates::InstallVerifiedAsync(offer).Get();
    // The receipt keeps the digest as the offer wrote it, in lower case, and does not bring it
    // into one form.
    EXPECT_EQ(ReadReceipt().ArchiveSha256, offer.Sha256);
}

// A second installation of the same version reuses its unchanged folder; an altered one is refused
// and the receipt stays as it was.
TEST_F(GsudoInstallTest, AnExistingVersionFolderIsUsedOnlyWhenUnchanged) {
    const GsudoUpdateOffer offer = world_.Publish("2.7.0");
    GsudoUpdates::InstallVerifiedAsync(offer).Get();
    const fs::path folder = Installed().parent_path();
    // Takes away the receipt but not the version folder, so the second installation finds its
    // target already there.
    fs::remove(world_.Folder() / "active.json");
    GsudoUpdates::InstallVerifiedAsync(offer).Get();
    EXPECT_EQ(Installed(), folder / "gsudo.exe");

    const std::string receipt = Receipt();
    // The receipt does name this notice with its hash, so the existing folder no longer matches
    // what the archive would unpack.
    VkzTest::WriteFile(folder / "notice-01.txt", "changed");
    EXPECT_EQ(Failure([&] { GsudoUpdates::InstallVerifiedAsync(offer).Get(); }),
              "Der bestehende gsudo-Versionsordner ist nicht unverändert.");
    EXPECT_EQ(Receipt(), receipt);
    // The version folder and active.json: the refused attempt also removed its staging folder.
    EXPECT_EQ(Entries().size(), 2u);
}

// Cancelling while the archive downloads leaves no staging folder and no receipt.
TEST_F(GsudoInstallTest, CancellingTheDownloadLeavesNothingBehind) {
    GsudoUpdateOffer offer = world_.Publish("2.7.0");
    // The archive's address gets no answer, which holds the installation in its download.
    world_.Route("/download/v2.7.0/gsudo.portable.zip", std::nullopt);
    Runtime::CancellationTokenSource cancel;
    auto install = GsudoUpdates::InstallVerifiedAsync(offer, cancel.Token());
    // Cancelling before the request arrives could end the installation earlier and miss the
    // download this test is about.
    ASSERT_TRUE(VkzTest::WaitUntil([&] {
        for (const auto& request : world_.Requests())
            if (request.Target.starts_with("/download/"))
                return true;
        return false;
    }));
    cancel.Cancel();
    EXPECT_THROW(install.Get(), Lumapak::Core::OperationCanceledError);
    EXPECT_TRUE(Entries().empty());
}

// The archive goes to disk as it arrives, never held whole: while the service is still sending it,
// the bytes so far are already in the staging folder, and cancelling then leaves nothing behind.
TEST_F(GsudoInstallTest, TheArchiveStreamsToDiskAsItArrives) {
    VkzTest::TestAuthority authority;
    // The real curl transport is needed here, set up to accept the test authority's certificate.
    // It replaces the transport of the whole process, so the old one is kept.
    const auto previous = Lumapak::Platform::SetHttpTransport(
        std::make_shared<Lumapak::Platform::CurlHttpTransport>(authority.Certificate()));
    // Puts the old transport back when the scope ends, even if the test leaves early through an
    // exception.
    struct Restore {
        std::shared_ptr<const Lumapak::Platform::IHttpTransport> transport;
        ~Restore() { Lumapak::Platform::SetHttpTransport(transport); }
    } restore{previous};
    const std::string archive = MakeZip(world_.Dir(), world_.Layout("2.7.0"));
    // The header announces the whole archive but only half the bytes follow, so the download
    // cannot be complete when the test looks at the disk.
    const std::string sent = archive.substr(0, archive.size() / 2);
    VkzTest::TlsLoopbackServer server(authority, [&](const Http::Request&) {
        return VkzTest::TlsLoopbackServer::Answer{
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size()) + "\r\n\r\n" + sent, true};
    });
    GsudoSources sources = world_.Sources();
    sources.DownloadLocation = server.Origin() + "/download/";
    ScopedGsudoSourcesOverride inEffect(sources);
    // Digest and size are those of the whole archive. The offer is honest, and the installation
    // stops because of the cancellation alone.
    const GsudoUpdateOffer offer{"2.7.0", sources.DownloadLocation + "v2.7.0/gsudo.portable.zip", Sha256Hex(archive),
                                 static_cast<std::int64_t>(archive.size())};

    Runtime::CancellationTokenSource cancel;
    auto install = GsudoUpdates::InstallVerifiedAsync(offer, cancel.Token());
    // Adds up the sizes of the regular files at each depth, as the staging folder lies below the
    // target. Errors are swallowed because the folder may not exist yet or may change while it is
    // being read.
    const auto stored = [&] {
        std::uintmax_t bytes = 0;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(world_.Folder(), error))
            bytes += entry.is_regular_file(error) ? entry.file_size(error) : 0;
        return bytes;
    };
    // Exactly the bytes sent so far have to be there. An installation that collected the archive
    // in memory first would stay at 0 and run into the time limit.
    EXPECT_TRUE(VkzTest::WaitUntil([&] { return stored() == sent.size(); })) << stored();
    cancel.Cancel();
    EXPECT_THROW(install.Get(), Lumapak::Core::OperationCanceledError);
    EXPECT_TRUE(Entries().empty());
}

// Receipts written before the signer was recorded hold six members: their copy still verifies,
// held to the publisher's name alone.
TEST_F(GsudoInstallTest, AReceiptOfTheSixMemberFormStillVerifies) {
    GsudoUpdates::InstallVerifiedAsync(world_.Publish("2.7.0")).Get();
    const GsudoReceipt receipt = ReadReceipt();
    const fs::path installed = Installed();
    // Written by hand, because the program's own writer would add the signer members. The six are
    // SchemaVersion, Version, Sha256, ArchiveSha256, LicenseSha256 and Notices.
    const auto sixMembers = [](const GsudoReceipt& r) {
        std::string notices;
        for (const auto& notice : r.Notices)
            notices += std::string(notices.empty() ? "" : ",") + R"({"File":")" + *notice.File + R"(","Sha256":")" +
                       *notice.Sha256 + R"("})";
        return R"({"SchemaVersion":1,"Version":")" + *r.Version + R"(","Sha256":")" + *r.Sha256 +
               R"(","ArchiveSha256":")" + *r.ArchiveSha256 + R"(","LicenseSha256":")" + *r.LicenseSha256 +
               R"(","Notices":[)" + notices + "]}";
    };
    const fs::path active = world_.Folder() / "active.json";
    VkzTest::WriteFile(active, sixMembers(receipt));
    EXPECT_EQ(GsudoUpdates::InstalledPath(world_.Folder()), installed);

    // Still the publisher's copy: another signer's helper under the receipt's hashes is refused.
    const auto otherName = world_.Root().IssueSigner("other", "/CN=Someone Else", Authenticode::CurrentValidity());
    // Correctly signed below the accepted root and of the right version, but under another name.
    const std::string foreign = world_.Executable("2.7.0+Branch.main", &otherName);
    GsudoReceipt changed = receipt;
    changed.Sha256 = Sha256Hex(foreign);
    // Named after the changed receipt, so the foreign copy lies just where the check will look for
    // it.
    const fs::path folder = world_.Folder() / GsudoUpdates::VersionDirectory(changed);
    fs::create_directories(folder);
    VkzTest::WriteFile(folder / "gsudo.exe", foreign);
    for (const char* name : {"LICENSE.txt", "notice-00.txt", "notice-01.txt"})
        fs::copy_file(installed.parent_path() / name, folder / name);
    VkzTest::WriteFile(active, sixMembers(changed));
    // Each hash in the receipt matches the files, which leaves the publisher's name as the reason
    // for the refusal.
    EXPECT_EQ(Failure([&] { GsudoUpdates::InstalledPath(world_.Folder()); }), kSigner);
}

// What the receipt says is checked against the stored files on every use.
TEST_F(GsudoInstallTest, AReceiptThatDoesNotMatchItsCopyIsRefused) {
    GsudoUpdates::InstallVerifiedAsync(world_.Publish("2.7.0")).Get();
    const std::string original = Receipt();
    const GsudoReceipt receipt = ReadReceipt();
    const fs::path folder = Installed().parent_path();
    const fs::path active = world_.Folder() / "active.json";
    // Changes one thing in a copy of the genuine receipt and writes it in the program's own form,
    // so the rest stays valid.
    const auto withReceipt = [&](const std::function<void(GsudoReceipt&)>& change) {
        GsudoReceipt changed = receipt;
        change(changed);
        return GsudoJsonContext::WriteReceipt(changed);
    };
    struct Case {
        const char* name;
        std::string receipt;
        std::string failure;
    };
    // The first row pads the genuine receipt with spaces to 16,385 bytes; it is still valid JSON,
    // so its size alone refuses it. The notice "notice-/../notice-00.txt" starts with the right
    // prefix and differs by its folder part. LICENSE.txt holds the same bytes as the notice it
    // replaces, so its hash matches and the name is what refuses it.
    const Case cases[] = {
        {"16,385 bytes", original + std::string(16385 - original.size(), ' '),
         "Der gsudo-Installationsnachweis ist zu groß."},
        {"JSON null", "null", "Der gsudo-Installationsnachweis fehlt."},
        {"schema 2", withReceipt([](auto& r) { r.SchemaVersion = 2; }),
         "Der gsudo-Installationsnachweis ist ungültig."},
        {"old version", withReceipt([](auto& r) { r.Version = "2.6.0"; }),
         "Der gsudo-Installationsnachweis ist ungültig."},
        {"signer record without its certificate", withReceipt([](auto& r) { r.SignerCertificateSha256.reset(); }),
         "Der gsudo-Installationsnachweis ist ungültig."},
        {"signer record without its issuer", withReceipt([](auto& r) { r.SignerIssuer.reset(); }),
         "Der gsudo-Installationsnachweis ist ungültig."},
        {"licence hash", withReceipt([](auto& r) { r.LicenseSha256 = std::string(64, '0'); }),
         "Die aktualisierte gsudo-Kopie wurde verändert."},
        {"notice with a folder", withReceipt([](auto& r) { r.Notices[0].File = "notice-/../notice-00.txt"; }),
         "Ein gsudo-Lizenzhinweis wurde verändert."},
        {"notice not named notice-", withReceipt([](auto& r) { r.Notices[0].File = "LICENSE.txt"; }),
         "Ein gsudo-Lizenzhinweis wurde verändert."},
        {"notice hash", withReceipt([](auto& r) { r.Notices[1].Sha256 = std::string(64, 'F'); }),
         "Ein gsudo-Lizenzhinweis wurde verändert."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VkzTest::WriteFile(active, c.receipt);
        EXPECT_EQ(Failure([&] { GsudoUpdates::InstalledPath(world_.Folder()); }), c.failure);
    }
    VkzTest::WriteFile(active, "{\"SchemaVersion\":");
    // Text that breaks off is reported by its own exception type, unlike the literal null above,
    // which parses and counts as a missing receipt.
    EXPECT_THROW(GsudoUpdates::InstalledPath(world_.Folder()), InvalidDataError);

    // The genuine receipt goes back first, so that the next refusal comes from the helper's bytes.
    VkzTest::WriteFile(active, original);
    std::string bytes = VkzTest::ReadFile(folder / "gsudo.exe");
    // Flips a single bit and keeps the length, which a comparison of sizes would not notice.
    bytes[Authenticode::DataSectionOffset / 2] ^= 1;
    VkzTest::WriteFile(folder / "gsudo.exe", bytes);
    EXPECT_EQ(Failure([&] { GsudoUpdates::InstalledPath(world_.Folder()); }),
              "Die aktualisierte gsudo-Kopie wurde verändert.");
    fs::remove(active);
    // No receipt means that no updated copy is installed. That is an empty result and not an
    // error.
    EXPECT_EQ(GsudoUpdates::InstalledPath(world_.Folder()), std::nullopt);
}

// The copy must still carry the installed signer's certificate, or a renewed one of the same
// subject from the same issuer; a certificate of the publisher's name from another issuer is not it.
TEST_F(GsudoInstallTest, ReverificationAcceptsOnlyTheRecordedSigner) {
    GsudoUpdates::InstallVerifiedAsync(world_.Publish("2.7.0")).Get();
    const GsudoReceipt receipt = ReadReceipt();
    const fs::path license = Installed().parent_path() / "LICENSE.txt";

    // Stands below the same root, so its certificates chain to an accepted authority and yet have
    // a different issuer.
    Authenticode::Authority intermediate(world_.Dir() / "intermediate", "gsudo Test Intermediate", "ec", world_.Root());
    // A new certificate with the publisher's subject, issued directly by the root as the recorded
    // one was.
    const auto renewed =
        world_.Root().IssueSigner("renewed", std::string("/O=Test/CN=") + kPublisher, Authenticode::CurrentValidity());
    const auto otherIssuer = intermediate.IssueSigner("reissued", std::string("/O=Test/CN=") + kPublisher,
                                                      Authenticode::CurrentValidity(), {intermediate.Certificate()});
    // Stores a helper of the given signer as the active copy. The receipt gets the new helper's
    // hash but keeps the signer members of the first installation, so the hashes match and the
    // signer comparison decides. Existing files are overwritten because the folder may already be
    // there.
    const auto reinstall = [&](const Authenticode::Signer& signer) {
        const std::string exe = world_.Executable("2.7.0+Branch.main", &signer);
        GsudoReceipt changed = receipt;
        changed.Sha256 = Sha256Hex(exe);
        const fs::path folder = world_.Folder() / GsudoUpdates::VersionDirectory(changed);
        fs::create_directories(folder);
        VkzTest::WriteFile(folder / "gsudo.exe", exe);
        fs::copy_file(license, folder / "LICENSE.txt", fs::copy_options::overwrite_existing);
        for (const auto& notice : changed.Notices)
            fs::copy_file(license.parent_path() / *notice.File, folder / *notice.File,
                          fs::copy_options::overwrite_existing);
        VkzTest::WriteFile(world_.Folder() / "active.json", GsudoJsonContext::WriteReceipt(changed));
        return folder / "gsudo.exe";
    };
    EXPECT_EQ(GsudoUpdates::InstalledPath(world_.Folder()), reinstall(renewed));
    reinstall(otherIssuer);
    // Name and root are right, but the issuer is the intermediate and not the one on record.
    EXPECT_EQ(Failure([&] { GsudoUpdates::InstalledPath(world_.Folder()); }), kSigner);
}

// The current version is the helper's product version up to "+", else the default.
TEST_F(GsudoInstallTest, TheCurrentVersionIsTheHelpersProductVersion) {
    using Lumapak::Core::Data::CoreData;
    const fs::path helper = world_.Dir() / "helper.exe";
    // Everything from the plus sign on is build information, so this image counts as 2.7.1.
    VkzTest::WriteFile(helper, world_.Executable("2.7.1+Branch.main.Sha.abc"));
    const fs::path text = world_.Dir() / "helper.txt";
    VkzTest::WriteFile(text, "not an image");
    struct Case {
        std::string path;
        std::string version;
    };
    // A file that is no image, a missing file and an empty path each fall back to 2.6.1 instead of
    // throwing.
    for (const Case& c : {Case{helper.string(), "2.7.1"}, Case{text.string(), "2.6.1"},
                          Case{(world_.Dir() / "missing.exe").string(), "2.6.1"}, Case{"", "2.6.1"}}) {
        CoreData::SetElevationToolPath(c.path);
        EXPECT_EQ(GsudoUpdates::CurrentVersion(), c.version) << c.path;
    }
    // The path is process-wide, and the temporary files it named go away with this test.
    CoreData::SetElevationToolPath("");
}

// A process killed around the receipt's replacement leaves the old receipt or the new one, each
// naming a copy that verifies.
TEST_F(GsudoInstallTest, AKillDuringActivationLeavesTheOldOrTheNewReceipt) {
    GsudoUpdates::InstallVerifiedAsync(world_.Publish("2.7.0")).Get();
    const std::string old = Receipt();
    const GsudoUpdateOffer next = world_.Publish("2.8.0");
    // The first two steps come before the receipt is replaced and the last one after it, which is
    // why only "activated" leaves 2.8.0.
    for (const char* step : {"store", "activate", "activated"}) {
        SCOPED_TRACE(step);
        // Runs in a child process, so the kill ends that one and not the test. SIGKILL cannot be
        // caught: no destructor runs, and what lies on disk is what a real crash would leave.
        VkzTest::ForkedChild child([&] {
            GsudoUpdates::SetStepObserver([step](std::string_view current) {
                if (current == step)
                    std::raise(SIGKILL);
            });
            // The direct call instead of the asynchronous one, as a forked child has just the
            // thread that forked.
            GsudoUpdates::InstallVerified(next, {});
            return 0;
        });
        // A child ended by a signal counts as 128 plus its number, 137 for SIGKILL. If the step
        // were never reported, the child would return 0 and fail here.
        EXPECT_EQ(child.Wait(), 128 + SIGKILL);
        const std::string version = ReadReceipt().Version.value_or("");
        EXPECT_EQ(version, std::string(step) == "activated" ? "2.8.0" : "2.7.0");
        // The old receipt has to be there byte for byte when the version is still 2.7.0; a
        // half-written one would already fail to parse above.
        EXPECT_EQ(Receipt() == old, version == "2.7.0");
        // InstalledPath also verifies the copy the receipt names. The folder name begins with the
        // version, so its first five characters are for example "2.7.0".
        EXPECT_EQ(GsudoUpdates::InstalledPath(world_.Folder())->parent_path().filename().string().substr(0, 5),
                  version);
        // Each step starts from the old receipt again. Files left by a killed child stay, so the
        // next installation also has to cope with them.
        VkzTest::WriteFile(world_.Folder() / "active.json", old);
    }
}

} // namespace
