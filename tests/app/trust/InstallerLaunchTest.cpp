// The installer of an offered release against a loopback HTTPS update service: streamed into the
// staging folder within its signed size, checked against the metadata and the publisher, and started
// only while the service still offers exactly that release.

#include "AuthenticodeTestKit.h"
#include "PeTestImages.h"
#include "ServiceUpdateTestSupport.h"
#include "TestSupport.h"
#include "TlsLoopbackServer.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/HttpClient.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Core/Security/Sha256.h"
#include "Lumapak/Platform/FileProtection.h"
#include "Lumapak/Platform/HttpTransport.h"
#include "Lumapak/Platform/ShellOpen.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

#include <sys/stat.h>

using namespace VkzTest::Trust;
using VkzTest::TlsLoopbackServer;
namespace Authenticode = VkzTest::Authenticode;
namespace Http = VkzTest::Http;
namespace Runtime = Lumapak::Core::Runtime;
namespace fs = std::filesystem;

namespace {

// SetUp puts this name into the CN of the signing certificate and Configuration() names it as the
// publisher, so an installer made by Installer() passes the signature check only while the two
// agree.
constexpr const char* kPublisher = "VKZ Test Publisher";
// The German texts are compared word for word with what() by way of Failure(), so a changed
// message in the program has to be changed here too.
constexpr const char* kNotReleased = "Die Installation von VKZ-Eigenupdates ist noch nicht freigegeben.";
constexpr const char* kMismatch = "VKZ-Installer stimmt nicht mit den signierten Metadaten überein.";
constexpr const char* kSignature = "VKZ-Installer hat nicht die freigegebene Windows-Herausgebersignatur.";
constexpr const char* kWithdrawn = "Das VKZ-Update wurde zurückgezogen oder geändert. Bitte erneut prüfen.";
// Answer() serves the installer at this path alone, so the release built by MakeRelease has to
// point here; another target ends in the 404.
constexpr const char* kInstallerPath = "/downloads/vkz-setup-1.1.0.exe";
constexpr const char* kNotPrivate = "Der VKZ-Downloadordner ist nicht allein diesem Benutzer vorbehalten.";

std::string Sha256Hex(std::string_view bytes) {
    return Lumapak::Core::Security::Sha256::HexLower(Lumapak::Core::Security::Sha256::Of(bytes));
}

// For "/x?nonce=ab&v=1" and "nonce", the match is at 3, the value starts at 3 + 5 + 1 = 9 and the
// '&' at 11 ends it, which gives "ab". The value is returned as sent, without percent-decoding.
std::string QueryValue(const std::string& target, const std::string& name) {
    const auto at = target.find(name + "=");
    if (at == std::string::npos)
        return "";
    const auto start = at + name.size() + 1;
    // Without a following '&', find gives npos and the count becomes huge; substr cuts it at the
    // end of the target, so a last parameter is read whole.
    return target.substr(start, target.find('&', start) - start);
}

// Turns a thrown exception into its message so that tests can compare texts. An empty result means
// that the action returned normally, which is why tables use "" for an accepted case. Exceptions
// not derived from std::exception pass through.
std::string Failure(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Records every file opened and answers with a process, or with none.
class RecordingOpener final : public Lumapak::Platform::IShellOpener {
public:
    std::shared_ptr<Lumapak::Platform::Process> Open(const fs::path& file) const override {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is chosen, so an opening that yields no process is still
        // counted. The interface's Open is const, hence the mutable list and mutex.
        opened_.push_back(file);
        return givesProcess_ ? std::make_shared<Lumapak::Platform::Process>() : nullptr;
    }
    // Hands out a copy made under the lock, so the caller can compare it while further openings
    // are being recorded.
    std::vector<fs::path> Opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // Set to false to play a shell that opens the file but has no process to show for it. Change
    // it between launches, because the tests write it without taking the lock.
    bool givesProcess_ = true;

private:
    mutable std::mutex mutex_;
    mutable std::vector<fs::path> opened_;
};

// Joins a real client to a loopback service whose replies the test controls. The client is asked
// for release_, while Answer() signs whatever stands in offered_; setting the two apart plays a
// release changed or withdrawn after the user chose it. Clock, shell and HTTP transport are
// replaced for the length of a test, so time limits pass without waiting and no installer is
// really run.
class InstallerLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves the members below unset, yet TearDown still runs, so it has to cope
        // with an absent server and a null previous transport.
        if (!Authenticode::SigningToolsAvailable())
            GTEST_SKIP() << "openssl and osslsigncode are needed to sign test images";
        // This folder is the one whose ca.pem anchors_ already names, so the signature check finds
        // this root as its trust anchor.
        root_.emplace(dir_ / "root", "Installer Test Root", "ec");
        publisher_ =
            root_->IssueSigner("publisher", std::string("/O=Test/CN=") + kPublisher, Authenticode::CurrentValidity());
        installer_ = Installer("1.1.0.0");
        // The new transport trusts the authority behind the loopback server's TLS certificate. The
        // one it replaces is kept, to be put back in TearDown.
        previous_ = Lumapak::Platform::SetHttpTransport(
            std::make_shared<Lumapak::Platform::CurlHttpTransport>(authority_.Certificate()));
        // Comes after installer_ is built, since Answer() serves it, and before Release(), which
        // needs the server's origin for the download address.
        server_.emplace(authority_, [this](const Http::Request& request) { return Answer(request); });
        release_ = Release(installer_);
        offered_ = release_;
    }
    void TearDown() override {
        // The server's callback uses mutex_, installer_ and offered_. These are declared after
        // server_ and would be destroyed before it, so the server has to be gone before the
        // members are.
        server_.reset();
        if (previous_)
            Lumapak::Platform::SetHttpTransport(previous_);
    }

    // A signed installer image whose product version is `productVersion`.
    std::string Installer(const std::string& productVersion, const Authenticode::Signer* signer = nullptr) {
        using namespace PeTest;
        // Widens character by character, which is enough for the digits and dots of a version.
        std::u16string version(productVersion.begin(), productVersion.end());
        const Bytes resource = VersionResource({Table(u"040904b0", {Text(u"ProductVersion", version)})});
        const Image image = BuildImage(ImageWithResources({ResourceSpec{16, 1, resource}}));
        // The counter rises here and is only read in the next line, so both names share a number:
        // the first call makes setup-1.unsigned.exe and setup-1.exe. Separate names let one test
        // build several installers without overwriting.
        const fs::path in = dir_ / ("setup-" + std::to_string(++images_) + ".unsigned.exe");
        const fs::path out = dir_ / ("setup-" + std::to_string(images_) + ".exe");
        VkzTest::WriteFile(in, std::string(image.Data.begin(), image.Data.end()));
        // Without a signer of its own the image gets publisher_'s signature, the one that
        // Configuration() accepts.
        Authenticode::Authority::Sign(signer ? *signer : publisher_, in, out);
        return VkzTest::ReadFile(out);
    }
    // Size and digest are taken from the given bytes, so a release can be made to fit whatever
    // file a test wants to pass the metadata check. The server must be running, as its origin goes
    // into the release.
    ServiceRelease Release(const std::string& bytes) const {
        ServiceRelease release = MakeRelease(server_->Origin());
        release.Size = static_cast<std::int64_t>(bytes.size());
        release.Sha256 = Sha256Hex(bytes);
        return release;
    }
    ServiceUpdateConfiguration Configuration(bool msi = false) const {
        ServiceUpdateConfiguration configuration = MakeConfiguration(signer_, server_->Origin(), msi);
        configuration.Publisher = kPublisher;
        return configuration;
    }
    // Clients made here share data_, so a second client, such as the one in Staged(), sees the
    // same state and staging folders as the first.
    VkzServiceUpdates Client(const ServiceUpdateConfiguration& configuration) const {
        return VkzServiceUpdates(configuration, data_.Path());
    }
    VkzServiceUpdates Client() const { return Client(Configuration()); }

    // Called by the server for each request, while the test may be calling Offer() or
    // ServeDownload(); the lock is held until the reply is built, so one reply cannot mix old and
    // new settings.
    TlsLoopbackServer::Answer Answer(const Http::Request& request) {
        std::lock_guard lock(mutex_);
        // Compared by prefix because the target also carries a query with the nonce.
        if (request.Target.starts_with(VkzServiceUpdates::EndpointPath)) {
            if (metadataStatus_ != 200)
                return {Http::Response(metadataStatus_, "Failed", "")};
            // The request's nonce goes back into the signed claims, which ties the reply to this
            // request. The sequence grows with each signed reply, so a later one is never numbered
            // like an earlier one; a failed status returns above and uses up no number.
            auto claims = MakeClaims(QueryValue(request.Target, "nonce"), kNow, ++sequence_);
            claims.Release = offered_;
            return {Http::Response(200, "OK", R"({"metadata":")" + Sign(signer_, claims) + R"("})")};
        }
        // A download set by ServeDownload() is sent as it stands; otherwise the proper installer
        // is served with status 200.
        if (request.Target == kInstallerPath)
            return download_ ? TlsLoopbackServer::Answer{*download_, holdOpen_}
                             : TlsLoopbackServer::Answer{Http::Response(200, "OK", installer_)};
        return {Http::Response(404, "Not Found", "")};
    }
    // Takes a complete raw HTTP response, head included, which allows heads that do not fit their
    // body. It stays in force for later requests until it is replaced.
    void ServeDownload(std::string answer, bool holdOpen = false) {
        std::lock_guard lock(mutex_);
        download_ = std::move(answer);
        holdOpen_ = holdOpen;
    }
    // An empty optional makes the service reply with valid signed metadata that offers no release.
    void Offer(std::optional<ServiceRelease> release) {
        std::lock_guard lock(mutex_);
        offered_ = std::move(release);
    }
    // Counts by prefix, so metadata requests are found by their endpoint path whatever query
    // follows it.
    std::size_t RequestsFor(std::string_view target) const {
        std::size_t count = 0;
        for (const auto& request : server_->Requests())
            count += request.Target.starts_with(target) ? 1 : 0;
        return count;
    }
    std::vector<std::string> Staged() const {
        std::vector<std::string> names;
        std::error_code error;
        // With the error code a missing staging folder gives an empty range instead of an
        // exception, so "never created" and "nothing left in it" both read as no files.
        for (const auto& entry : fs::directory_iterator(Client().StagingFolder(), error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared first because anchors_ and noFolder_ build their values from it.
    VkzTest::TempDir dir_;
    VkzTest::TempDir data_;
    std::optional<Authenticode::Authority> root_;
    Authenticode::Signer publisher_;
    // OpenSSL's variables for its default trust store. Both are pointed into the test's own
    // folder, so the machine's installed certificates play no part in whether a signature is
    // accepted.
    VkzTest::ScopedEnv anchors_{"SSL_CERT_FILE", (dir_ / "root" / "ca.pem").string()};
    VkzTest::ScopedEnv noFolder_{"SSL_CERT_DIR", dir_.Path().string()};
    // Stands behind the server's TLS certificate only; installers are signed under root_, a
    // separate authority.
    VkzTest::TestAuthority authority_;
    VkzTest::ServiceUpdateSigner signer_;
    // Starts at kNow, the same time Answer() gives to the metadata, so a reply is neither old nor
    // from the future.
    Runtime::ManualClock clock_{Runtime::UtcTime(std::chrono::seconds(kNow))};
    // Declared after the clock it refers to, so the override ends before the clock is destroyed.
    Runtime::ScopedClockOverride clockOverride_{clock_};
    std::shared_ptr<const Lumapak::Platform::IHttpTransport> previous_;
    std::optional<TlsLoopbackServer> server_;
    std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
    // From here on files go to the recording opener, so a launch that passes every check still
    // starts nothing on the machine.
    Lumapak::Platform::ScopedShellOpenerOverride openerInEffect_{opener_};
    // Guards what Answer() reads while a test changes it through Offer() or ServeDownload().
    std::mutex mutex_;
    std::string installer_;
    ServiceRelease release_;
    std::optional<ServiceRelease> offered_;
    std::optional<std::string> download_;
    // Handed to the server along with download_, to keep the connection open once the bytes are
    // sent.
    bool holdOpen_ = false;
    int metadataStatus_ = 200;
    std::int64_t sequence_ = 0;
    int images_ = 0;
};

} // namespace

TEST_F(InstallerLaunchTest, AVerifiedInstallerIsStagedAndStartedAfterTheServiceOffersItAgain) {
    const auto client = Client();
    const fs::path path = client.DownloadAsync(release_).Get();
    // The client returns an absolute, normalized path, so the folder is brought into the same form
    // before comparing.
    EXPECT_EQ(path.parent_path(), fs::absolute(client.StagingFolder()).lexically_normal());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("[0-9a-f]{32}\\.exe")));
    EXPECT_EQ(VkzTest::ReadFile(path), installer_);
    // The download asks for no metadata, so the single request counted after the launch must come
    // from the launch itself.
    EXPECT_EQ(RequestsFor(VkzServiceUpdates::EndpointPath), 0u);

    const auto process = client.LaunchAsync(release_, path, "1.0.0").Get();
    EXPECT_NE(process, nullptr);
    EXPECT_EQ(opener_->Opened(), std::vector<fs::path>{path});
    EXPECT_EQ(RequestsFor(VkzServiceUpdates::EndpointPath), 1u);
    // The installer stays where it was verified.
    EXPECT_EQ(Staged(), std::vector<std::string>{path.filename().string()});
    // Both requests carry what the transport always sends and nothing else: no content encoding
    // is offered for bytes that are checked only once they are whole.
    const Http::Headers plain = {{"Host", server_->Origin().substr(std::string("https://").size())}, {"Accept", "*/*"}};
    // The whole header list is compared, so an added field such as Accept-Encoding would fail
    // here.
    for (const auto& request : server_->Requests())
        EXPECT_EQ(request.Fields, plain) << request.Target;
}

TEST_F(InstallerLaunchTest, WithoutAReleasedPublisherOrInMsiModeNothingIsDownloadedOrStarted) {
    auto noPublisher = Configuration();
    noPublisher.Publisher = std::nullopt;
    for (const auto& configuration : {noPublisher, Configuration(true)}) {
        const auto client = Client(configuration);
        EXPECT_EQ(Failure([&] { client.DownloadAsync(release_).Get(); }), kNotReleased);
        EXPECT_EQ(Failure([&] { client.DownloadPackageAsync(release_).Get(); }), kNotReleased);
        // No such file exists. The same message as for the downloads shows that the missing
        // release permission is found before the path is looked at.
        EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, client.StagingFolder() / "x.exe", "1.0.0").Get(); }),
                  kNotReleased);
    }
    // The program's own configuration is held to the same refusal, not just the ones assembled for
    // the test.
    const auto production = VkzServiceUpdates::CreateProduction(data_.Path(), false);
    EXPECT_EQ(Failure([&] { production.DownloadAsync(release_).Get(); }), kNotReleased);
    // The refusals come before any side effect: no request has reached the server and not even the
    // folder was created.
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_FALSE(fs::exists(Client().StagingFolder()));
    EXPECT_TRUE(opener_->Opened().empty());
}

// Every failed download leaves nothing in the staging folder.
TEST_F(InstallerLaunchTest, ABodyOtherThanTheSignedOneIsRefusedAndDeleted) {
    std::string tampered = installer_;
    // Flips one bit in the middle byte. The length stays the same, so the size check passes and
    // only the digest can tell.
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string redirect = Http::Response(302, "Found", "", {{"Location", "/elsewhere.exe"}});
    struct Row {
        const char* name;
        std::string answer;
        const char* message;
    };
    // An empty message accepts any failure text. The first two rows miss the signed size by one
    // byte on either side; the third fits it and has to fail on the digest.
    const std::vector<Row> rows = {
        {"one byte more", Http::Response(200, "OK", installer_ + "x"),
         "VKZ-Installer überschreitet seine signierte Größe."},
        {"one byte less", Http::Response(200, "OK", installer_.substr(1)), "VKZ-Installer ist unvollständig."},
        {"same size, other bytes", Http::Response(200, "OK", tampered), kMismatch},
        {"a redirect", redirect, ""},
        {"a failure status", Http::Response(500, "Server Error", installer_), ""},
        // Judged at the headers: a body far beyond the signed size does not turn it into a size failure.
        {"a failure status with a long body",
         Http::Response(503, "Service Unavailable", std::string(installer_.size() + 400000, 'x')),
         "Response status code does not indicate success: 503 (Service Unavailable)."},
    };
    const auto client = Client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the answer of the row before, so one client goes through all of them in turn.
        ServeDownload(row.answer);
        const std::string failure = Failure([&] { client.DownloadAsync(release_).Get(); });
        if (*row.message != '\0')
            EXPECT_EQ(failure, row.message);
        else
            EXPECT_NE(failure, "");
        EXPECT_TRUE(Staged().empty());
    }
    // The redirect names this path; no request for it means that the client did not follow.
    EXPECT_EQ(RequestsFor("/elsewhere.exe"), 0u);
    // The answer of the last row is still being served, so this is the 503, now checked for its
    // exception type as well.
    EXPECT_THROW(Client().DownloadAsync(release_).Get(), Lumapak::Core::Net::HttpRequestError);
}

TEST_F(InstallerLaunchTest, AFileOfTheExactSizeIsAcceptedAndTheSizeIsCheckedBeforeTheHash) {
    const auto client = Client();
    EXPECT_NO_THROW(client.DownloadAsync(release_).Get());
    ServiceRelease longer = release_;
    // The digest still fits the served bytes, so the size alone can refuse them: an installer of N
    // bytes is one short of the signed N + 1 and counts as incomplete.
    longer.Size += 1;
    ServeDownload(Http::Response(200, "OK", installer_));
    EXPECT_EQ(Failure([&] { client.DownloadAsync(longer).Get(); }), "VKZ-Installer ist unvollständig.");
}

TEST_F(InstallerLaunchTest, AStagingFolderThatIsALinkIsRefusedBeforeTheDownload) {
    const auto client = Client();
    // The link below needs its parent to exist. Its target is a real, empty folder, so a client
    // that followed the link would be able to write there and would be noticed at the end.
    fs::create_directories(client.StateFolder());
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", client.StagingFolder());
    EXPECT_EQ(Failure([&] { client.DownloadAsync(release_).Get(); }),
              "Der VKZ-Downloadordner verweist auf einen anderen Pfad.");
    EXPECT_EQ(RequestsFor(kInstallerPath), 0u);
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// A server that sends its head and then nothing cannot hold the download past its 300 s.
TEST_F(InstallerLaunchTest, ADownloadEndsAfterItsTimeLimit) {
    // The head promises the full installer but two bytes follow, and the connection stays open, so
    // the client can only go on waiting.
    ServeDownload("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(installer_.size()) + "\r\n\r\nMZ", true);
    auto download = Client().DownloadAsync(release_);
    // Time may move only once the request has arrived and a wait is pending on the manual clock.
    // Advanced earlier, the clock would have passed by before the limit was set, and the download
    // would not end.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return RequestsFor(kInstallerPath) == 1; }));
    ASSERT_TRUE(clock_.WaitForPending(1));
    // The two steps add up to the limit, 299 + 1 = 300 s, without any real waiting.
    clock_.Advance(std::chrono::seconds(299));
    clock_.Advance(std::chrono::seconds(1));
    // Running out of time shows as a cancellation, not as the HttpRequestError used for a failed
    // status.
    EXPECT_THROW(download.Get(), Lumapak::Core::OperationCanceledError);
    EXPECT_TRUE(Staged().empty());
}

TEST_F(InstallerLaunchTest, TheFileMustCarryThePublishersSignatureAndTheReleasesProductVersion) {
    // Issued by the same root and valid in time, so the letter case of the name is all that sets
    // it apart from the publisher.
    const Authenticode::Signer otherCase =
        root_->IssueSigner("lower", "/O=Test/CN=vkz test publisher", Authenticode::CurrentValidity());
    // The publisher's name on a certificate that may not sign code.
    const Authenticode::Signer serverOnly = root_->IssueSigner("server", std::string("/O=Test/CN=") + kPublisher,
                                                               Authenticode::CurrentValidity(), {}, "server_ext");
    struct Row {
        const char* name;
        std::string file;
        const char* message; // "" accepted
    };
    const std::vector<Row> rows = {
        {"four parts ending in .0", Installer("1.1.0.0"), ""},
        {"three parts", Installer("1.1.0"), ""},
        {"a fourth part other than 0", Installer("1.1.0.4"), "Ungültige VKZ-Version."},
        {"another version", Installer("1.1.1.0"), "VKZ-Installer hat eine andere Produktversion."},
        {"signer differs in letter case", Installer("1.1.0", &otherCase), kSignature},
        {"not signed", Authenticode::MakeImage(), kSignature},
        {"a certificate without code signing", Installer("1.1.0", &serverOnly), kSignature},
    };
    const auto client = Client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir_ / "candidate.exe";
        VkzTest::WriteFile(path, row.file);
        std::ifstream stream(path, std::ios::binary);
        // The release is made from the very file being checked, so size and digest fit in each row
        // and a refusal must come from the signature or the version.
        EXPECT_EQ(Failure([&] { client.VerifyFile(stream, path, Release(row.file)); }), row.message);
    }

    // The whole digest binds the file: one that differs only in its last byte is another file's.
    ServiceRelease lastByte = release_;
    // Changes the last hex digit: a '0' becomes '1', anything else becomes '0'. The digest is sure
    // to differ and keeps its length and alphabet, so it fails as a mismatch and not as malformed.
    lastByte.Sha256->back() = lastByte.Sha256->back() == '0' ? '1' : '0';
    const fs::path path = dir_ / "installer.exe";
    VkzTest::WriteFile(path, installer_);
    std::ifstream stream(path, std::ios::binary);
    EXPECT_EQ(Failure([&] { client.VerifyFile(stream, path, lastByte); }), kMismatch);
}

TEST_F(InstallerLaunchTest, ALaunchIsRefusedUnlessTheSameReleaseIsStillOfferedAndTheFileIsStaged) {
    const auto client = Client();
    // This one file serves every case below, so a refused launch must not delete it.
    const fs::path path = client.DownloadAsync(release_).Get();

    ServiceRelease otherNotes = release_;
    // File, size and digest are unchanged; a difference in the notes alone is enough for the
    // release to count as changed.
    otherNotes.Notes = "Andere Hinweise";
    Offer(otherNotes);
    EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, path, "1.0.0").Get(); }), kWithdrawn);
    Offer(std::nullopt);
    EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, path, "1.0.0").Get(); }), kWithdrawn);

    // With the right release on offer again, the refusals that follow are due to where the file
    // lies.
    Offer(release_);
    const fs::path copy = client.StateFolder() / "copy.exe";
    fs::copy_file(path, copy);
    EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, copy, "1.0.0").Get(); }),
              "VKZ-Installer liegt außerhalb des eigenen Downloadordners.");
    // As text this path begins with the staging folder, but it leads to the copy beside it;
    // comparing prefixes without resolving ".." would let it through.
    EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, client.StagingFolder() / ".." / "copy.exe", "1.0.0").Get(); }),
              "VKZ-Installer liegt außerhalb des eigenen Downloadordners.");

    // A folder whose name only begins with the staging folder's is another folder.
    const fs::path sibling = client.StateFolder() / "ServiceUpdateStaging2";
    fs::create_directories(sibling);
    // Same name and same bytes as the staged installer, which leaves the folder as the only
    // difference.
    fs::copy_file(path, sibling / path.filename());
    EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, sibling / path.filename(), "1.0.0").Get(); }),
              "VKZ-Installer liegt außerhalb des eigenen Downloadordners.");

    // Linux tells names apart by letter case: a folder named like the staging folder is another one.
    const fs::path otherCase = client.StateFolder() / "serviceupdatestaging";
    fs::create_directories(otherCase);
    fs::copy_file(path, otherCase / path.filename());
    EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, otherCase / path.filename(), "1.0.0").Get(); }),
              "VKZ-Installer liegt außerhalb des eigenen Downloadordners.");

    // The file is checked again at the start, not only after the download.
    const std::string staged = VkzTest::ReadFile(path);
    // Overwritten with the same number of bytes, so the size still fits and the digest has to
    // catch the change.
    VkzTest::WriteFile(path, std::string(staged.size(), 'x'));
    EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, path, "1.0.0").Get(); }), kMismatch);
    // Put back, so that the next two failures come from the service and from the shell.
    VkzTest::WriteFile(path, staged);

    metadataStatus_ = 500;
    // If the service cannot be asked, the launch fails; having verified the file earlier does not
    // stand in for its answer.
    EXPECT_THROW(client.LaunchAsync(release_, path, "1.0.0").Get(), Lumapak::Core::Net::HttpRequestError);
    metadataStatus_ = 200;
    opener_->givesProcess_ = false;
    EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, path, "1.0.0").Get(); }),
              "VKZ-Installer konnte nicht geöffnet werden.");
    // One entry, from the launch just above: none of the earlier refusals got as far as opening a
    // file.
    EXPECT_EQ(opener_->Opened(), std::vector<fs::path>{path});
}

// The staging folder keeps the installer from being replaced between its check and its start only
// while it and the folder above it are this user's alone: checked before the download and again
// before the start.
TEST_F(InstallerLaunchTest, AStagingFolderOthersMayChangeIsRefusedBeforeTheDownloadAndTheStart) {
    const auto client = Client();
    // The fake query compares normalized paths with the foreign folder, so the table has to hold
    // them in that form.
    const fs::path staging = fs::absolute(client.StagingFolder()).lexically_normal();
    // Owners are faked: the tests run as one user (root), who cannot make a folder of another here.
    std::optional<fs::path> foreign;
    // Link and mode facts are the real ones from the file system; only the owner is replaced, and
    // only for the folder named in foreign.
    Lumapak::Platform::SetFakeFileProtectionQuery(
        [&](const fs::path& path, std::error_code& error) -> std::optional<Lumapak::Platform::FileProtection> {
            struct stat facts {};
            // lstat describes a link itself, whereas stat would report on its target and the link
            // test below could not be true.
            if (::lstat(path.c_str(), &facts) != 0) {
                error.assign(errno, std::generic_category());
                return std::nullopt;
            }
            error.clear();
            const bool other = foreign && fs::path(path).lexically_normal() == *foreign;
            // The id 4242 merely has to differ from the user running the tests. Write permission
            // for group or others sets the last field: mode 0770 does, 0700 does not.
            return Lumapak::Platform::FileProtection{S_ISLNK(facts.st_mode), other ? 4242u : facts.st_uid,
                                                     (facts.st_mode & (S_IWGRP | S_IWOTH)) != 0};
        });
    // Declared after foreign and therefore destroyed first: the query holds a reference to foreign
    // and must be removed before that goes. It also runs when an exception ends the test early.
    struct Restore {
        ~Restore() { Lumapak::Platform::SetFakeFileProtectionQuery({}); }
    } restore;

    struct Row {
        const char* name;
        fs::path folder;
        fs::perms mode;
        bool otherOwner;
    };
    const fs::perms own = fs::perms::owner_all;
    // Each row spoils one thing in one of the two folders, so a check left out for either of them
    // shows up under its own name.
    const Row rows[] = {
        {"staging folder open to all", staging, fs::perms::all, false},
        {"staging folder its group may write", staging, own | fs::perms::group_all, false},
        {"parent open to all", staging.parent_path(), fs::perms::all, false},
        {"staging folder of another user", staging, own, true},
        {"parent of another user", staging.parent_path(), own, true},
    };
    // Makes both folders private again before it applies a row, so rows do not build on each
    // other; a null row leaves them private.
    const auto make = [&](const Row* row) {
        fs::create_directories(staging);
        // Set outright, since a new folder's mode depends on the umask and an existing one keeps
        // what the last row gave it.
        fs::permissions(staging, own);
        fs::permissions(staging.parent_path(), own);
        foreign.reset();
        if (row) {
            fs::permissions(row->folder, row->mode);
            if (row->otherOwner)
                foreign = row->folder;
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("download: ") + row.name);
        make(&row);
        EXPECT_EQ(Failure([&] { client.DownloadAsync(release_).Get(); }), kNotPrivate);
        // The count runs over all rows so far, so no refused download has asked for the installer.
        EXPECT_EQ(RequestsFor(kInstallerPath), 0u);
        EXPECT_TRUE(Staged().empty());
    }

    make(nullptr);
    // Downloaded while the folders are private. The rows below then change the folders alone, so
    // the refusal cannot come from the file or the release.
    const fs::path path = client.DownloadAsync(release_).Get();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("start: ") + row.name);
        make(&row);
        EXPECT_EQ(Failure([&] { client.LaunchAsync(release_, path, "1.0.0").Get(); }), kNotPrivate);
        EXPECT_TRUE(opener_->Opened().empty());
    }
    // The same file starts once the folders are private again, so the refusals neither removed nor
    // altered it.
    make(nullptr);
    EXPECT_NO_THROW(client.LaunchAsync(release_, path, "1.0.0").Get());
    EXPECT_EQ(opener_->Opened(), std::vector<fs::path>{path});
}
