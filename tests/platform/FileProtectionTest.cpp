#include "Lumapak/Platform/FileProtection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using Lumapak::Platform::FileProtection;
using Lumapak::Platform::IsAdministratorOnly;
using Lumapak::Platform::QueryFileProtection;

TEST(FileProtection, ReadsOwnerWriteBitsAndLinksWithoutFollowingThem) {
    ASSERT_EQ(::geteuid(), 0u) << "changing owners needs root";
    VkzTest::TempDir dir;
    VkzTest::WriteFile(dir / "plain", "");
    fs::permissions(dir / "plain", fs::perms(0644));
    VkzTest::WriteFile(dir / "foreign", "");
    fs::permissions(dir / "foreign", fs::perms(0644));
    ASSERT_EQ(::chown((dir / "foreign").c_str(), 1000, 1000), 0);
    VkzTest::WriteFile(dir / "shared", "");
    fs::permissions(dir / "shared", fs::perms(0664));
    fs::create_symlink(dir / "plain", dir / "link");

    struct Case {
        const char* name;
        FileProtection expected;
        bool administratorOnly;
    };
    const Case cases[] = {
        {"plain", {false, 0, false}, true},
        {"foreign", {false, 1000, false}, false},
        {"shared", {false, 0, true}, false},
        {"link", {true, 0, true}, false}, // a link itself always has every permission bit
    };
    for (const auto& c : cases) {
        std::error_code error;
        const auto protection = QueryFileProtection(dir / c.name, error);
        ASSERT_TRUE(protection) << c.name << ": " << error.message();
        EXPECT_EQ(*protection, c.expected) << c.name;
        EXPECT_EQ(IsAdministratorOnly(*protection), c.administratorOnly) << c.name;
    }

    std::error_code error;
    EXPECT_FALSE(QueryFileProtection(dir / "missing", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}
