/*
 * Checks how a pre-indexed source is refreshed: the version probe, the conditional download, the
 * judgement of the package's signature and publisher, and the swap of the extracted index into its
 * place. A loopback HTTP server plays the source, while scoped overrides replace the trust
 * settings, the address rules, the file mover and the clock as a test needs. The signed packages
 * are made once and shared, so a test that needs a damaged one changes a copy. Update works on the
 * record it is given as well as on the source's folder, and the tests look at both, above all
 * after a failure.
 */
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"
#include "Vestrel/Tamsel/Core/SourceTrust.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/Platform/FileSystem.h"

#include "AuthenticodeTestKit.h"
#include "IndexFixture.h"
#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Vestrel::Tamsel::Core;
using namespace std::chrono_literals;
using Lumapak::Core::InvalidOperationError;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;
using VkzTest::IndexFixture::Catalog;
namespace Http = VkzTest::Http;
namespace Fixture = VkzTest::IndexFixture;
namespace Pki = VkzTest::Authenticode;
namespace fs = std::filesystem;

namespace {

// The signer subject as the package manifest writes it.
constexpr std::string_view kPublisher = "CN=Vkz Test Index Publisher, O=Vkz Tests";
// Plain text and no database: the tests only compare its bytes to see whether the index was
// replaced.
constexpr std::string_view kOldIndex = "the old index";

// A test PKI, the packages it signs and the trust settings that accept them.
struct Packages {
    // Declared first and so destroyed last, after the authorities whose folders lie in it.
    TempDir dir;
    std::unique_ptr<Pki::Authority> root;
    std::unique_ptr<Pki::Authority> otherRoot;
    Fixture::PackageSigner publisher;
    // Chains to the trusted root but carries another name, so only the publisher check can refuse
    // it. The signer below is the reverse case: the right name under a root that Trust() does not
    // list.
    Fixture::PackageSigner stranger;
    Fixture::PackageSigner untrusted;
    std::string v2Index;
    std::string v1Index;
    std::string v2Package;
    std::string v1Package;

    Packages() {
        root = std::make_unique<Pki::Authority>(dir / "root", "Vkz Test Root", "ec");
        otherRoot = std::make_unique<Pki::Authority>(dir / "other", "Vkz Other Root", "ec");
        // Subjects in the order written below, as the package manifests name them.
        root->KeepRequestedSubjects();
        otherRoot->KeepRequestedSubjects();
        // The subject is given twice because the two forms run in opposite directions: openssl's
        // starts with O, the manifest's text with CN.
        publisher = Signer(*root, "publisher", "/O=Vkz Tests/CN=Vkz Test Index Publisher", std::string(kPublisher));
        stranger = Signer(*root, "stranger", "/O=Vkz Tests/CN=Someone Else", "CN=Someone Else, O=Vkz Tests");
        untrusted =
            Signer(*otherRoot, "untrusted", "/O=Vkz Tests/CN=Vkz Test Index Publisher", std::string(kPublisher));
        // One catalogue is written in both schemas. The two files differ in their bytes, which is
        // how a test tells from the installed index which package was used.
        const auto catalog = Catalog::Generate({21, 10});
        catalog.WriteSchema2(dir / "v2.db");
        catalog.WriteSchema1(dir / "v1.db");
        v2Index = ReadFile(dir / "v2.db");
        v1Index = ReadFile(dir / "v1.db");
        v2Package = Fixture::PackSourcePackage(dir / "v2.db", &publisher);
        v1Package = Fixture::PackSourcePackage(dir / "v1.db", &publisher);
    }

    static Fixture::PackageSigner Signer(Pki::Authority& authority, const std::string& name, const std::string& subject,
                                         const std::string& publisher) {
        const auto signer = authority.IssueSigner(name, subject, Pki::CurrentValidity());
        // The empty third member is the list of intermediate certificates to offer with the
        // signature; a signer issued by the root itself needs none.
        return {signer.Certificate, signer.Key, {}, publisher};
    }

    // Ties the identifier "Test.Source" to the expected publisher and trusts only the first root.
    // A source with another identifier has no publisher under these settings.
    SourceTrustSettings Trust() const {
        SourceTrustSettings settings;
        settings.ExpectedPublishers.emplace("Test.Source", std::string(kPublisher));
        settings.TrustAnchors = root->Certificate();
        return settings;
    }
};

// Trust settings and address rules (plain http to the loopback server, unless told otherwise) in
// effect while it lives.
struct TrustInEffect {
    explicit TrustInEffect(SourceTrustSettings trust, bool loopback = true) : settings(std::move(trust)) {
        rules.AllowLoopbackHttp = loopback;
    }
    // The settings and rules stand above the two overrides because members are initialised in the
    // order of their declaration and destroyed in reverse: the overrides are built from them and
    // end before them.
    SourceTrustSettings settings;
    SourceAddressRules rules;
    ScopedSourceTrustOverride useTrust{settings};
    ScopedSourceAddressRulesOverride useRules{rules};
};

Packages& Shared() {
    // Made at the first call, which signs packages with outside tools. Tests must therefore ask
    // ToolsMissing first and skip before they come here.
    static Packages packages;
    return packages;
}

bool ToolsMissing() { return !Pki::SigningToolsAvailable(); }

struct Answer {
    int Status = 200;
    std::string Body;
    Http::Headers Headers;
};

// One scripted exchange: the request line the server expects to see, and its answer.
struct Exchange {
    std::string Request; // "GET /cache/source2.msix"
    Answer Reply;
};

// The cases fill this by position, so the order of the members is part of the table: message,
// error, the three record fields, the index and whether LastUpdate is set. An unset field is
// checked as well and means that the record must hold nothing there.
struct Expected {
    std::optional<std::string> Message;
    // Set when Update raises: the whole message.
    std::optional<std::string> Error;
    Text SourceVersion;
    Text ETag;
    Text LastModified;
    // The index afterwards: kOldIndex, the schema 2 or 1 index, or none.
    std::optional<std::string> Index;
    bool LastUpdateSet = false;
};

// LastUpdate has no place here because it starts unset in each case; a value found afterwards was
// put there by Update.
struct Initial {
    bool IndexPresent = false;
    Text SourceVersion;
    Text ETag;
    Text LastModified;
};

struct Case {
    const char* Label;
    Initial Start;
    std::vector<Exchange> Script;
    Expected Result;
    // Headers each request must (value) or must not (nullopt) carry, by request index.
    std::vector<std::map<std::string, std::optional<std::string>>> Sent = {};
};

// The version itself begins with "v" and the outcome line puts another in front, hence "(vv7)" in
// the expected messages.
const Http::Headers kValidators = {
    {"x-ms-meta-sourceversion", "v7"}, {"ETag", "W/\"e1\""}, {"Last-Modified", "Tue, 15 Nov 1994 12:45:26 GMT"}};

// Runs one refresh against a server that follows the script, then compares the outcome, the
// record, the files and the headers sent.
void RunCase(const Case& c) {
    SCOPED_TRACE(c.Label);
    auto& p = Shared();
    // The handler runs on the server's side, apart from the thread that calls Update, and changes
    // both the script's position and the list of unexpected requests.
    std::mutex lock;
    std::size_t next = 0;
    std::vector<std::string> unexpected;
    Http::LoopbackServer server([&](const Http::Request& request) -> std::optional<std::string> {
        std::lock_guard guard(lock);
        const std::string line = request.Method + " " + request.Target;
        // A request out of turn is noted and answered with 500 and does not move the script on. It
        // then shows up both as unexpected and, as a rule, as a script that was not finished.
        if (next >= c.Script.size() || c.Script[next].Request != line) {
            unexpected.push_back(line);
            return Http::Response(500, "Unexpected", "");
        }
        const auto& reply = c.Script[next++].Reply;
        // An answer to HEAD carries the headers but no body; a body would be left on the
        // connection as stray bytes.
        return Http::Response(reply.Status, "Status", reply.Body, reply.Headers, request.Method != "HEAD");
    });
    const TrustInEffect trust(p.Trust());
    TempDir root;
    // The address ends in two slashes on purpose: the scripts expect "/cache/source2.msix", so
    // trailing slashes must be dropped before the file name is added.
    SourceRecord source(std::string("test"), SourceKind::PreIndexed, server.Url("/cache//"),
                        std::string("Test.Source"));
    source.SourceVersion = c.Start.SourceVersion;
    source.ETag = c.Start.ETag;
    source.LastModified = c.Start.LastModified;
    // The last argument must be the same false that Update gets below, or the test would prepare
    // and inspect another folder than the one Update uses.
    const fs::path folder = SourceStoreManager::SourceStateDir(source, root.Path(), false);
    if (c.Start.IndexPresent) {
        fs::create_directories(folder);
        WriteFile(folder / "index.db", kOldIndex);
        // Stands for the write-ahead log of the old index, to see what becomes of it in an update.
        WriteFile(folder / "index.db-wal", "wal");
    }
    Lumapak::Core::Net::HttpClient http;
    http.SetTimeout(10s);

    std::optional<std::string> message;
    std::optional<std::string> error;
    // Only InvalidOperationError counts as an expected failure. Another exception type leaves
    // RunCase and fails the test.
    try {
        message = PreIndexedSource::Update(http, source, root.Path(), false);
    } catch (const InvalidOperationError& e) {
        error = e.what();
    }
    EXPECT_EQ(message, c.Result.Message);
    EXPECT_EQ(error, c.Result.Error);
    // The streamed part is evaluated only if the check fails, so front() is not reached while the
    // list is empty.
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    EXPECT_EQ(next, c.Script.size()) << "not every scripted request was made";
    EXPECT_EQ(source.SourceVersion, c.Result.SourceVersion);
    EXPECT_EQ(source.ETag, c.Result.ETag);
    EXPECT_EQ(source.LastModified, c.Result.LastModified);
    // LastUpdate is set both by an update and by an "Already up to date" answer, but not by a
    // failure.
    EXPECT_EQ(source.LastUpdate.has_value(), c.Result.LastUpdateSet);
    if (c.Result.Index) {
        EXPECT_EQ(ReadFile(folder / "index.db"), *c.Result.Index);
    } else {
        EXPECT_FALSE(fs::exists(folder / "index.db"));
    }
    // SQLite could apply a leftover write-ahead log to the new database beside it, so the log must
    // not outlive the index it belongs to. Where nothing was replaced it is not checked.
    if (c.Result.Message && c.Result.Message->rfind("Updated", 0) == 0) {
        EXPECT_FALSE(fs::exists(folder / "index.db-wal")) << "side files go with the old index";
    }
    // The folder may not exist if nothing was ever stored in it. Where it does, no "index.*.tmp"
    // file may remain, whether the update went through or failed.
    if (fs::exists(folder)) {
        for (const auto& file : fs::directory_iterator(folder)) {
            EXPECT_FALSE(file.path().filename().string().rfind("index.", 0) == 0 && file.path().extension() == ".tmp")
                << "temporary file left: " << file.path();
        }
    }
    const auto requests = server.Requests();
    // Sent may be shorter than the script; requests without an entry are not checked. An unset
    // value asks for the header to be absent.
    for (std::size_t i = 0; i < c.Sent.size() && i < requests.size(); ++i) {
        for (const auto& [name, value] : c.Sent[i]) {
            EXPECT_EQ(requests[i].Header(name), value) << "request " << i << " header " << name;
        }
    }
}

TEST(PreIndexedPackage, UpdateFollowsTheServerScript) {
    if (ToolsMissing()) {
        GTEST_SKIP() << "openssl and osslsigncode are needed to sign test packages";
    }
    auto& p = Shared();
    const std::string failed = "Failed to update preindexed source 'test': ";
    const std::string rfc = "Tue, 15 Nov 1994 12:45:26 GMT";
    // Used where a 304 would be of no use or where the stored validators are malformed: the
    // request must then ask for the whole package.
    const std::map<std::string, std::optional<std::string>> unconditional = {{"If-None-Match", std::nullopt},
                                                                             {"If-Modified-Since", std::nullopt}};
    // The schema 2 package is tried first, then schema 1; a missing package or a 304 without an
    // index leads on to the next. A HEAD goes ahead of the GET where both an index and a stored
    // version exist. If the probe matches, as "ABC" does with the server's "abc", the record keeps
    // its own spelling, the message shows the server's, and the ETag is taken from the HEAD. Where
    // neither package exists, the failure has nothing after its fixed opening.
    const std::vector<Case> cases = {
        {"no index: a plain GET",
         {},
         {{"GET /cache/source2.msix", {200, p.v2Package, kValidators}}},
         {"Updated from source2.msix (vv7)", std::nullopt, "v7", "W/\"e1\"", rfc, p.v2Index, true},
         {unconditional}},
        {"no index: 304 counts as a failure status",
         {},
         {{"GET /cache/source2.msix", {304, "", {}}}, {"GET /cache/source.msix", {200, p.v1Package, {}}}},
         {"Updated from source.msix", std::nullopt, std::nullopt, std::nullopt, std::nullopt, p.v1Index, true}},
        {"probe matches ignoring case",
         {true, "ABC", std::nullopt, std::nullopt},
         {{"HEAD /cache/source2.msix", {200, "", {{"x-ms-meta-sourceversion", "abc"}, {"ETag", "\"h\""}}}}},
         {"Already up to date from source2.msix (vabc)", std::nullopt, "ABC", "\"h\"", std::nullopt,
          std::string(kOldIndex), true}},
        {"probe differs, conditional GET answers 304",
         {true, "1", "\"e0\"", "Sun, 06 Nov 1994 08:49:37 GMT"},
         {{"HEAD /cache/source2.msix", {200, "", {{"x-ms-meta-sourceversion", "2"}}}},
          {"GET /cache/source2.msix", {304, "", {{"ETag", "\"e2\""}}}}},
         {"Already up to date from source2.msix", std::nullopt, "1", "\"e2\"", "Sun, 06 Nov 1994 08:49:37 GMT",
          std::string(kOldIndex), true},
         {{}, {{"If-None-Match", "\"e0\""}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}}},
        {"validators that do not parse are not sent; no version, no probe",
         {true, std::nullopt, "unquoted", "yesterday"},
         {{"GET /cache/source2.msix", {200, p.v2Package, {}}}},
         {"Updated from source2.msix", std::nullopt, std::nullopt, "unquoted", "yesterday", p.v2Index, true},
         {unconditional}},
        {"a stored version the server no longer sends is cleared",
         {true, "5", std::nullopt, std::nullopt},
         {{"HEAD /cache/source2.msix", {200, "", {}}}, {"GET /cache/source2.msix", {200, p.v2Package, {}}}},
         {"Updated from source2.msix", std::nullopt, std::nullopt, std::nullopt, std::nullopt, p.v2Index, true}},
        {"schema 2 missing, schema 1 used",
         {},
         {{"GET /cache/source2.msix", {404, "", {}}}, {"GET /cache/source.msix", {200, p.v1Package, kValidators}}},
         {"Updated from source.msix (vv7)", std::nullopt, "v7", "W/\"e1\"", rfc, p.v1Index, true}},
        {"both missing",
         {true, "1", "\"e\"", std::nullopt},
         {{"HEAD /cache/source2.msix", {404, "", {}}},
          {"GET /cache/source2.msix", {404, "", {}}},
          {"HEAD /cache/source.msix", {404, "", {}}},
          {"GET /cache/source.msix", {404, "", {}}}},
         {std::nullopt, failed, "1", "\"e\"", std::nullopt, std::string(kOldIndex), false}},
        {"the last candidate has no index",
         {},
         {{"GET /cache/source2.msix", {404, "", {}}},
          {"GET /cache/source.msix",
           {200, Fixture::PackArchive({{"AppxManifest.xml", Fixture::PackageManifest(kPublisher)}}, &p.publisher),
            kValidators}}},
         {std::nullopt, failed + "No Public/index.db in source.msix", std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, false}},
    };
    for (const auto& c : cases) {
        RunCase(c);
    }
}

TEST(PreIndexedPackage, UnreadablePackagesAndPlainHttpFailTheUpdate) {
    if (ToolsMissing()) {
        GTEST_SKIP() << "openssl and osslsigncode are needed to sign test packages";
    }
    auto& p = Shared();
    // The first round may use plain http to the loopback server and gets a file that is no
    // archive; the second round may not, and should fail on the address alone.
    for (const bool loopback : {true, false}) {
        std::atomic<int> requests{0};
        Http::LoopbackServer server([&](const Http::Request& request) -> std::optional<std::string> {
            ++requests;
            return request.Target == "/source2.msix" ? Http::Response(200, "OK", "not a zip")
                                                     : Http::Response(404, "Not Found", "");
        });
        const TrustInEffect trust(p.Trust(), loopback);
        TempDir root;
        SourceRecord source(std::string("test"), SourceKind::PreIndexed, server.Url(""), std::string("Test.Source"));
        Lumapak::Core::Net::HttpClient http;
        try {
            PreIndexedSource::Update(http, source, root.Path(), false);
            ADD_FAILURE() << "no failure";
        } catch (const InvalidOperationError& error) {
            const std::string text = error.what();
            // The first round's message still names source2.msix although the last answer was the
            // 404 for source.msix: the failure that says more is not covered up by a missing file.
            if (loopback) {
                EXPECT_NE(text.find("source2.msix is no readable package"), std::string::npos) << text;
                // One GET for each of the two package names. The record has no stored version, so
                // no HEAD is sent.
                EXPECT_EQ(requests, 2);
            } else {
                EXPECT_NE(text.find("is not an https address: " + server.Url("/source.msix")), std::string::npos)
                    << text;
                // The address is refused before a connection is made, so the server has seen
                // nothing.
                EXPECT_EQ(requests, 0);
            }
        }
        EXPECT_EQ(source.LastUpdate, std::nullopt);
    }
}

// --- Package signatures ---------------------------------------------------------------------------

// Offers `package` as the source's schema 2 package (schema 1 missing) and updates a source of that
// identifier, under `trust` or, without, under the settings the program ships; the outcome line or
// the failure's text.
std::string UpdateFrom(const std::string& package, const std::optional<SourceTrustSettings>& trust,
                       const std::string& identifier = "Test.Source") {
    Http::LoopbackServer server([&](const Http::Request& request) -> std::optional<std::string> {
        return request.Target == "/cache/source2.msix" ? Http::Response(200, "OK", package)
                                                       : Http::Response(404, "Not Found", "");
    });
    SourceAddressRules rules;
    rules.AllowLoopbackHttp = true;
    const ScopedSourceAddressRulesOverride useRules(rules);
    // A local that stands above the optional override, so it lives longer than the override built
    // from it.
    SourceTrustSettings settings = trust.value_or(SourceTrustSettings{});
    // The override is made only if settings were passed. Making one from default-constructed
    // settings instead would replace the settings in effect, which the tests of the shipped ones
    // want to keep.
    std::optional<ScopedSourceTrustOverride> useTrust;
    if (trust) {
        useTrust.emplace(settings);
    }
    TempDir root;
    SourceRecord source(std::string("test"), SourceKind::PreIndexed, server.Url("/cache"), identifier);
    Lumapak::Core::Net::HttpClient http;
    http.SetTimeout(10s);
    try {
        // Success and failure both come back as text, so callers tell them apart by how the text
        // starts.
        return PreIndexedSource::Update(http, source, root.Path(), false);
    } catch (const InvalidOperationError& error) {
        return error.what();
    }
}

// Reads a little-endian number of up to 4 bytes by walking from the last byte to the first: the
// bytes 34 12 with width 2 give 0x12, then 0x12 << 8 | 0x34 = 0x1234. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended.
std::uint32_t Le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// Where a small archive's end record and the central directory record of `name` are.
std::size_t EndRecordAt(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }
// Starts at the directory offset held at byte 16 of the end record and steps from record to
// record. Each has 46 fixed bytes followed by name, extra field and comment, whose lengths are at
// 28, 30 and 32. The name must be an entry of the archive, since finding it is what ends the walk.
std::size_t CentralRecordOf(const std::string& zip, std::string_view name) {
    std::size_t at = Le(zip, EndRecordAt(zip) + 16, 4);
    while (zip.compare(at + 46, Le(zip, at + 28, 2), name) != 0) {
        at += 46 + Le(zip, at + 28, 2) + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
    }
    return at;
}
// The first byte of the entry's stored (compressed) data.
std::size_t DataOf(const std::string& zip, std::string_view name) {
    // Byte 42 of the directory record holds the offset of the entry's local header. That header
    // has 30 fixed bytes and its own name and extra lengths, which have to be read from it because
    // its extra field may differ from the directory's.
    const std::size_t local = Le(zip, CentralRecordOf(zip, name) + 42, 4);
    return local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
}

// The archive with ZIP64 end records in front of its end record, whose fields then hold all ones, as
// packaging tools write them.
std::string WithZip64EndRecords(const std::string& zip) {
    const std::size_t end = EndRecordAt(zip);
    // The opposite of Le: writes the lowest byte first, so le(45, 2) gives the bytes 2D 00.
    const auto le = [](std::uint64_t value, int width) {
        std::string out;
        for (int i = 0; i < width; ++i) {
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        }
        return out;
    };
    const std::uint64_t count = Le(zip, end + 10, 2);
    // The 44 is the size of the rest of the record: 56 bytes in all, less the 4 of its mark and
    // the 8 of this size field. The entry count, directory size and directory offset are copied
    // from the old end record into 8-byte fields.
    const std::string record = std::string("PK\x06\x06", 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                               le(count, 8) + le(count, 8) + le(Le(zip, end + 12, 4), 8) + le(Le(zip, end + 16, 4), 8);
    // Points at the ZIP64 record, which starts where the old end record was and so at `end`. The
    // locator has to come directly before the final end record, where readers look for it.
    const std::string locator = std::string("PK\x06\x07", 4) + le(0, 4) + le(end, 8) + le(1, 4);
    // All ones in the counts, size and offset send a reader to the ZIP64 record for the real
    // values. The first le(0, 4) covers the two 2-byte disk numbers, which stay 0.
    const std::string last = std::string("PK\x05\x06", 4) + le(0, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) +
                             le(0xFFFFFFFF, 4) + le(0xFFFFFFFF, 4) + le(0, 2);
    return zip.substr(0, end) + record + locator + last;
}

TEST(PreIndexedPackage, PackageSignaturesAreJudgedAsOsslsigncodeJudgesThem) {
    if (ToolsMissing()) {
        GTEST_SKIP() << "openssl and osslsigncode are needed to sign test packages";
    }
    auto& p = Shared();
    // An authority below the trusted root. A signature made through it can be checked only if the
    // intermediate certificate is offered too, so it is listed with the signer.
    Pki::Authority intermediate(p.dir / "intermediate", "Vkz Test Intermediate", "ec", *p.root);
    intermediate.KeepRequestedSubjects();
    const auto viaIssued = intermediate.IssueSigner("via", "/O=Vkz Tests/CN=Vkz Test Index Publisher",
                                                    Pki::CurrentValidity(), {intermediate.Certificate()});
    const Fixture::PackageSigner viaIntermediate{
        viaIssued.Certificate, viaIssued.Key, {intermediate.Certificate()}, std::string(kPublisher)};
    // Has the publisher's subject and the trusted root, so the purpose of the certificate is the
    // only thing left to refuse.
    const auto serverIssued = p.root->IssueSigner("server", "/O=Vkz Tests/CN=Vkz Test Index Publisher",
                                                  Pki::CurrentValidity(), {}, "server_ext");
    const Fixture::PackageSigner server{serverIssued.Certificate, serverIssued.Key, {}, std::string(kPublisher)};
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"AppxManifest.xml", Fixture::PackageManifest(kPublisher)}, {"Public/index.db", p.v2Index}};
    const auto withEntry = [&](std::pair<std::string, std::string> extra) {
        auto all = entries;
        all.push_back(std::move(extra));
        return all;
    };
    // Works on a copy, since the shared package is used by other tests.
    const auto changed = [&](const std::function<void(std::string&)>& change) {
        std::string bytes = p.v2Package;
        change(bytes);
        return bytes;
    };
    // The server sends no version header here, so the outcome line ends without a version in
    // brackets.
    const std::string updated = "Updated from source2.msix";
    const std::string refused = "Failed to update preindexed source 'test': No Public/index.db in source2.msix that "
                                "verifies: ";
    const std::string mismatch = refused + "the package's content does not match its signature";

    struct PackageCase {
        const char* Label;
        std::string Package;
        std::string Outcome; // the update's whole outcome, or the start of its failure
        bool AskOsslsigncode = true; // false where the outcome rests on the publisher, which it does not judge
    };
    // The signature covers the entries' data and the directory without the signature's own record.
    // A flipped bit in that record therefore passes, while the same flip in the index's record is
    // a mismatch. The signature has to be the last entry, and ZIP64 records must be there before
    // signing. The publisher is checked on two sides: the signer must match the package's manifest
    // and also the publisher set for the source.
    const std::vector<PackageCase> cases = {
        {"signed by the source's publisher", p.v2Package, updated},
        {"signed with SHA-512, the block map's hash method",
         Fixture::PackArchive(
             withEntry({"AppxBlockMap.xml", Fixture::BlockMap("http://www.w3.org/2001/04/xmlenc#sha512")}),
             &p.publisher),
         updated},
        {"with a code integrity catalogue",
         Fixture::PackArchive(withEntry({"AppxMetadata/CodeIntegrity.cat", "catalogue bytes"}), &p.publisher), updated},
        {"with ZIP64 end records",
         Fixture::SignPackage(WithZip64EndRecords(Fixture::PackArchive(entries)), p.publisher), updated},
        {"with the intermediate offered", Fixture::PackArchive(entries, &viaIntermediate), updated},
        {"the signature's own directory record changed",
         changed([](std::string& b) { b[CentralRecordOf(b, "AppxSignature.p7x") + 4] ^= 0x01; }), updated},
        {"a byte of the index's stored data changed",
         changed([](std::string& b) { b[DataOf(b, "Public/index.db") + 10] ^= 0x01; }), mismatch},
        {"the index's directory record changed",
         changed([](std::string& b) { b[CentralRecordOf(b, "Public/index.db") + 4] ^= 0x01; }), mismatch},
        {"a comment added to the end record", changed([](std::string& b) {
             // Sets the comment length at byte 20 of the end record to 2 and appends two bytes to
             // match, so the archive stays well formed and only the signature can show the change.
             b[EndRecordAt(b) + 20] = 2;
             b += "hi";
         }),
         mismatch},
        {"the signature file moved in front of the others",
         Fixture::PackArchive({{"AppxSignature.p7x", Fixture::ReadEntry(p.v2Package, "AppxSignature.p7x")},
                               {"AppxManifest.xml", Fixture::ReadEntry(p.v2Package, "AppxManifest.xml")},
                               {"Public/index.db", p.v2Index},
                               {"AppxBlockMap.xml", Fixture::ReadEntry(p.v2Package, "AppxBlockMap.xml")},
                               {"[Content_Types].xml", Fixture::ReadEntry(p.v2Package, "[Content_Types].xml")}}),
         mismatch + ": The signature of source2.msix is not its last entry"},
        {"unsigned", Fixture::PackArchive(entries), refused + "the package is not signed"},
        {"signed under another root", Fixture::PackSourcePackage(p.dir / "v2.db", &p.untrusted),
         refused + "the signature or its certificate chain does not verify (0x800B010A)"},
        {"signed with a server certificate", Fixture::PackArchive(entries, &server),
         refused + "the signature or its certificate chain does not verify (0x800B0110)", false},
        {"the manifest names another publisher",
         Fixture::PackSourcePackage(p.dir / "v2.db", &p.publisher, "CN=Someone Else, O=Vkz Tests"),
         refused + "the signer 'CN=Vkz Test Index Publisher, O=Vkz Tests' is not the publisher 'CN=Someone Else, "
                   "O=Vkz Tests' that the package's manifest names",
         false},
        {"the manifest has no identity",
         Fixture::PackArchive({{"AppxManifest.xml", "<?xml version=\"1.0\"?><Package><Properties/></Package>"},
                               {"Public/index.db", p.v2Index}},
                              &p.publisher),
         refused + "the package's manifest names no publisher", false},
        {"the manifest's identity is not the package's own",
         Fixture::PackArchive({{"AppxManifest.xml", "<Package><Dependencies><Identity Publisher=\"" +
                                                        std::string(kPublisher) + "\"/></Dependencies></Package>"},
                               {"Public/index.db", p.v2Index}},
                              &p.publisher),
         refused + "the package's manifest names no publisher", false},
        {"signed by another publisher that its manifest names",
         Fixture::PackSourcePackage(p.dir / "v2.db", &p.stranger),
         refused + "the signer 'CN=Someone Else, O=Vkz Tests' is not the source's publisher", false},
    };
    for (const PackageCase& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string outcome = UpdateFrom(c.Package, p.Trust());
        EXPECT_EQ(outcome.substr(0, c.Outcome.size()), c.Outcome) << outcome;
        if (c.AskOsslsigncode) {
            // Asks an independent tool about the same bytes: it must accept the packages that
            // update and refuse the others, so an expectation that is wrong in this table does not
            // pass unnoticed.
            EXPECT_EQ(Fixture::OsslsigncodeAccepts(c.Package, p.root->Certificate()), c.Outcome == updated);
        }
    }
}

TEST(PreIndexedPackage, ConfiguredPublishersCompareByTheirAttributes) {
    if (ToolsMissing()) {
        GTEST_SKIP() << "openssl and osslsigncode are needed to sign test packages";
    }
    auto& p = Shared();
    // Case, spaces around the parts, a semicolon as separator, quotes and escaped characters make
    // no difference. The order, the number and the types of the attributes do: O before CN, a
    // missing O, an added C or OU in place of O are refused. A text that does not parse, such as
    // one with an unclosed quote, matches nothing.
    const std::pair<const char*, bool> cases[] = {
        {"CN=Vkz Test Index Publisher, O=Vkz Tests", true},
        {"CN=Vkz Test Index Publisher,O=Vkz Tests", true},
        {"  cn = vkz test index publisher ;o=VKZ TESTS ", true},
        {"CN=\"Vkz Test Index Publisher\", O=Vkz Tests", true},
        {"CN=Vkz Test\\ Index Publisher, O=Vkz Tests", true},
        {"O=Vkz Tests, CN=Vkz Test Index Publisher", false},
        {"CN=Vkz Test Index Publisher", false},
        {"CN=Vkz Test Index Publisher, O=Vkz Tests, C=DE", false},
        {"CN=Vkz Test Index Publisher, OU=Vkz Tests", false},
        {"CN=\"Vkz Test Index Publisher, O=Vkz Tests", false},
        {"Vkz Test Index Publisher", false},
    };
    for (const auto& [configured, taken] : cases) {
        SCOPED_TRACE(configured);
        SourceTrustSettings trust = p.Trust();
        // The index operator overwrites the publisher that Trust() entered; emplace would keep the
        // old one.
        trust.ExpectedPublishers["Test.Source"] = configured;
        const std::string outcome = UpdateFrom(p.v2Package, trust);
        EXPECT_EQ(outcome.rfind("Updated from source2.msix", 0) == 0, taken) << outcome;
    }
}

TEST(PreIndexedPackage, TheShippedSettingsTakeTheDefaultSourcesPackageWithoutAChain) {
    if (ToolsMissing()) {
        GTEST_SKIP() << "openssl and osslsigncode are needed to sign test packages";
    }
    auto& p = Shared();
    // The real package's signer subject, on a certificate of the tests' own making.
    const auto issued = p.otherRoot->IssueSigner(
        "default", "/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation",
        Pki::CurrentValidity());
    // Issued under the root that no settings here name. The package can pass only because the
    // shipped settings compare the publisher and the content without checking the chain.
    const Fixture::PackageSigner publisher{
        issued.Certificate, issued.Key, {}, std::string(SourceTrust::DefaultSourcePublisher)};
    const std::string package = Fixture::PackSourcePackage(p.dir / "v2.db", &publisher);
    // The shipped publisher belongs to the identifier of the first default source, so the test's
    // record has to use that identifier.
    const std::string identifier = SourceStore::Default().Sources->front().Identifier.value_or("");
    const std::string refused = "Failed to update preindexed source 'test': No Public/index.db in source2.msix that "
                                "verifies: ";

    struct ShippedCase {
        const char* Label;
        std::string Package;
        std::string Identifier;
        std::string Outcome;
    };
    // Changes one byte of the index but leaves the signature as it was: without a chain check the
    // content must still match.
    std::string tampered = package;
    tampered[DataOf(tampered, "Public/index.db") + 10] ^= 0x01;
    const std::vector<ShippedCase> cases = {
        {"the default source's publisher", package, identifier, "Updated from source2.msix"},
        {"content changed", tampered, identifier, refused + "the package's content does not match its signature"},
        {"another publisher", Fixture::PackSourcePackage(p.dir / "v2.db", &p.publisher), identifier,
         refused + "the signer 'CN=Vkz Test Index Publisher, O=Vkz Tests' is not the source's publisher"},
        {"a source without a publisher", package, "Test.Source", refused + "no publisher is trusted for this source"},
    };
    for (const ShippedCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // The log is shared by the whole process and still holds the entries of earlier cases, so
        // only what is added after this count is searched.
        const std::size_t logged = Lumapak::Core::Logging::Logger::GetLogs().size();
        EXPECT_EQ(UpdateFrom(c.Package, std::nullopt, c.Identifier), c.Outcome);
        const auto logs = Lumapak::Core::Logging::Logger::GetLogs();
        const bool said =
            std::any_of(logs.begin() + static_cast<std::ptrdiff_t>(logged), logs.end(), [](const auto& entry) {
                return entry.Content.find("certificate chain was not checked") != std::string::npos;
            });
        // The notice about the unchecked chain must appear with an accepted package and must not
        // appear with a refused one.
        EXPECT_EQ(said, c.Outcome.rfind("Updated", 0) == 0);
    }
}

// --- Index replacement ---------------------------------------------------------------------------

// A mover that fails the calls the script names and otherwise renames; it notes each call.
class ScriptedMover final : public IIndexFileMover {
public:
    explicit ScriptedMover(std::map<int, std::errc> failures) : failures_(std::move(failures)) {}

    // Const because the interface asks for it; the notes are mutable for that reason. The lock is
    // needed because Replace calls this on a worker thread.
    std::error_code Move(const fs::path& from, const fs::path& to) const override {
        std::lock_guard guard(lock_);
        // Calls are numbered from 0 by the count noted so far, so the key 0 in the script fails
        // the first move.
        const int call = static_cast<int>(calls_.size());
        // The time is that of the current clock. Under a ManualClock it changes only when the test
        // advances it, which makes the gaps between calls exact.
        calls_.push_back({from.filename().string() + ">" + to.filename().string(),
                          Lumapak::Core::Runtime::Clock::Current().SteadyNow()});
        const auto failure = failures_.find(call);
        if (failure != failures_.end()) {
            // A scripted failure touches no file, as if the system had refused the move.
            return std::make_error_code(failure->second);
        }
        return Lumapak::Platform::ReplaceFile(from, to);
    }

    struct Call {
        std::string What;
        Lumapak::Core::Runtime::SteadyTime At;
    };
    std::vector<Call> Calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    std::map<int, std::errc> failures_;
    mutable std::mutex lock_;
    mutable std::vector<Call> calls_;
};

// Gaps holds the time between neighbouring calls, so it is one shorter than Calls.
struct ReplaceOutcome {
    bool Raised = false;
    std::vector<std::string> Calls;
    std::vector<std::chrono::milliseconds> Gaps;
    std::string Index;
    bool TemporaryLeft = false;
    bool AsideLeft = false;
};

// Runs one replacement under scripted failures and a manual clock. `sleeps` must be the number of
// waits the failures lead to: with too few the worker would go on waiting and the join with it.
ReplaceOutcome Replace(std::map<int, std::errc> failures, int sleeps) {
    TempDir dir;
    const fs::path index = dir / "index.db";
    const fs::path temporary = dir / "index.0123.tmp";
    WriteFile(index, "old");
    WriteFile(temporary, "new");
    // A shared pointer, so the test can still read the calls after handing the mover to the
    // override.
    auto mover = std::make_shared<ScriptedMover>(std::move(failures));
    const ScopedIndexFileMoverOverride scoped(mover);
    Lumapak::Core::Runtime::ManualClock clock;
    const Lumapak::Core::Runtime::ScopedClockOverride clockOverride(clock);

    ReplaceOutcome outcome;
    // The replacement waits on the manual clock, which this thread has to advance, so it needs a
    // thread of its own.
    std::thread worker([&] {
        try {
            PreIndexedSource::ReplaceIndexFile(temporary, index);
        } catch (const Lumapak::Core::IoError&) {
            outcome.Raised = true;
        } catch (const Lumapak::Core::AccessError&) {
            outcome.Raised = true;
        }
    });
    for (int i = 1; i <= sleeps; ++i) {
        // Waits until the worker is really asleep. Advancing earlier would be lost on a wait that
        // had not begun. The i-th wait lasts 50 * i ms, so the third needs 150.
        EXPECT_TRUE(clock.WaitForPending(1));
        clock.Advance(std::chrono::milliseconds(50 * i));
    }
    // The worker writes outcome.Raised, so nothing of the outcome may be read before this join.
    worker.join();
    const auto calls = mover->Calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        outcome.Calls.push_back(calls[i].What);
        if (i > 0) {
            outcome.Gaps.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(calls[i].At - calls[i - 1].At));
        }
    }
    outcome.Index = ReadFile(index);
    outcome.TemporaryLeft = fs::exists(temporary);
    outcome.AsideLeft = fs::exists(dir / "index.old.tmp");
    return outcome;
}

TEST(PreIndexedPackage, ReplaceIndexFileRetriesThenMovesAside) {
    using std::chrono::milliseconds;
    // The names in the form ScriptedMover notes them, source before target.
    const std::string swap = "index.0123.tmp>index.db";
    const std::string aside = "index.db>index.old.tmp";
    const std::string back = "index.old.tmp>index.db";

    // Busy twice, then the third move succeeds after 50 and 100 ms.
    auto busy = Replace({{0, std::errc::device_or_resource_busy}, {1, std::errc::io_error}}, 2);
    EXPECT_FALSE(busy.Raised);
    EXPECT_EQ(busy.Calls, (std::vector<std::string>{swap, swap, swap}));
    EXPECT_EQ(busy.Gaps, (std::vector<milliseconds>{milliseconds(50), milliseconds(100)}));
    EXPECT_EQ(busy.Index, "new");

    // Denied six times: five retries over 750 ms, then aside, swap and the aside copy deleted.
    std::map<int, std::errc> denied;
    // Calls 0 to 5 are the first try and its five retries, so the next call, number 6, is the move
    // aside.
    for (int i = 0; i < 6; ++i) {
        denied[i] = std::errc::permission_denied;
    }
    auto fallback = Replace(denied, 5);
    EXPECT_FALSE(fallback.Raised);
    EXPECT_EQ(fallback.Calls, (std::vector<std::string>{swap, swap, swap, swap, swap, swap, aside, swap}));
    // The first five gaps are the waits; the two zeros show that the move aside and the swap after
    // it follow without a wait.
    EXPECT_EQ(fallback.Gaps,
              (std::vector<milliseconds>{milliseconds(50), milliseconds(100), milliseconds(150), milliseconds(200),
                                         milliseconds(250), milliseconds(0), milliseconds(0)}));
    EXPECT_EQ(fallback.Index, "new");
    EXPECT_FALSE(fallback.AsideLeft);

    // The swap after the aside move fails: the old index is moved back and the failure raised.
    auto restored = denied;
    // Call 7 is the swap after the move aside. Call 8, which moves the old index back, is left to
    // succeed.
    restored[7] = std::errc::io_error;
    auto restore = Replace(restored, 5);
    EXPECT_TRUE(restore.Raised);
    EXPECT_EQ(restore.Calls.back(), back);
    EXPECT_EQ(restore.Index, "old");
    // The new file is still there after the failure; clearing it away is left to the caller, and a
    // test below checks that Update leaves no such file.
    EXPECT_TRUE(restore.TemporaryLeft);

    // The aside move itself fails: nothing touched the index.
    auto noAside = denied;
    // Call 6 is the move aside. As the old index has not left its place, nothing has to be moved
    // back and the calls end at seven.
    noAside[6] = std::errc::permission_denied;
    auto untouched = Replace(noAside, 5);
    EXPECT_TRUE(untouched.Raised);
    EXPECT_EQ(untouched.Calls.size(), 7u);
    EXPECT_EQ(untouched.Index, "old");

    // A failure that names a wrong argument is not retried.
    auto wrong = Replace({{0, std::errc::invalid_argument}}, 0);
    EXPECT_TRUE(wrong.Raised);
    EXPECT_EQ(wrong.Calls.size(), 1u);
    EXPECT_EQ(wrong.Index, "old");
}

TEST(PreIndexedPackage, ReplaceWithAMissingFileFailsAtOnce) {
    TempDir dir;
    WriteFile(dir / "index.db", "old");
    // Uses no scripted mover and no manual clock, so the error comes from the real move of a file
    // that does not exist.
    EXPECT_THROW(PreIndexedSource::ReplaceIndexFile(dir / "missing.tmp", dir / "index.db"), Lumapak::Core::IoError);
    EXPECT_EQ(ReadFile(dir / "index.db"), "old");
}

TEST(PreIndexedPackage, FailedReplacementKeepsTheOldIndexAndRecord) {
    if (ToolsMissing()) {
        GTEST_SKIP() << "openssl and osslsigncode are needed to sign test packages";
    }
    auto& p = Shared();
    Http::LoopbackServer server([&](const Http::Request& request) -> std::optional<std::string> {
        if (request.Method == "GET" && request.Target == "/source2.msix") {
            return Http::Response(200, "OK", p.v2Package, kValidators);
        }
        return Http::Response(404, "Not Found", "");
    });
    const TrustInEffect trust(p.Trust());
    // An invalid argument is a failure that is not retried, so this test, which runs on the real
    // clock, has no waits to sit through.
    const ScopedIndexFileMoverOverride mover(
        std::make_shared<ScriptedMover>(std::map<int, std::errc>{{0, std::errc::invalid_argument}}));
    TempDir root;
    SourceRecord source(std::string("test"), SourceKind::PreIndexed, server.Url(""), std::string("Test.Source"));
    // The server sends other validators with the package. They may enter the record only once the
    // index is in place; otherwise the next refresh would be told that nothing changed while the
    // old index was still in use.
    source.ETag = "\"old\"";
    const fs::path folder = SourceStoreManager::SourceStateDir(source, root.Path(), false);
    fs::create_directories(folder);
    WriteFile(folder / "index.db", kOldIndex);
    Lumapak::Core::Net::HttpClient http;
    EXPECT_THROW(PreIndexedSource::Update(http, source, root.Path(), false), InvalidOperationError);
    EXPECT_EQ(ReadFile(folder / "index.db"), kOldIndex);
    EXPECT_EQ(source.ETag, Text("\"old\""));
    EXPECT_EQ(source.SourceVersion, std::nullopt);
    // Whatever was extracted for the swap must be gone after the failed update.
    for (const auto& file : fs::directory_iterator(folder)) {
        EXPECT_NE(file.path().extension(), ".tmp") << file.path();
    }
    EXPECT_TRUE(fs::exists(folder / "source2.msix")) << "the package stays for the next try";
}

} // namespace

namespace {

TEST(PreIndexedPackage, VersionProbeAnswersOnlyForTheStoredVersion) {
    // No publisher or anchor is needed here, since the probe downloads no package; the object is
    // there for the rule that lets plain http reach the loopback server.
    const TrustInEffect trust(SourceTrustSettings{});
    Http::LoopbackServer server([](const Http::Request& request) -> std::optional<std::string> {
        if (request.Target == "/same") {
            // A version of blanks only, which must count as no version. The last argument leaves
            // out the body, as an answer to HEAD requires.
            return Http::Response(200, "OK", "", {{"x-ms-meta-sourceversion", "  "}}, false);
        }
        return Http::Response(request.Target == "/gone" ? 404 : 200, "Status", "",
                              {{"x-ms-meta-sourceversion", "V2"}, {"ETag", "\"p\""}}, false);
    });
    Lumapak::Core::Net::HttpClient http;
    http.SetTimeout(10s);
    SourceRecord source;
    source.SourceVersion = "v2";

    struct Probe {
        const char* target;
        bool skip;
    };
    for (const Probe& c : {Probe{"/match", true}, Probe{"/gone", false}, Probe{"/same", false}}) {
        // Each probe gets its own copy, since a match writes the ETag and LastUpdate into the
        // record.
        SourceRecord copy = source;
        const auto [skip, message] =
            PreIndexedSource::TrySkipUnchangedBySourceVersion(http, server.Url(c.target), copy, "source2.msix");
        EXPECT_EQ(skip, c.skip) << c.target;
        // Stored "v2" and sent "V2" match, and the message shows the server's spelling. The 404
        // sends the same version header and still must not count as a match.
        EXPECT_EQ(message, c.skip ? "Already up to date from source2.msix (vV2)" : "") << c.target;
        EXPECT_EQ(copy.ETag, c.skip ? Text("\"p\"") : std::nullopt) << c.target;
        EXPECT_EQ(copy.LastUpdate.has_value(), c.skip) << c.target;
    }
    const auto asked = server.Requests().size();
    SourceRecord none;
    EXPECT_EQ(PreIndexedSource::TrySkipUnchangedBySourceVersion(http, server.Url("/match"), none, "source2.msix").first,
              false);
    EXPECT_EQ(server.Requests().size(), asked) << "no stored version, no request";

    // A request failure answers false instead of failing the update.
    std::string refused;
    {
        // The server exists only within these braces. Its address is kept, so the request below
        // goes to a port whose listener is gone.
        Http::LoopbackServer closed([](const Http::Request&) { return std::optional<std::string>(); }, 1, 1s);
        refused = closed.Url("/x");
    }
    // False sends the caller on to the ordinary download, which can then report the failure
    // itself.
    EXPECT_FALSE(PreIndexedSource::TrySkipUnchangedBySourceVersion(http, refused, source, "source2.msix").first);
    EXPECT_TRUE(server.Requests().front().Method == "HEAD");
}

} // namespace

namespace {

TEST(PreIndexedPackage, ConditionalHeadersSendOnlyValidValidators) {
    struct Validators {
        Text ETag;
        Text LastModified;
        Lumapak::Core::Net::HttpRequestHeaders Sent;
    };
    // An ETag is sent only if it is properly quoted, with or without the weak mark, and has no
    // quote inside. A date in another form is turned into GMT: 10:00 at +01:00 becomes 09:00 GMT.
    // 31 February is no date, so nothing is sent for it.
    const std::vector<Validators> cases = {
        {"\"abc\"",
         "Sun, 06 Nov 1994 08:49:37 GMT",
         {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}},
        {"W/\"weak\"",
         "2026-12-27T10:00:00+01:00",
         {{"If-None-Match", "W/\"weak\""}, {"If-Modified-Since", "Sun, 27 Dec 2026 09:00:00 GMT"}}},
        {"abc", "Sun, 31 Feb 1994 08:49:37 GMT", {}},
        {"\"a\"b\"", "yesterday", {}},
        {" ", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SourceRecord source;
        source.ETag = c.ETag;
        source.LastModified = c.LastModified;
        // Starts empty, so the comparison also catches a header that should not have been added.
        Lumapak::Core::Net::HttpRequestHeaders headers;
        PreIndexedSource::AddConditionalHeaders(headers, source);
        EXPECT_EQ(headers, c.Sent) << c.ETag.value_or("<none>") << " / " << c.LastModified.value_or("<none>");
    }
}

} // namespace

namespace {

// The extraction files in a source folder: "index.<hex>.tmp".
std::vector<std::string> ExtractionFiles(const fs::path& folder) {
    // The folder must exist, as the iterator throws otherwise. The order of the names is
    // unspecified, which does not matter while one file at most is expected.
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder)) {
        const std::string name = file.path().filename().string();
        if (name.rfind("index.", 0) == 0 && file.path().extension() == ".tmp") {
            names.push_back(name);
        }
    }
    return names;
}

// A mover that tells the test the index is extracted and then waits to be killed.
class StallingMover final : public IIndexFileMover {
public:
    explicit StallingMover(VkzTest::Channel& extracted) : extracted_(extracted) {}
    // Does not return, so the process that calls it stays between the extraction and the swap
    // until it is killed.
    std::error_code Move(const fs::path&, const fs::path&) const override {
        extracted_.Send();
        for (;;) {
            ::pause();
        }
    }

private:
    VkzTest::Channel& extracted_;
};

TEST(PreIndexedPackage, AnExtractionKilledBeforeItsSwapLeavesNothingBehindTheNextRefresh) {
    if (ToolsMissing()) {
        GTEST_SKIP() << "openssl is not installed";
    }
    // Made before the fork, so the child inherits the signed packages and does not have to make
    // its own.
    auto& p = Shared();
    TempDir root;
    // The address is only a placeholder that refresh replaces with that of its own server. The
    // folder is worked out from this record, so the test relies on it being the same for both
    // addresses.
    const SourceRecord start(std::string("test"), SourceKind::PreIndexed, std::string("http://127.0.0.1:1/"),
                             std::string("Test.Source"));
    const fs::path folder = SourceStoreManager::SourceStateDir(start, root.Path(), false);
    // One refresh against a server of its own (a forked child has none of the parent's threads).
    const auto refresh = [&] {
        Http::LoopbackServer server([&](const Http::Request& request) -> std::optional<std::string> {
            if (request.Method == "GET" && request.Target == "/source2.msix") {
                return Http::Response(200, "OK", p.v2Package, kValidators);
            }
            return Http::Response(404, "Not Found", "");
        });
        const TrustInEffect trust(p.Trust());
        // A new copy for each refresh: without a stored version or validators each one downloads
        // the whole package.
        SourceRecord source = start;
        source.Arg = server.Url("");
        Lumapak::Core::Net::HttpClient http;
        http.SetTimeout(10s);
        return PreIndexedSource::Update(http, source, root.Path(), false);
    };

    VkzTest::Channel extracted;
    VkzTest::ForkedChild child([&] {
        // Set inside the child and so in effect only there; the parent's refreshes swap the index
        // as usual.
        const ScopedIndexFileMoverOverride stall(std::make_shared<StallingMover>(extracted));
        refresh();
        // Reached only if the refresh came back instead of stalling. The exit code would then be 1
        // and not the one a killed child gives.
        return 1;
    });
    // Blocks until the child is about to swap, so the extraction file is certain to exist when the
    // folder is listed.
    extracted.Receive();
    const auto left = ExtractionFiles(folder);
    ASSERT_EQ(left.size(), 1u);

    // Another process's refresh leaves the file of the one still running alone.
    EXPECT_EQ(refresh(), "Updated from source2.msix (vv7)");
    // Compares the names and not just their number: the refresh must remove its own extraction
    // file and leave the running child's.
    EXPECT_EQ(ExtractionFiles(folder), left);

    // SIGKILL cannot be caught, so the child runs no destructors and its extraction file stays
    // behind.
    ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
    // A child ended by a signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(child.Wait(), 128 + SIGKILL);
    EXPECT_EQ(refresh(), "Updated from source2.msix (vv7)");
    // The same file that was left alone while its process ran must go now that the process is
    // dead.
    EXPECT_TRUE(ExtractionFiles(folder).empty());
    EXPECT_EQ(ReadFile(folder / "index.db"), p.v2Index);
}

} // namespace
