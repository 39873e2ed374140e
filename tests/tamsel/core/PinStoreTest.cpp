/*
 * Checks how PinStore::List reads the pin database below a root folder, which the tests build from
 * SQL statements in a temporary folder. A missing database, pin table or type column gives no
 * pins. A NULL in a pin, a missing text column, a lock held by another connection or a path that
 * is no database raises InvalidDataError instead, since a shortened list would look complete to
 * the caller.
 */
#include "Vestrel/Tamsel/Core/PinStore.h"

#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/PathText.h"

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

// Dereferences the optional texts without a check, which holds because List raises on a NULL
// package, version or source. An empty version shows as two spaces, as in "C  winget".
std::vector<std::string> Describe(const std::vector<PinRecord>& pins) {
    std::vector<std::string> lines;
    for (const auto& pin : pins) {
        lines.push_back(*pin.PackageId + " " + *pin.Version + " " + *pin.SourceId + " " +
                        std::to_string(static_cast<int>(pin.PinType)));
    }
    return lines;
}

// The expected numbers come from the enumeration, so the cases do not depend on how it is
// numbered. The numbers stored in the database are a separate code: 3 reads as Gating, 4 as
// Blocking, and the others tried here (0, 1, 2 and 5) as Pinning.
constexpr int kPinning = static_cast<int>(PinType::Pinning);
constexpr int kBlocking = static_cast<int>(PinType::Blocking);
constexpr int kGating = static_cast<int>(PinType::Gating);

TEST(PinStore, ListsThePinsOfDatabasesOfEveryShape) {
    // Inserts by position and names no columns, so the same rows fit a table whose fourth column
    // is called type or Pin_Type.
    const std::string rows = "INSERT INTO pin VALUES ('A', '1.2.*', 'winget', 3);"
                             "INSERT INTO pin VALUES ('B', '2.0', 'msstore', 4);"
                             "INSERT INTO pin VALUES ('C', '', 'winget', 1);";
    struct Case {
        const char* name;
        std::string sql;
        Text source;
        std::vector<std::string> expected;
    };
    // An unset or blank source lists the pins of all sources, while a given one is compared with
    // its case: "WinGet" finds none of the "winget" rows. The type column may be called type or
    // pin_type in either case; if both exist, type decides, so the stored pair 4, 3 gives
    // Blocking.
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
        {"no type column",
         "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, kind INT);"
         "INSERT INTO pin VALUES ('A', '1', 'winget', 3);",
         std::nullopt,
         {}},
        {"no pin table", "CREATE TABLE other(x INT);", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, since CREATE TABLE pin would fail on the database of the
        // case before.
        TempDir root;
        MakePinDatabase(root.Path(), c.sql);
        EXPECT_EQ(Describe(PinStore::List(root.Path(), c.source)), c.expected);
    }
}

// SQLite's plain open may create a missing file, so the test also looks for the file after the
// call.
TEST(PinStore, NoDatabaseGivesNoPinsAndCreatesNoFile) {
    TempDir root;
    EXPECT_TRUE(PinStore::List(root.Path(), std::nullopt).empty());
    EXPECT_FALSE(std::filesystem::exists(SourceStoreManager::PinsDbPath(root.Path())));
}

// A database the pins cannot be read from never answers with fewer pins: held packages would
// show as upgradable.
TEST(PinStore, ADatabaseThatCannotBeReadRaisesInsteadOfGivingFewerPins) {
    // Puts one good pin in front of the bad row, so a reader that skipped or stopped at the bad
    // row would return a plausible list instead of failing.
    const std::string table = "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, type INT);"
                              "INSERT INTO pin VALUES ('A', '1', 'winget', 3);";
    struct Case {
        const char* name;
        std::string sql;
        std::string cause;
    };
    const Case cases[] = {
        {"a NULL type", table + "INSERT INTO pin VALUES ('B', '1', 'winget', NULL);", "a pin without a type"},
        {"a NULL package", table + "INSERT INTO pin VALUES (NULL, '1', 'winget', 4);", "a pin without a package"},
        {"a NULL version", table + "INSERT INTO pin VALUES ('B', NULL, 'winget', 4);", "a pin without a version"},
        {"a NULL source", table + "INSERT INTO pin VALUES ('B', '1', NULL, 4);", "a pin without a source"},
        {"a text column missing",
         "CREATE TABLE pin(package_id TEXT, version TEXT, type INT); INSERT INTO pin VALUES ('A', '1', 3);",
         "no such column: source_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto path = MakePinDatabase(root.Path(), c.sql);
        try {
            PinStore::List(root.Path(), std::nullopt);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const Lumapak::Core::InvalidDataError& error) {
            const std::string message = error.what();
            // rfind with position 0 can match only at the start, which makes this a "starts with"
            // test. The message must name the file as well as the cause.
            EXPECT_EQ(message.rfind("Could not read the pins of " + path.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        }
    }
}

TEST(PinStore, ALockedDatabaseRaises) {
    TempDir root;
    const auto path = MakePinDatabase(root.Path(), "CREATE TABLE pin(package_id TEXT, version TEXT, source_id TEXT, "
                                                   "type INT); INSERT INTO pin VALUES ('A', '1', 'winget', 4);");
    // A second connection in the same process is enough, because SQLite's locks stand between
    // connections.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(Lumapak::Platform::PathToUtf8(path).c_str(), &holder), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the lock at once, whereas a plain BEGIN would wait for the first
    // access. The exclusive locking mode keeps the lock beyond the end of the transaction.
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    try {
        PinStore::List(root.Path(), std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const Lumapak::Core::InvalidDataError& error) {
        EXPECT_NE(std::string(error.what()).find("database is locked"), std::string::npos) << error.what();
    }
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
    // In exclusive locking mode the COMMIT alone does not give up the lock; closing the connection
    // does. It must therefore come before the last List.
    sqlite3_close(holder);
    // The same file now gives its pin, so the lock was the only reason for the failure above.
    EXPECT_EQ(Describe(PinStore::List(root.Path(), std::nullopt)),
              std::vector<std::string>{"A 1 winget " + std::to_string(kBlocking)});
}

TEST(PinStore, APathThatIsNoDatabaseRaisesAndStaysAsItWas) {
    TempDir root;
    const auto path = SourceStoreManager::PinsDbPath(root.Path());
    // No database was made here, so the folder that would hold it has to be created first.
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, "not a database at all, just some text that is long enough to look at");
    EXPECT_THROW(PinStore::List(root.Path(), std::nullopt), Lumapak::Core::InvalidDataError);
    EXPECT_EQ(ReadFile(path), "not a database at all, just some text that is long enough to look at");

    // The second half puts a folder at the same path: it exists, so it must not pass for a missing
    // database that has no pins.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    EXPECT_THROW(PinStore::List(root.Path(), std::nullopt), Lumapak::Core::InvalidDataError) << "a folder";
}

} // namespace
