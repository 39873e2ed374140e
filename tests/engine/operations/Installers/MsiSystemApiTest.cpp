// The system's database API (libmsi on Linux, msi.dll on Windows) on packages built beforehand, so
// both systems read the same bytes (MsiDatabase's own reading of them is MsiDatabaseTest's):
// fixtures/msi/built/<name>.msi is `wixl -o <name>.msi
// ../<name>.wxs`, rebuilt whenever the .wxs changes.

#include "Lumapak/PackageEngine/Installers/MsiApi.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace Lumapak::PackageEngine::Installers;

fs::path Built(const char* name) { return VkzTest::FixturePath(std::string("msi/built/") + name); }

std::unique_ptr<MsiDatabaseHandle> Open(const fs::path& path) {
    std::unique_ptr<MsiDatabaseHandle> database;
    EXPECT_EQ(MsiApi::System().OpenDatabaseReadOnly(path, database), MsiResult::Success) << path;
    return database;
}

// Every row of a table as texts, field by field.
std::vector<std::vector<std::string>> Rows(MsiDatabaseHandle& database, MsiQueryText query, unsigned fields) {
    std::unique_ptr<MsiView> view;
    EXPECT_EQ(database.OpenView(query, view), MsiResult::Success) << query.Text();
    std::vector<std::vector<std::string>> rows;
    if (!view || view->Execute() != MsiResult::Success) {
        ADD_FAILURE() << query.Text();
        return rows;
    }
    std::unique_ptr<MsiRecord> record;
    while (view->Fetch(record) == MsiResult::Success) {
        std::vector<std::string> row;
        for (unsigned field = 1; field <= fields; ++field) {
            row.push_back(record->GetString(field).value_or("<unreadable>"));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(MsiSystemApi, ReadsAPackagesTablesAsTheyWereBuilt) {
    const auto embedded = Open(Built("embedded.msi"));
    ASSERT_TRUE(embedded);
    auto properties = Rows(*embedded, "SELECT `Property`, `Value` FROM `Property`", 2);
    std::sort(properties.begin(), properties.end());
    const std::vector<std::vector<std::string>> expected{
        {"ALLUSERS", "1"},
        {"ARPPRODUCTICON", "product.ico"},
        {"Manufacturer", "Sample Maker"},
        {"ProductCode", "{6F1D2A70-3C5B-4E8A-9D11-0A1B2C3D4E51}"},
        {"ProductLanguage", "1033"},
        {"ProductName", "Embedded Sample"},
        {"ProductVersion", "1.2.3"},
        {"SAMPLESETTING", "upper"},
        {"SampleSetting", "lower"},
        {"UpgradeCode", "{6F1D2A70-3C5B-4E8A-9D11-0A1B2C3D4E52}"},
    };
    EXPECT_EQ(properties, expected);
    EXPECT_EQ(Rows(*embedded, "SELECT `Cabinet` FROM `Media`", 1),
              (std::vector<std::vector<std::string>>{{"#payload.cab"}}));

    const auto external = Open(Built("external.msi"));
    ASSERT_TRUE(external);
    EXPECT_EQ(Rows(*external, "SELECT `Cabinet` FROM `Media`", 1),
              (std::vector<std::vector<std::string>>{{"outside.cab"}}));
}

TEST(MsiSystemApi, OnlyAPackageFileOpens) {
    VkzTest::TempDir dir;
    VkzTest::WriteFile(dir / "text.msi", "not a compound file");
    fs::create_directory(dir / "folder.msi");
    for (const fs::path& path : {dir / "text.msi", dir / "folder.msi", dir / "missing.msi"}) {
        std::unique_ptr<MsiDatabaseHandle> database;
        EXPECT_EQ(MsiApi::System().OpenDatabaseReadOnly(path, database), MsiResult::OpenFailed) << path;
        EXPECT_FALSE(database) << path;
    }
}

// What the reader relies on: bound parameters, fields out of range or of another kind, and a
// stream read in pieces.
TEST(MsiSystemApi, ViewsBindParametersAndRecordsAnswerByFieldKind) {
    const auto database = Open(Built("embedded.msi"));
    ASSERT_TRUE(database);
    std::unique_ptr<MsiView> missing;
    EXPECT_NE(database->OpenView("SELECT `Value` FROM `NoSuchTable`", missing), MsiResult::Success);

    std::unique_ptr<MsiView> view;
    ASSERT_EQ(database->OpenView("SELECT `Property`, `Value` FROM `Property` WHERE `Property` = ?", view),
              MsiResult::Success);
    const std::string parameters[] = {"ProductVersion"};
    ASSERT_EQ(view->Execute(parameters), MsiResult::Success);
    std::unique_ptr<MsiRecord> record;
    ASSERT_EQ(view->Fetch(record), MsiResult::Success);
    EXPECT_EQ(record->GetString(1), "ProductVersion");
    EXPECT_EQ(record->GetString(2), "1.2.3");
    // Past the last field, as a null field.
    EXPECT_EQ(record->GetString(3), "");
    EXPECT_EQ(record->GetInteger(2), std::nullopt);
    EXPECT_EQ(record->GetInteger(0), std::nullopt);
    EXPECT_EQ(view->Fetch(record), MsiResult::NoMoreItems);
    EXPECT_FALSE(record);

    std::unique_ptr<MsiView> media;
    ASSERT_EQ(database->OpenView("SELECT `DiskId`, `Cabinet` FROM `Media`", media), MsiResult::Success);
    ASSERT_EQ(media->Execute(), MsiResult::Success);
    ASSERT_EQ(media->Fetch(record), MsiResult::Success);
    EXPECT_EQ(record->GetInteger(1), 1);
    EXPECT_EQ(record->GetString(1), "1");

    std::unique_ptr<MsiView> icons;
    ASSERT_EQ(database->OpenView("SELECT `Data` FROM `Icon`", icons), MsiResult::Success);
    ASSERT_EQ(icons->Execute(), MsiResult::Success);
    ASSERT_EQ(icons->Fetch(record), MsiResult::Success);
    std::string data;
    std::array<std::byte, 16> chunk{};
    std::size_t count = 0;
    while (record->ReadStream(1, chunk, count) == MsiResult::Success && count > 0) {
        EXPECT_TRUE(count == chunk.size() || data.size() + count == 70) << "a piece short of the buffer mid-stream";
        data.append(reinterpret_cast<const char*>(chunk.data()), count);
    }
    EXPECT_EQ(data, VkzTest::ReadFile(VkzTest::FixturePath("msi/product.ico")));

    std::unique_ptr<MsiSummaryInfo> summary;
    ASSERT_EQ(database->GetSummaryInformation(summary), MsiResult::Success);
    EXPECT_EQ(summary->GetString(MsiSummaryProperty::Template), "Intel;1033");
    EXPECT_EQ(summary->GetInteger(MsiSummaryProperty::Template), std::nullopt);
    EXPECT_TRUE(summary->GetInteger(MsiSummaryProperty::WordCount).has_value());
    EXPECT_EQ(summary->GetString(MsiSummaryProperty::WordCount), std::nullopt);
}

} // namespace
