/*
 * Turns plain lists of packages, versions and installed rows into SQLite files and cached source
 * files on disk. WriteIndex works from the inside out: the manifest's hash goes into the version
 * data, and the packed version data's hash goes into both its cache path and the index row, so the
 * text must be final before it is hashed. Both writers gather their SQL in one string and hand it
 * to ExecSql. TwoSourceRepositoryTest supplies the root and the source records that they take.
 */
#pragma once
// Small hand-made catalogues for the correlation and listing tests: a schema 2 index in a
// pre-indexed source's state folder, with each package's version data and first manifest already in
// the source file cache (so nothing is downloaded), and "installed.db" files of the schema 1 shape.

#include "Vestrel/Tamsel/Core/CoreRecords.h"
#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "IndexFixture.h"
#include "Lumapak/Platform/PathText.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VkzTest::Catalogs {

namespace Core = Vestrel::Tamsel::Core;

// Runs all statements of `sql` on the database at `file`, creating both file and folders as
// needed. A failure is recorded against the running test but does not stop the caller, since
// ASSERT_EQ only returns from this function.
inline void ExecSql(const std::filesystem::path& file, const std::string& sql) {
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Lumapak::Platform::PathToUtf8(file).c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // sqlite3_exec stops at the first failing statement. Without a transaction in `sql`, the
    // statements before it stay in effect.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

// Makes an SQL string literal by doubling each single quote, so O'Neil becomes 'O''Neil'.
inline std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        out += ch == '\'' ? std::string("''") : std::string(1, ch);
    }
    return out + "'";
}

struct CatalogVersion {
    std::string Version;
    // Both or neither: the installed-version range this catalogue version covers.
    std::string ArpMin;
    // WriteIndex looks at ArpMin alone to decide whether both bounds are written.
    std::string ArpMax;
};

struct CatalogPackage {
    std::string Id;
    std::string Name;
    // Goes into the index as given and is not derived from Versions, so a case can make the two
    // disagree.
    std::string Latest;
    std::vector<std::string> ProductCodes;
    std::vector<std::string> FamilyNames;
    std::string NormName;
    // Written only when NormName is not empty, as the two rows are inserted together.
    std::string NormPublisher;
    // Newest first, as version data lists them; the first one's manifest is cached.
    std::vector<CatalogVersion> Versions;
    bool RequireExplicitUpgrade = false;
    std::string Architecture = "neutral";
};

// Builds a singleton manifest with one installer. The version stands in single quotes because YAML
// could otherwise read one such as 1.10 as a number and lose the final zero.
inline std::string ManifestText(const CatalogPackage& package, const std::string& version) {
    std::string yaml = "PackageIdentifier: " + package.Id + "\nPackageVersion: '" + version +
                       "'\nPackageLocale: en-US\nPublisher: P\nPackageName: " + package.Name + "\n";
    if (package.RequireExplicitUpgrade) {
        yaml += "RequireExplicitUpgrade: true\n";
    }
    yaml += "Installers:\n- Architecture: " + package.Architecture +
            "\n  InstallerType: exe\n  InstallerUrl: https://example.invalid/setup.exe\n"
            "  InstallerSha256: 0000000000000000000000000000000000000000000000000000000000000000\n"
            "ManifestType: singleton\nManifestVersion: 1.10.0\n";
    return yaml;
}

// The tables a schema 2 index needs for the correlation passes; `dropTables` leaves some out.
inline void WriteIndex(const std::filesystem::path& root, const Core::SourceRecord& source,
                       const std::vector<CatalogPackage>& packages, const std::string& afterSql = "") {
    const auto index = Core::SourceStoreManager::SourceStateDir(source, root, false) / "index.db";
    std::string sql = "CREATE TABLE packages(rowid INTEGER PRIMARY KEY, id TEXT, name TEXT, moniker TEXT, "
                      "latest_version TEXT, hash BLOB);"
                      "CREATE TABLE pfns2(package INTEGER, pfn TEXT);"
                      "CREATE TABLE upgradecodes2(package INTEGER, upgradecode TEXT);"
                      "CREATE TABLE productcodes2(package INTEGER, productcode TEXT);"
                      "CREATE TABLE norm_names2(package INTEGER, norm_name TEXT);"
                      "CREATE TABLE norm_publishers2(package INTEGER, norm_publisher TEXT);";
    // Counts from 1 in list order. The same number fills the `package` column of the other tables,
    // which ties their rows to the package.
    std::int64_t rowid = 0;
    for (const auto& package : packages) {
        ++rowid;
        const std::string row = std::to_string(rowid);
        std::string versionData = "sV: 1.0\nvD:\n";
        for (const auto& version : package.Versions) {
            const std::string manifestPath = "manifests/" + package.Id + "/" + version.Version + "/m.yaml";
            const std::string manifest = ManifestText(package, version.Version);
            // The hash is taken from the same string that is cached below, so the listed hash and
            // the cached bytes agree.
            versionData += "- v: '" + version.Version + "'\n  rP: " + manifestPath +
                           "\n  s256H: " + IndexFixture::Sha256Hex(manifest) + "\n";
            if (!version.ArpMin.empty()) {
                versionData += "  aMiV: '" + version.ArpMin + "'\n  aMaV: '" + version.ArpMax + "'\n";
            }
            // Compares addresses, not contents, so only the first element matches even if a later
            // one has equal fields. This needs the loop variable to be a reference; a copy would
            // never match.
            if (&version == &package.Versions.front()) {
                const auto cached = Core::PreIndexedSource::CachedSourceFilePath(
                    Core::PreIndexedSource::CacheKindV2Manifest, source, manifestPath, root);
                std::filesystem::create_directories(cached.parent_path());
                VkzTest::WriteFile(cached, manifest);
            }
        }
        // The hash covers the packed bytes, not the YAML text. Its first eight characters form a
        // folder of the cache path, and the whole of it goes into the packages row, so both must
        // come from this one value.
        const std::string mszyml = IndexFixture::MakeMszyml(versionData);
        const std::string hash = IndexFixture::Sha256Hex(mszyml);
        const auto cached = Core::PreIndexedSource::CachedSourceFilePath(
            Core::PreIndexedSource::CacheKindV2PackageVersionData, source,
            "packages/" + package.Id + "/" + hash.substr(0, 8) + "/versionData.mszyml", root);
        std::filesystem::create_directories(cached.parent_path());
        VkzTest::WriteFile(cached, mszyml);
        // The hash is inserted as text: a column declared BLOB does not convert it. The NULL is
        // the moniker.
        sql += "INSERT INTO packages VALUES(" + row + ", " + Quoted(package.Id) + ", " + Quoted(package.Name) +
               ", NULL, " + Quoted(package.Latest) + ", " + Quoted(hash) + ");";
        for (const auto& code : package.ProductCodes) {
            sql += "INSERT INTO productcodes2 VALUES(" + row + ", " + Quoted(code) + ");";
        }
        for (const auto& family : package.FamilyNames) {
            sql += "INSERT INTO pfns2 VALUES(" + row + ", " + Quoted(family) + ");";
        }
        if (!package.NormName.empty()) {
            sql += "INSERT INTO norm_names2 VALUES(" + row + ", " + Quoted(package.NormName) + ");";
            sql += "INSERT INTO norm_publishers2 VALUES(" + row + ", " + Quoted(package.NormPublisher) + ");";
        }
    }
    // `afterSql` runs once all rows are in, so a case can drop a table or change rows there. The
    // CREATE TABLE statements fail on an existing index, so call this once for each source and
    // root.
    ExecSql(index, sql + afterSql);
}

// One installed package: WriteInstalledDb gives it one manifest row, and one value row and one map
// row for each code or family name.
struct InstalledDbRow {
    std::string Id;
    std::string Name;
    std::vector<std::string> ProductCodes;
    std::vector<std::string> FamilyNames;
};

// An "installed.db" of the schema 1 shape with every table; `afterSql` then breaks it as a case wants.
inline void WriteInstalledDb(const std::filesystem::path& root, const Core::SourceRecord& source,
                             const std::vector<InstalledDbRow>& rows, const std::string& afterSql = "") {
    const auto file = Core::SourceStoreManager::SourceInstalledDbPath(source, root, false);
    // The upgrade code tables are created but stay empty unless `afterSql` fills them.
    std::string sql = "CREATE TABLE manifest(rowid INTEGER PRIMARY KEY, id INTEGER, name INTEGER);"
                      "CREATE TABLE ids(rowid INTEGER PRIMARY KEY, id TEXT);"
                      "CREATE TABLE names(rowid INTEGER PRIMARY KEY, name TEXT);"
                      "CREATE TABLE pfns(rowid INTEGER PRIMARY KEY, pfn TEXT);"
                      "CREATE TABLE pfns_map(pfn INTEGER, manifest INTEGER);"
                      "CREATE TABLE upgradecodes(rowid INTEGER PRIMARY KEY, upgradecode TEXT);"
                      "CREATE TABLE upgradecodes_map(upgradecode INTEGER, manifest INTEGER);"
                      "CREATE TABLE productcodes(rowid INTEGER PRIMARY KEY, productcode TEXT);"
                      "CREATE TABLE productcodes_map(productcode INTEGER, manifest INTEGER);";
    // One counter serves product codes and family names together. If the first row has two codes
    // and one family, they get 1, 2 and 3, and the next row's first code gets 4; the gaps this
    // leaves in each table do no harm, as the map tables use the same numbers.
    int value = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The row number serves as key in ids, names and manifest alike, so manifest row 2 points
        // to id 2 and name 2. Equal ids in two rows are stored twice, not shared.
        const std::string row = std::to_string(i + 1);
        sql += "INSERT INTO ids VALUES(" + row + ", " + Quoted(rows[i].Id) + ");";
        sql += "INSERT INTO names VALUES(" + row + ", " + Quoted(rows[i].Name) + ");";
        sql += "INSERT INTO manifest VALUES(" + row + ", " + row + ", " + row + ");";
        for (const auto& code : rows[i].ProductCodes) {
            const std::string v = std::to_string(++value);
            sql += "INSERT INTO productcodes VALUES(" + v + ", " + Quoted(code) + ");";
            sql += "INSERT INTO productcodes_map VALUES(" + v + ", " + row + ");";
        }
        for (const auto& family : rows[i].FamilyNames) {
            const std::string v = std::to_string(++value);
            sql += "INSERT INTO pfns VALUES(" + v + ", " + Quoted(family) + ");";
            sql += "INSERT INTO pfns_map VALUES(" + v + ", " + row + ");";
        }
    }
    ExecSql(file, sql + afterSql);
}

// A private repository over two sources, a pre-indexed "main" (identifier "Main.Id") and a REST
// "rest" ("Rest.Id"), neither reachable, with the core's variables unset.
class TwoSourceRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Core::RepositoryOptions options;
        options.AppRoot = dir.Path().string();
        repository = Core::Repository::Open(options);
        // Replaces whatever sources Open set up. Main() and Rest() pick them by position, so this
        // order must stay.
        repository->Store().Sources = Core::MakeList<Core::SourceRecord>(
            {Core::SourceRecord("main", Core::SourceKind::PreIndexed, "https://main.example.invalid", "Main.Id"),
             Core::SourceRecord("rest", Core::SourceKind::Rest, "https://rest.example.invalid", "Rest.Id")});
    }
    // The reference points into the store's list, so do not keep it across a replacement of
    // Sources.
    const Core::SourceRecord& Main() const { return (*repository->Store().Sources)[0]; }
    const Core::SourceRecord& Rest() const { return (*repository->Store().Sources)[1]; }
    std::filesystem::path Root() const { return repository->AppRoot(); }

    // Members are built in this order before SetUp runs, so the folder and both variables are in
    // place when the repository opens. They are destroyed in reverse, so the repository goes
    // first, while its folder still exists.
    TempDir dir;
    ScopedEnv rootVariable{"TAMSEL_APPROOT", std::nullopt};
    ScopedEnv modeVariable{"TAMSEL_SOURCE_MODE", std::nullopt};
    std::unique_ptr<Core::Repository> repository;
};

} // namespace VkzTest::Catalogs
