#include "Vestrel/Tamsel/Core/PinStore.h"

#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "CatalogTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace Vestrel::Tamsel::Core;
using namespace VkzTest;

namespace {

// Writes a pin database at the root's pin path from SQL statements.
std::filesystem::path MakePinDatabase(const std::filesystem::path& root, const std::string& sql) {
    const auto path = SourceStoreManager::PinsDbPath(root);
    VkzTest::Catalogs::ExecSql(path, sql);
    return path;
}

std::vector<std::string> Describe(const std::vector<PinRecord>& pins) {
    std::vector<std::string> lines;
    for (const auto& pin : pins) {
        lines.push_back(*pin.PackageId + " " + *pin.Version + " " + *pin.SourceId + " " +
                        std::to_string(static_cast<int>(pin.PinType)));
    }
    return lines;
}

constexpr int kPinning = static_cast<int>(PinType::Pinning);
constexpr int kBlocking = static_cast<int>(PinType::Blocking);
constexpr int kGating = static_cast<int>(PinType::Gating);

TEST(PinStore, ListsThePinsOfDatabasesOfEveryShape) {
    const std::string rows = "INSERT INTO pin VALUES ('A', '1.2.*', 'winget', 3);"
                             "INSERT INTO pin VALUES ('B', '2.0', 'msstore', 4);"
                             "INSERT INTO pin VALUES ('C', '', 'winget', 1);";
    struct Case {
        const char* name;
        std::string sql;
        Text source;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"column type",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT);" + rows,
         std::nullopt,
         {"A 1.2.* winget " + std::to_string(kGating), "B 2.0 msstore " + std::to_string(kBlocking),
          "C  winget " + std::to_string(kPinning)}},
        {"column pin_type in other case",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, Pin_Type INT);" + rows,
         "winget",
         {"A 1.2.* winget " + std::to_string(kGating), "C  winget " + std::to_string(kPinning)}},
        {"both columns: type wins",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT, pin_type INT);"
         "INSERT INTO pin VALUES ('A', '1', 'winget', 4, 3);",
         std::nullopt,
         {"A 1 winget " + std::to_string(kBlocking)}},
        {"a blank source lists every source's pins",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT);" + rows,
         "   ",
         {"A 1.2.* winget " + std::to_string(kGating), "B 2.0 msstore " + std::to_string(kBlocking),
          "C  winget " + std::to_string(kPinning)}},
        {"the source matches exactly",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT);" + rows,
         "WinGet",
         {}},
        {"stored types",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT);"
         "INSERT INTO pin VALUES ('t0', 'v', 's', 0); INSERT INTO pin VALUES ('t2', 'v', 's', 2);"
         "INSERT INTO pin VALUES ('t3', 'v', 's', 3); INSERT INTO pin VALUES ('t4', 'v', 's', 4);"
         "INSERT INTO pin VALUES ('t5', 'v', 's', 5);",
         std::nullopt,
         {"t0 v s " + std::to_string(kPinning), "t2 v s " + std::to_string(kPinning),
          "t3 v s " + std::to_string(kGating), "t4 v s " + std::to_string(kBlocking),
          "t5 v s " + std::to_string(kPinning)}},
        {"a NULL text skips that row",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT);"
         "INSERT INTO pin VALUES ('A', NULL, 'winget', 3); INSERT INTO pin VALUES (NULL, '1', 'winget', 3);"
         "INSERT INTO pin VALUES ('B', '1', NULL, 3); INSERT INTO pin VALUES ('C', '1', 'winget', 4);",
         std::nullopt,
         {"C 1 winget " + std::to_string(kBlocking)}},
        {"a NULL type ends the reading",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT);"
         "INSERT INTO pin VALUES ('A', '1', 'winget', 3); INSERT INTO pin VALUES ('B', '1', 'winget', NULL);"
         "INSERT INTO pin VALUES ('C', '1', 'winget', 4);",
         std::nullopt,
         {"A 1 winget " + std::to_string(kGating)}},
        {"no type column",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, kind INT);"
         "INSERT INTO pin VALUES ('A', '1', 'winget', 3);",
         std::nullopt,
         {}},
        {"a text column missing",
         "CREATE TABLE pin(package_id TEXT, version TEXT, type INT);"
         "INSERT INTO pin VALUES ('A', '1', 3);",
         std::nullopt,
         {}},
        {"no pin table", "CREATE TABLE other(x INT);", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        MakePinDatabase(root.Path(), c.sql);
        EXPECT_EQ(Describe(PinStore::List(root.Path(), c.source)), c.expected);
    }
}

TEST(PinStore, NoDatabaseGivesNoPinsAndCreatesNoFile) {
    TempDir root;
    EXPECT_TRUE(PinStore::List(root.Path(), std::nullopt).empty());
    EXPECT_FALSE(std::filesystem::exists(SourceStoreManager::PinsDbPath(root.Path())));
}

TEST(PinStore, APinPathThatCannotBeOpenedGivesNoPins) {
    TempDir root;
    std::filesystem::create_directories(SourceStoreManager::PinsDbPath(root.Path()));
    EXPECT_TRUE(PinStore::List(root.Path(), std::nullopt).empty());
}

TEST(PinStore, AFileThatIsNoDatabaseGivesNoPinsAndStaysAsItWas) {
    TempDir root;
    const auto path = SourceStoreManager::PinsDbPath(root.Path());
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, "not a database at all, just some text that is long enough to look at");
    EXPECT_TRUE(PinStore::List(root.Path(), std::nullopt).empty());
    EXPECT_EQ(ReadFile(path), "not a database at all, just some text that is long enough to look at");
}

} // namespace
