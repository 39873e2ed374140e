#include "Vestrel/Tamsel/Core/IndexDatabase.h"
#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Platform/PathText.h"

#include "IndexFixture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Vestrel::Tamsel::Core;
using Lumapak::Platform::PathFromUtf8;
using Lumapak::Platform::PathToUtf8;
namespace fs = std::filesystem;

namespace {

// Names beyond ASCII in the core's own folder and in a source's name: a path that took the UTF-8
// text byte by byte (or text that took a path's units as bytes) names another folder than the one
// the core creates, and SQLite, which takes UTF-8, would open another file.
struct NameCase {
    const char* Label;
    std::string Root;
    std::string Identifier;
};

const NameCase kCases[] = {
    {"latin", "Grüße", "Quelle.Grüße"},
    {"cjk", "日本", "源.日本"},
};

TEST(SourceFolderNames, AStateFolderKeepsItsNamesAndItsIndexOpens) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        VkzTest::TempDir dir;
        const fs::path root = dir.Path() / PathFromUtf8(c.Root);
        SourceRecord source(std::string("test"), SourceKind::PreIndexed, "https://example.invalid/cache", c.Identifier);
        const fs::path folder = SourceStoreManager::SourceStateDir(source, root, true);
        EXPECT_EQ(PathToUtf8(folder.filename()), c.Identifier);
        EXPECT_EQ(PathToUtf8(folder.parent_path().parent_path()), PathToUtf8(root));

        fs::create_directories(folder);
        const auto catalog = VkzTest::IndexFixture::Catalog::Generate({.Seed = 3, .Packages = 10});
        // Written under an ASCII name and copied in by path, so only the reader meets the name.
        catalog.WriteSchema2(dir.Path() / "written.db");
        fs::copy_file(dir.Path() / "written.db", folder / "index.db");
        EXPECT_NO_THROW(IndexDatabase::OpenReadOnly(folder / "index.db"));
        bool listed = false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            listed = listed || PathToUtf8(entry.path().filename()) == "index.db";
        }
        EXPECT_TRUE(listed);
    }
}

// A file that cannot be opened is named in the failure as UTF-8 text.
TEST(SourceFolderNames, AMissingIndexIsNamedInUtf8) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Label);
        VkzTest::TempDir dir;
        const fs::path missing = dir.Path() / PathFromUtf8(c.Root) / "index.db";
        try {
            IndexDatabase::OpenReadOnly(missing);
            ADD_FAILURE() << "a missing index opened";
        } catch (const Lumapak::Core::InvalidDataError& error) {
            EXPECT_NE(std::string(error.what()).find(PathToUtf8(missing)), std::string::npos) << error.what();
        }
    }
}

} // namespace
