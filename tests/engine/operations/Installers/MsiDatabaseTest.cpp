// The reader on real packages, built from the .wxs fixtures at test time.

#include "Lumapak/PackageEngine/Installers/MsiDatabase.h"
#include "Lumapak/Core/Errors.h"

#include "Installers/MsiTestTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/stat.h>

using Lumapak::Core::InvalidDataError;
using Lumapak::PackageEngine::Installers::MsiDatabase;
using Lumapak::PackageEngine::Installers::MsiInfo;
namespace fs = std::filesystem;

namespace {

std::string FailureOf(const fs::path& path) {
    try {
        const MsiInfo info = MsiDatabase::Read(path, true);
        return "no failure: " + info.ToString();
    } catch (const InvalidDataError& error) {
        return error.what();
    }
}

std::vector<std::uint8_t> Bytes(const fs::path& path) {
    const std::string text = VkzTest::ReadFile(path);
    return {text.begin(), text.end()};
}

class MsiPackages : public ::testing::Test {
protected:
    void SetUp() override { VKZ_REQUIRE_PROGRAM("wixl"); }
    VkzTest::TempDir dir;
};

TEST_F(MsiPackages, ReadsPropertiesTemplateAndEmbeddedCabinet) {
    const auto msi = VkzTest::BuildMsi(dir.Path(), "embedded");
    const MsiInfo info = MsiDatabase::Read(msi, false);
    const std::map<std::string, std::string> expected{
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
    EXPECT_EQ(info.Properties, expected);
    EXPECT_EQ(info.Template, "Intel;1033");
    EXPECT_EQ(info.Icon, std::nullopt);
    EXPECT_EQ(info.ExternalMedia, std::nullopt);
    fs::create_symlink(msi, dir / "link.msi");
    EXPECT_EQ(MsiDatabase::Read(dir / "link.msi", false).Properties, expected);
}

TEST_F(MsiPackages, ProductIconComesBackAsOneImageIcon) {
    const auto msi = VkzTest::BuildMsi(dir.Path(), "embedded");
    // The stored icon already is a one-image .ico with its image right after the header.
    EXPECT_EQ(MsiDatabase::Read(msi, true).Icon, Bytes(VkzTest::FixturePath("msi/product.ico")));
}

TEST_F(MsiPackages, ExternalMediaNamesWhatLiesBesideThePackage) {
    struct Case {
        const char* fixture;
        std::vector<std::string> changes;
        std::optional<std::string> external;
    };
    const Case cases[] = {
        {"embedded", {}, std::nullopt},
        {"external", {}, "outside.cab"},
        {"many-media", {}, "disk17.cab"},
        {"loose-files", {}, "uncompressed files"},
        // One file marked uncompressed is loaded from beside the package despite the cabinet.
        {"embedded", {"UPDATE `File` SET `Attributes` = 8192 WHERE `File` = 'second.txt'"}, "uncompressed files"},
        // A medium without a cabinet that holds the second file.
        {"embedded",
         {"UPDATE `Media` SET `LastSequence` = 1 WHERE `DiskId` = 1",
          "INSERT INTO `Media` (`DiskId`, `LastSequence`) VALUES (2, 2)"},
         "uncompressed files"},
        // A medium without a cabinet that holds no file changes nothing.
        {"embedded", {"INSERT INTO `Media` (`DiskId`, `LastSequence`) VALUES (2, 5)"}, std::nullopt},
    };
    for (const auto& c : cases) {
        const VkzTest::TempDir caseDir;
        const auto msi = VkzTest::BuildMsi(caseDir.Path(), c.fixture);
        if (!c.changes.empty()) {
            VKZ_REQUIRE_PROGRAM("msibuild");
            VkzTest::ChangeMsi(msi, c.changes);
        }
        EXPECT_EQ(MsiDatabase::Read(msi, false).ExternalMedia, c.external)
            << c.fixture << " with " << c.changes.size() << " changes";
    }
}

TEST_F(MsiPackages, MalformedFilesFailWithTheirSentence) {
    const auto good = Bytes(VkzTest::BuildMsi(dir.Path(), "embedded"));
    ASSERT_GT(good.size(), 4096u);
    const auto patched = [&](std::size_t offset, std::uint32_t value, std::size_t width) {
        auto bytes = good;
        std::memcpy(bytes.data() + offset, &value, width); // the compound header is little-endian
        return bytes;
    };
    const auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(good.begin(), good.begin() + size); };
    const std::string notOpened = "It could not be opened as a Windows Installer package (error 110).";
    // The first run of consecutive sector-chain entries, with one pointing far beyond the file:
    // libmsi reads through a null pointer on it.
    const auto brokenChain = [&] {
        auto bytes = good;
        for (std::size_t offset = 512; offset + 16 <= bytes.size(); offset += 4) {
            std::uint32_t entries[4];
            std::memcpy(entries, bytes.data() + offset, sizeof entries);
            if (entries[0] >= 1 && entries[1] == entries[0] + 1 && entries[2] == entries[0] + 2 &&
                entries[3] == entries[0] + 3) {
                const std::uint32_t far = entries[1] + 0x00390000;
                std::memcpy(bytes.data() + offset + 4, &far, sizeof far);
                return bytes;
            }
        }
        ADD_FAILURE() << "no sector chain found";
        return bytes;
    }();
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message;
    };
    const auto writeBytes = [](std::vector<std::uint8_t> bytes) {
        return [bytes](const fs::path& path) { VkzTest::WriteFile(path, std::string(bytes.begin(), bytes.end())); };
    };
    const std::vector<Case> cases{
        {"missing file", [](const fs::path&) {}, notOpened},
        {"empty file", writeBytes({}), notOpened},
        {"text file", [](const fs::path& path) { VkzTest::WriteFile(path, "not a package\n"); }, notOpened},
        {"directory", [](const fs::path& path) { fs::create_directory(path); }, notOpened},
        // Opening a FIFO for reading waits for a writer that never comes.
        {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, notOpened},
        {"truncated header", writeBytes(cut(300)), notOpened},
        {"truncated to half", writeBytes(cut(good.size() / 2)), notOpened},
        {"last byte missing", writeBytes(cut(good.size() - 1)), notOpened},
        {"huge allocation table count", writeBytes(patched(0x2C, 0xFFFFFFFF, 4)), notOpened},
        {"directory beyond the file", writeBytes(patched(0x30, 0x7FFFFFFF, 4)), notOpened},
        {"huge sector size", writeBytes(patched(0x1E, 30, 2)), notOpened},
        {"sector chain beyond the file", writeBytes(brokenChain),
         "It could not be opened as a Windows Installer package (error 13)."},
        {"valid package without tables",
         [](const fs::path& path) {
             if (VkzTest::FindProgram("msibuild")) {
                 VkzTest::CreateEmptyMsi(path);
             }
         },
         "It has no Property table."},
        {"Property table dropped",
         [&](const fs::path& path) {
             VkzTest::WriteFile(path, std::string(good.begin(), good.end()));
             if (VkzTest::FindProgram("msibuild")) {
                 VkzTest::ChangeMsi(path, {"DROP TABLE `Property`"});
             }
         },
         "It has no Property table."},
    };
    const bool haveMsibuild = VkzTest::FindProgram("msibuild").has_value();
    for (const auto& c : cases) {
        if (!haveMsibuild && c.message == "It has no Property table.") {
            continue;
        }
        const fs::path path = dir / (std::string(c.name) + ".msi");
        c.make(path);
        EXPECT_EQ(FailureOf(path), c.message) << c.name;
    }
}

} // namespace
