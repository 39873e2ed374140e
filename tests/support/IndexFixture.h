#pragma once
// Generated pre-indexed source fixtures, shared by the core's tests and benchmarks: a seeded
// catalogue of 10 to 10,000 packages written as a schema 2 or schema 1 index database, the
// version data ("CK" and raw deflate of YAML) and manifests (manifest schema 1.10 keys) the
// source serves for it, and the source package ("Public/index.db" in an MSIX package, optionally signed
// with osslsigncode).
// Nothing here is taken from a real index.
//
// The catalogue: identifiers "Publisher.Product[.Part]" over about 2,500 publishers drawn
// Zipf-like (fewer for small catalogues), names of one to four mixed-case words, monikers for 30 %,
// zero to ten tags per package from about 6,000 tags (Zipf), commands for 15 %; schema 2 hashes
// alternate between blob and text with a few NULLs, NULL monikers and a few NULL latest versions;
// schema 1 has one to forty versions per package (about 45,000 manifests for 10,000 packages), a
// path-part tree "manifests/<letter>/<publisher>/<product>/<version>/<file>" and one manifest
// whose channel has no row.
//
// Tables (exactly the columns the readers name; rowid is the INTEGER PRIMARY KEY):
//   schema 2: packages(id, name, moniker, latest_version, hash), tags2(tag), tags2_map(tag, package),
//     commands2(command), commands2_map(command, package), pfns2(package, pfn),
//     upgradecodes2(package, upgradecode), productcodes2(package, productcode),
//     norm_names2(package, norm_name), norm_publishers2(package, norm_publisher);
//   schema 1 (also the shape of "installed.db"): manifest(id, name, moniker, version, channel,
//     pathpart, hash), ids(id), names(name), monikers(moniker), versions(version), channels(channel),
//     pathparts(parent, pathpart), tags(tag), tags_map(tag, manifest), commands(command),
//     commands_map(command, manifest), pfns(pfn), pfns_map(pfn, manifest), upgradecodes(upgradecode),
//     upgradecodes_map(upgradecode, manifest), productcodes(productcode),
//     productcodes_map(productcode, manifest).
// Indexes (the look-ups need them; the readers' LIKE scans need none):
//   schema 2: packages(id); tags2(tag) and commands2(command) unique; the maps' primary keys
//     (value, package) for the IN sub-selects and an index on (package) for the per-row criteria;
//     pfns2(pfn), upgradecodes2(upgradecode), productcodes2(productcode), norm_names2(norm_name),
//     norm_publishers2(package, norm_publisher);
//   schema 1: the value tables' values unique; manifest(id) for the version rows; the maps'
//     primary keys (value, manifest) and an index on (manifest); pathparts(parent).
// Both are ANALYZEd: without statistics SQLite's planner walks a whole map table through its
// (owner) index and looks every value up, instead of scanning the value table and using the map's
// key, which made a tag search 20 times slower.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VkzTest::IndexFixture {

struct Options {
    std::uint64_t Seed = 1;
    // 10 to 10,000.
    int Packages = 100;
};

struct FixturePackage {
    // packages.rowid (schema 2) and ids.rowid (schema 1): 1, 2, ...
    std::int64_t RowId = 0;
    std::string Id;
    std::string Name;
    std::string Publisher;
    std::optional<std::string> Moniker;
    // Ascending; the last is the latest (schema 2 stores it unless LatestIsNull).
    std::vector<std::string> Versions;
    bool LatestIsNull = false;
    std::vector<std::string> Tags;
    std::vector<std::string> Commands;
    // The SHA-256 (lower-case hex) of the package's version data file; NULL in the index when
    // HashIsNull, stored as a 32-byte blob when HashAsBlob, else as this text.
    std::string HashHex;
    bool HashAsBlob = false;
    bool HashIsNull = false;
};

class Catalog {
public:
    static Catalog Generate(const Options& options);

    const std::vector<FixturePackage>& Packages() const { return packages_; }

    // Writes a fresh database (an existing file is replaced).
    void WriteSchema2(const std::filesystem::path& file) const;
    void WriteSchema1(const std::filesystem::path& file) const;

    // "packages/<id>/<first 8 of hash>/versionData.mszyml".
    static std::string VersionDataPath(const FixturePackage& package);
    // "manifests/<first letter, lower>/<publisher>/<product...>/<version>/<id>.yaml".
    static std::string ManifestPath(const FixturePackage& package, const std::string& version);
    std::string VersionData(const FixturePackage& package) const;
    std::string ManifestYaml(const FixturePackage& package, const std::string& version) const;
    // Every file the source serves, by relative path.
    std::map<std::string, std::string> ServedFiles() const;

private:
    std::vector<FixturePackage> packages_;
};

// "CK" followed by the raw deflate stream (15-bit window, no header) of `text`.
std::string MakeMszyml(std::string_view text);
// The raw deflate stream alone.
std::string RawDeflate(std::string_view data);
std::string Sha256Hex(std::string_view bytes);

struct PackageSigner {
    std::filesystem::path Certificate; // PEM
    std::filesystem::path Key; // PEM
    std::vector<std::filesystem::path> Intermediates;
    // The signer's subject as a package manifest's Publisher writes it ("CN=Name, O=Org, C=US").
    std::string Publisher;
};

// A package manifest whose identity names `publisher`.
std::string PackageManifest(std::string_view publisher);
// A package block map of that hash method (its per-file blocks left out).
std::string BlockMap(std::string_view hashMethod);
// A ZIP archive holding `entries` (name, bytes) in this order, then "AppxBlockMap.xml" (SHA-256) and
// "[Content_Types].xml" unless among them; with a signer, signed by osslsigncode in the package
// format's own layout (see src/tamsel/core/src/PreIndexed/PackageArchive.h), which adds the
// signature's content type and "AppxSignature.p7x" as the last entry.
std::string PackArchive(const std::vector<std::pair<std::string, std::string>>& entries,
                        const PackageSigner* signer = nullptr);
// The package signed by osslsigncode with the signer's certificate, intermediates and key.
std::string SignPackage(std::string_view package, const PackageSigner& signer);
// A source package: "AppxManifest.xml" naming `manifestPublisher` (else the signer's publisher) and
// "Public/index.db" read from `indexDb`.
std::string PackSourcePackage(const std::filesystem::path& indexDb, const PackageSigner* signer = nullptr,
                              const std::optional<std::string>& manifestPublisher = std::nullopt);
// The uncompressed bytes of the package's entry of that name.
std::string ReadEntry(std::string_view package, const std::string& name);
// True when `osslsigncode verify` accepts the package's signature with these trust anchors (PEM).
bool OsslsigncodeAccepts(std::string_view package, const std::filesystem::path& trustAnchors);

} // namespace VkzTest::IndexFixture
