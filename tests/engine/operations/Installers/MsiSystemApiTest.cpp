// The system's database API (libmsi on Linux, msi.dll on Windows) on packages built beforehand, so
// both systems read the same bytes: fixtures/msi/built/<name>.msi is `wixl -o <name>.msi
// ../<name>.wxs`, rebuilt whenever the .wxs changes.

#include "Lumapak/PackageEngine/Installers/MsiApi.h"
#include "Lumapak/PackageEngine/Installers/MsiDatabase.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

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

TEST(MsiSystemApi, ReadsAPackagesPropertiesTemplateIconAndMedia) {
    const MsiInfo embedded = MsiDatabase::Read(MsiApi::System(), Built("embedded.msi"), true);
    EXPECT_EQ(embedded.Properties.at("ProductName"), "Embedded Sample");
    EXPECT_EQ(embedded.Properties.at("SampleSetting"), "lower");
    EXPECT_EQ(embedded.Properties.at("SAMPLESETTING"), "upper");
    EXPECT_EQ(embedded.Template, "Intel;1033");
    const std::string icon = VkzTest::ReadFile(VkzTest::FixturePath("msi/product.ico"));
    EXPECT_EQ(embedded.Icon, std::vector<std::uint8_t>(icon.begin(), icon.end()));
    EXPECT_EQ(embedded.ExternalMedia, std::nullopt);

    const MsiInfo external = MsiDatabase::Read(MsiApi::System(), Built("external.msi"), false);
    EXPECT_EQ(external.ExternalMedia, "outside.cab");
    EXPECT_EQ(external.Icon, std::nullopt);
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
