/*
 * Tests the way from an index row to a manifest: reading version rows, finding the relative path,
 * fetching the file through a disk cache, checking its SHA-256 digest, and unpacking and parsing
 * schema 2 version data. Some tests call the parsing, path and digest helpers directly. Others use
 * ServedSource, whose loopback server answers from a map and records requests, so a test can tell
 * a cache hit from a download. In schema 2 the digests form a chain: the package hash covers the
 * version data, whose entries carry the digests of the manifests.
 */
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Errors.h"

#include "CatalogTestSupport.h"
#include "IndexFixture.h"
#include "LoopbackHttp.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using Lumapak::Core::InvalidOperationError;
using VkzTest::ReadFile;
using VkzTest::TempDir;
using VkzTest::WriteFile;
using VkzTest::IndexFixture::Catalog;
namespace Http = VkzTest::Http;
namespace Fixture = VkzTest::IndexFixture;

namespace {

using Entry = PreIndexedSource::V2VersionDataEntry;

using VkzTest::Catalogs::ExecSql;

// Default rules refuse plain http even to the loopback host, so tests that download from the local
// server need this switch.
SourceAddressRules LoopbackAllowed() {
    SourceAddressRules rules;
    rules.AllowLoopbackHttp = true;
    return rules;
}

// A source on a loopback server that serves `files` by path and counts what it was asked.
struct ServedSource {
    // Keys are full request targets including the /cache/ prefix. Tests change the map between
    // calls, and the handler looks the path up anew for each request.
    std::map<std::string, std::string> files;
    // The handler reaches files through this, so files is declared first and the object must stay
    // where it was built. A path that is not in the map gets a 404.
    Http::LoopbackServer server{[this](const Http::Request& request) -> std::optional<std::string> {
                                    const auto found = files.find(request.Target);
                                    if (found == files.end()) {
                                        return Http::Response(404, "Not Found", "");
                                    }
                                    return Http::Response(200, "OK", found->second);
                                },
                                200};
    // Built from the address of server, as the override below is built from rules, so the order of
    // these members matters.
    SourceRecord source{std::string("test"), SourceKind::PreIndexed, server.Url("/cache/"), std::string("Test.Source")};
    SourceAddressRules rules = LoopbackAllowed();
    ScopedSourceAddressRulesOverride useRules{rules};
    TempDir root;
    Lumapak::Core::Net::HttpClient http = [] {
        Lumapak::Core::Net::HttpClient client;
        client.SetTimeout(std::chrono::seconds(10));
        return client;
    }();
};

TEST(PreIndexedVersionData, DecompressFindsTheMarker) {
    const std::string yaml = "vD:\n- v: '1.0'\n";
    const std::string deflated = Fixture::RawDeflate(yaml);
    struct Case {
        const char* label;
        std::string bytes;
    };
    // The marker need not be at the start; unpacking begins right after it. Input without a marker
    // is treated as a bare deflate stream, and bytes after the final block are ignored.
    const std::vector<Case> cases = {
        {"CK at 0", "CK" + deflated},
        {"CK at 10", std::string("0123456789") + "CK" + deflated},
        {"no CK", deflated},
        {"data after the final block", "CK" + deflated + "trailing garbage"},
    };
    for (const auto& c : cases) {
        if (c.label == std::string("no CK") && deflated.find("CK") != std::string::npos) {
            continue; // the stream itself holds the marker by chance
        }
        EXPECT_EQ(PreIndexedSource::DecompressMszyml(c.bytes), yaml) << c.label;
    }
    // The low three bits of 0xff announce a final block of the reserved type 3, which is not valid
    // deflate.
    EXPECT_THROW(PreIndexedSource::DecompressMszyml("CK\xff\xff\xff"), Lumapak::Core::InvalidDataError);
    EXPECT_THROW(PreIndexedSource::DecompressMszyml("CK" + deflated.substr(0, deflated.size() / 2)),
                 Lumapak::Core::InvalidDataError)
        << "a stream that ends early";
}

TEST(PreIndexedVersionData, YamlEntriesAndNullScalars) {
    // Four items stand under vD, but the one that is a sequence is skipped, so three entries come
    // back. Unknown keys are ignored. A plain null in any letter case, ~ or a missing value counts
    // as null, whereas quotes or the !!str tag turn the same word into ordinary text.
    const auto document = PreIndexedSource::ParseV2VersionDataDocument("sV: 1.0\n"
                                                                       "other: {a: [1, 2]}\n"
                                                                       "vD:\n"
                                                                       "- v: 2.0\n"
                                                                       "  rP: '~'\n"
                                                                       "  aMiV: null\n"
                                                                       "  aMaV: NuLl\n"
                                                                       "  extra: [x]\n"
                                                                       "- [not, a, mapping]\n"
                                                                       "- v: !!str null\n"
                                                                       "  s256H: ABC\n"
                                                                       "  aMiV: \"null\"\n"
                                                                       "  aMaV: ~\n"
                                                                       "  rP:\n"
                                                                       "- {v: ''}\n");
    ASSERT_TRUE(document);
    ASSERT_EQ(document->Entries.size(), 3u);
    // The version is kept as the text 2.0, not read as a number, and the quoted '~' stays a path
    // of one character.
    EXPECT_EQ(document->Entries[0], (Entry{"2.0", "~", "", std::nullopt, std::nullopt}));
    // The last two members are optional and keep null apart from text: the quoted null is a value,
    // the plain ~ is nullopt. In the plain string members a null, here rP, becomes an empty
    // string.
    EXPECT_EQ(document->Entries[1], (Entry{"null", "", "ABC", std::string("null"), std::nullopt}));
    EXPECT_EQ(document->Entries[2], (Entry{"", "", "", std::nullopt, std::nullopt}));

    // Well-formed YAML of the wrong shape gives an empty document, text without a document gives
    // nullopt, and broken YAML throws. LoadV2VersionData turns the nullopt into an error of its
    // own.
    EXPECT_EQ(PreIndexedSource::ParseV2VersionDataDocument("- a\n- b\n"), PreIndexedSource::V2VersionDataDocument{})
        << "a root sequence";
    EXPECT_EQ(PreIndexedSource::ParseV2VersionDataDocument("vD: scalar\n"), PreIndexedSource::V2VersionDataDocument{});
    EXPECT_EQ(PreIndexedSource::ParseV2VersionDataDocument(""), std::nullopt) << "no document";
    EXPECT_THROW(PreIndexedSource::ParseV2VersionDataDocument("vD: [\n"), Lumapak::Core::InvalidDataError);
}

TEST(PreIndexedVersionData, CachedFilePathsAndTheirRefusals) {
    const SourceRecord source(std::string("s"), SourceKind::PreIndexed, std::string("https://h/"),
                              std::string("Id:With*Chars"));
    TempDir root;
    // The cache kind is one folder and the source identifier the next, with : and * replaced by _
    // in the identifier.
    const auto base = SourceStoreManager::GetPackagedFileCacheRoot(root.Path()) / "V2_M" / "Id_With_Chars";
    // Leading separators are dropped before the checks: such a path still lies inside the cache.
    const std::pair<std::string, std::filesystem::path> accepted[] = {
        {"manifests\\a\\b.yaml", base / "manifests" / "a" / "b.yaml"},
        {"manifests/a/b.yaml", base / "manifests" / "a" / "b.yaml"},
        {"/manifests/a/b.yaml", base / "manifests" / "a" / "b.yaml"},
        {"\\manifests\\a\\b.yaml", base / "manifests" / "a" / "b.yaml"},
        {"//etc/passwd", base / "etc" / "passwd"},
    };
    // Both kinds of slash separate segments. //etc/passwd loses both leading slashes and maps to
    // etc/passwd under the cache folder, not to the root of the file system.
    for (const auto& [path, expected] : accepted) {
        EXPECT_EQ(PreIndexedSource::CachedSourceFilePath("V2_M", source, path, root.Path()), expected) << path;
    }

    // Refused are paths with nothing left after the leading separators, .. segments, drive
    // prefixes even behind a slash, empty or . segments, a trailing separator and control
    // characters. The explicit length 3 keeps the NUL and the b after it in the string. The next
    // literal is split because a hex escape takes all hex digits that follow, so the b would
    // become part of it.
    const std::vector<std::string> refused = {"",
                                              "/",
                                              "\\\\",
                                              "../x.yaml",
                                              "..\\x.yaml",
                                              "/../x.yaml",
                                              "\\..\\x.yaml",
                                              "a/../../x",
                                              "a\\..\\..\\x",
                                              "C:\\x.yaml",
                                              "/C:/x.yaml",
                                              "c:x.yaml",
                                              "a//b",
                                              "a/./b",
                                              "a/b/",
                                              std::string("a\0b", 3),
                                              "a\x01"
                                              "b",
                                              "a\nb",
                                              "a\x7f"};
    for (const auto& path : refused) {
        EXPECT_THROW(PreIndexedSource::CachedSourceFilePath("V2_M", source, path, root.Path()), InvalidOperationError)
            << path;
    }
}

TEST(PreIndexedVersionData, HashMatchesIgnoresCaseAndBlankDigests) {
    const std::string digest = Fixture::Sha256Hex("abc");
    std::string upper = digest;
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_TRUE(PreIndexedSource::HashMatches(digest, "abc"));
    EXPECT_TRUE(PreIndexedSource::HashMatches(upper, "abc"));
    EXPECT_FALSE(PreIndexedSource::HashMatches(digest, "abd"));
    // A missing or blank digest matches any content, so a caller that needs a checked file has to
    // refuse such a digest itself, as GetCachedSourceFile does for the schema 2 kinds.
    EXPECT_TRUE(PreIndexedSource::HashMatches(std::nullopt, "anything"));
    EXPECT_TRUE(PreIndexedSource::HashMatches(std::string(" "), "anything"));
}

TEST(PreIndexedVersionData, CachedSourceFileHitMissAndMismatch) {
    ServedSource s;
    const std::string body = "PackageIdentifier: A.B\n";
    const std::string digest = Fixture::Sha256Hex(body);
    s.files["/cache/manifests/a/b.yaml"] = body;
    const auto local = PreIndexedSource::CachedSourceFilePath("V1_M", s.source, "manifests/a/b.yaml", s.root.Path());

    // Miss: downloaded (backslashes become slashes, the Arg's slash is dropped) and cached.
    EXPECT_EQ(
        PreIndexedSource::GetCachedSourceFile(s.http, "V1_M", s.source, "manifests\\a\\b.yaml", digest, s.root.Path()),
        body);
    ASSERT_EQ(s.server.Requests().size(), 1u);
    EXPECT_EQ(s.server.Requests()[0].Target, "/cache/manifests/a/b.yaml");
    EXPECT_EQ(ReadFile(local), body);

    // Hit: no request.
    EXPECT_EQ(
        PreIndexedSource::GetCachedSourceFile(s.http, "V1_M", s.source, "manifests/a/b.yaml", digest, s.root.Path()),
        body);
    EXPECT_EQ(s.server.Requests().size(), 1u);

    // A stale copy is fetched again; a download that does not match leaves it as it was.
    WriteFile(local, "stale");
    // Now neither copy fits the digest: the cached file is stale and the server returns other
    // bytes. The failed fetch must not replace the cached file.
    s.files["/cache/manifests/a/b.yaml"] = "tampered";
    // The message is compared too, which EXPECT_THROW cannot do. FAIL leaves the test if the call
    // returns without an error.
    try {
        PreIndexedSource::GetCachedSourceFile(s.http, "V1_M", s.source, "manifests/a/b.yaml", digest, s.root.Path());
        FAIL() << "no mismatch reported";
    } catch (const InvalidOperationError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Hash mismatch for source file 'manifests/a/b.yaml'. Expected: " + digest + ".");
    }
    EXPECT_EQ(ReadFile(local), "stale");

    // No digest: any copy serves (schema 1 manifests may have none).
    EXPECT_EQ(PreIndexedSource::GetCachedSourceFile(s.http, "V1_M", s.source, "manifests/a/b.yaml", std::nullopt,
                                                    s.root.Path()),
              "stale");
    // A missing file raises the status.
    try {
        PreIndexedSource::GetCachedSourceFile(s.http, "V1_M", s.source, "manifests/none.yaml", std::nullopt,
                                              s.root.Path());
        FAIL() << "no status error";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.StatusCode(), 404);
    }
}

TEST(PreIndexedVersionData, SchemaTwoFilesWithoutDigestAndPlainHttpAreRefused) {
    ServedSource s;
    s.files["/cache/manifests/x.yaml"] = "x";
    // Both schema 2 kinds insist on a digest, while schema 1 files may go without one. The refusal
    // comes before any request, as the empty request list shows.
    for (const auto kind : {PreIndexedSource::CacheKindV2Manifest, PreIndexedSource::CacheKindV2PackageVersionData}) {
        EXPECT_THROW(PreIndexedSource::GetCachedSourceFile(s.http, kind, s.source, "manifests/x.yaml", std::string(""),
                                                           s.root.Path()),
                     InvalidOperationError)
            << kind;
    }
    EXPECT_TRUE(s.server.Requests().empty());

    // These default rules take the place of the loopback permission set by ServedSource. The file
    // is on the server and V1_M needs no digest, so the plain http address is what gets the call
    // refused.
    SourceAddressRules httpsOnlyRules;
    ScopedSourceAddressRulesOverride httpsOnly{httpsOnlyRules};
    EXPECT_THROW(PreIndexedSource::GetCachedSourceFile(s.http, "V1_M", s.source, "manifests/x.yaml", std::nullopt,
                                                       s.root.Path()),
                 InvalidOperationError);
    // The same source with an address outside the loopback host. The inner scope permits loopback
    // again to show that the permission does not extend to other hosts.
    SourceRecord remote = s.source;
    remote.Arg = "http://192.0.2.1/cache";
    {
        SourceAddressRules loopbackRules = LoopbackAllowed();
        ScopedSourceAddressRulesOverride loopbackOnly{loopbackRules};
        EXPECT_THROW(PreIndexedSource::GetCachedSourceFile(s.http, "V1_M", remote, "manifests/x.yaml", std::nullopt,
                                                           s.root.Path()),
                     InvalidOperationError)
            << "only the loopback host may be plain http";
    }
    EXPECT_TRUE(s.server.Requests().empty());
}

TEST(PreIndexedVersionData, SchemaOneVersionsAndPaths) {
    TempDir dir;
    const auto file = dir / "v1.db";
    const auto catalog = Catalog::Generate({11, 20});
    catalog.WriteSchema1(file);
    const auto db = IndexDatabase::OpenReadOnly(file);
    for (const auto& package : catalog.Packages()) {
        const auto rows = PreIndexedSource::QueryV1Versions(db, package.RowId);
        ASSERT_EQ(rows.size(), package.Versions.size()) << package.Id;
        for (const auto& row : rows) {
            // PathPart is the rowid of the last path segment; the resolver follows the parent
            // links from there and joins the segments from the root down.
            EXPECT_EQ(PreIndexedSource::ResolveV1RelativePath(db, row.PathPart),
                      Catalog::ManifestPath(package, row.Version));
            EXPECT_EQ(row.ManifestHash,
                      package.HashIsNull ? "" : Fixture::Sha256Hex(catalog.ManifestYaml(package, row.Version)));
        }
        // Descending text order.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            // This is not version order: as text, 9.0 is listed ahead of 10.0, so the first row
            // need not be the newest version.
            EXPECT_GE(rows[i - 1].Version, rows[i].Version);
        }
    }
    EXPECT_EQ(PreIndexedSource::ResolveV1RelativePath(db, std::nullopt), "");

    const auto small = dir / "paths.db";
    // Row 5 has parent 1, whose parent is NULL, which gives manifests/x.yaml. Rows 7 and 8 name
    // each other as parent, so a walk from either would never reach a NULL.
    ExecSql(small, "CREATE TABLE pathparts(rowid INTEGER PRIMARY KEY, parent INTEGER, pathpart TEXT);"
                   "INSERT INTO pathparts VALUES (1, NULL, 'manifests'), (5, 1, 'x.yaml'), (7, 8, 'a'), (8, 7, 'b');");
    const auto paths = IndexDatabase::OpenReadOnly(small);
    EXPECT_EQ(PreIndexedSource::ResolveV1RelativePath(paths, 5), "manifests/x.yaml");
    // An unknown rowid gives an empty path, like a missing path part, and CachedSourceFilePath
    // refuses an empty path.
    EXPECT_EQ(PreIndexedSource::ResolveV1RelativePath(paths, 99), "");
    EXPECT_THROW(PreIndexedSource::ResolveV1RelativePath(paths, 7), Lumapak::Core::InvalidDataError)
        << "a looping parent chain";
}

TEST(PreIndexedVersionData, SchemaTwoVersionDataThroughTheCache) {
    ServedSource s;
    TempDir dir;
    const auto file = dir / "v2.db";
    const auto catalog = Catalog::Generate({13, 12});
    catalog.WriteSchema2(file);
    for (const auto& [path, bytes] : catalog.ServedFiles()) {
        s.files["/cache/" + path] = bytes;
    }
    const auto db = IndexDatabase::OpenReadOnly(file);
    for (const auto& package : catalog.Packages()) {
        if (package.HashIsNull) {
            // Without a hash nothing could confirm the version data, so the load is refused.
            EXPECT_THROW(PreIndexedSource::LoadV2VersionData(s.http, db, s.source, package.RowId, "", s.root.Path()),
                         InvalidOperationError);
            continue;
        }
        const auto loaded =
            PreIndexedSource::LoadV2VersionData(s.http, db, s.source, package.RowId, package.HashHex, s.root.Path());
        ASSERT_EQ(loaded.Document.Entries.size(), package.Versions.size()) << package.Id;
        EXPECT_EQ(loaded.Document.Entries.front().Version, package.Versions.back());
        EXPECT_EQ(loaded.CachePath, PreIndexedSource::CachedSourceFilePath(
                                        "V2_PVD", s.source, Catalog::VersionDataPath(package), s.root.Path()));
        EXPECT_EQ(ReadFile(loaded.CachePath), catalog.VersionData(package));
        // Each entry's manifest comes through the cache by its own digest.
        const auto& latest = loaded.Document.Entries.front();
        EXPECT_EQ(PreIndexedSource::GetCachedSourceFile(s.http, "V2_M", s.source, latest.RelativePath, latest.Sha256,
                                                        s.root.Path()),
                  catalog.ManifestYaml(package, latest.Version));
    }
    try {
        // The path of the version data contains the package id, so a rowid that is not in packages
        // ends the load with a message of its own.
        PreIndexedSource::LoadV2VersionData(s.http, db, s.source, 4242, "abc", s.root.Path());
        FAIL() << "no error";
    } catch (const InvalidOperationError& error) {
        EXPECT_EQ(std::string(error.what()), "Package rowid 4242 not found");
    }
}

TEST(PreIndexedVersionData, VersionDataPathUsesTheHashPrefix) {
    ServedSource s;
    TempDir dir;
    const auto file = dir / "v2.db";
    ExecSql(file, "CREATE TABLE packages(rowid INTEGER PRIMARY KEY, id TEXT, name TEXT, moniker TEXT, latest_version "
                  "TEXT, hash BLOB); INSERT INTO packages VALUES (1, 'Vendor.App', 'App', NULL, '1', NULL)");
    const auto db = IndexDatabase::OpenReadOnly(file);
    const std::string unparsable = Fixture::MakeMszyml("");
    struct Case {
        std::string hash;
        std::string folder;
    };
    // The folder is the first 8 characters of the hash in lower case, so ABCDEF0123456789FFFF
    // gives abcdef01. A shorter hash is used whole: ABCDE gives abcde.
    for (const Case& c : {Case{"ABCDEF0123456789FFFF", "abcdef01"}, Case{"ABCDE", "abcde"}}) {
        s.files.clear();
        s.files["/cache/packages/Vendor.App/" + c.folder + "/versionData.mszyml"] = unparsable;
        try {
            PreIndexedSource::LoadV2VersionData(s.http, db, s.source, 1, c.hash, s.root.Path());
            FAIL() << "no error";
        } catch (const InvalidOperationError& error) {
            // The path was right (else 404), the digest is checked against the full hash.
            EXPECT_NE(
                std::string(error.what())
                    .find("Hash mismatch for source file 'packages/Vendor.App/" + c.folder + "/versionData.mszyml'"),
                std::string::npos)
                << error.what();
        }
    }
    // A matching file without a YAML document.
    s.files["/cache/packages/Vendor.App/" + Fixture::Sha256Hex(unparsable).substr(0, 8) + "/versionData.mszyml"] =
        unparsable;
    // The hash passed here is the digest of the packed bytes, so the check succeeds and the load
    // gets as far as parsing.
    try {
        PreIndexedSource::LoadV2VersionData(s.http, db, s.source, 1, Fixture::Sha256Hex(unparsable), s.root.Path());
        FAIL() << "no error";
    } catch (const InvalidOperationError& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to parse versionData.mszyml");
    }
}

} // namespace
