#include "Lumapak/Platform/FileProtection.h"
#include "TestSupport.h"
#include "TrustedFoldersAbove.h"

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

// The path form walks from where the path leads up to the root, so a file is only as safe as the
// least safe folder above it.
TEST(FileProtection, PathIsAdministratorOnlyWhenEveryFolderAboveItIs) {
    ASSERT_EQ(::geteuid(), 0u) << "changing owners needs root";
    // The test's own folders lie below /tmp, which everybody may write.
    VkzTest::TempDir dir;
    VkzTest::WriteFile(dir / "tool", "");
    fs::permissions(dir / "tool", fs::perms(0755));
    fs::create_symlink("/usr/bin/env", dir / "link-to-system");
    fs::create_symlink(dir / "tool", dir / "link-to-tool");

    struct Case {
        fs::path path;
        bool administratorOnly;
    };
    const Case cases[] = {
        {"/usr/bin/env", true},
        {"/usr/bin", true},
        {"/", true},
        {dir / "link-to-system", true}, // judged where it leads
        {dir / "tool", false},
        {dir / "link-to-tool", false},
        {dir / "missing", false},
        {"/tmp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAdministratorOnly(c.path), c.administratorOnly) << c.path;
    }
}

// One folder owned by another user or open to everybody makes everything below it unsafe, and so do
// the file's own bits. The folders above the test's own (under /tmp) are taken as safe here.
TEST(FileProtection, PathIsNotAdministratorOnlyBelowAFolderOthersCanWrite) {
    ASSERT_EQ(::geteuid(), 0u) << "changing owners needs root";
    VkzTest::TempDir dir;
    const fs::path base = fs::canonical(dir.Path());
    for (const char* folder : {"ok", "foreign", "open", "ok/inner"}) {
        fs::create_directories(base / folder);
        fs::permissions(base / folder, fs::perms(0755));
    }
    fs::permissions(base, fs::perms(0755));
    ASSERT_EQ(::chown((base / "foreign").c_str(), 1000, 1000), 0);
    fs::permissions(base / "open", fs::perms(0777));
    for (const char* file : {"ok/winget.exe", "ok/inner/winget.exe", "foreign/winget.exe", "open/winget.exe"}) {
        VkzTest::WriteFile(base / file, "");
        fs::permissions(base / file, fs::perms(0755));
    }
    VkzTest::WriteFile(base / "ok/shared.exe", "");
    fs::permissions(base / "ok/shared.exe", fs::perms(0775));
    fs::create_symlink(base / "open/winget.exe", base / "ok/link.exe");

    const VkzTest::TrustedFoldersAbove trusted(base);
    struct Case {
        const char* path;
        bool administratorOnly;
    };
    const Case cases[] = {
        {"ok/winget.exe", true},          {"ok/inner/winget.exe", true}, {"foreign/winget.exe", false},
        {"open/winget.exe", false},       {"ok/shared.exe", false},      {"ok/link.exe", false},
        {"ok/../open/winget.exe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAdministratorOnly(base / c.path), c.administratorOnly) << c.path;
    }
}
