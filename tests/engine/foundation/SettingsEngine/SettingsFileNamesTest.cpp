#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/SettingsEngine/Settings.h"
#include "Lumapak/Platform/PathText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lumapak::Core::SettingsEngine;
using Lumapak::Core::Data::CoreData;
using Lumapak::Platform::PathFromUtf8;
using Lumapak::Platform::PathToUtf8;

namespace {

// A data folder named beyond ASCII: a path that took its UTF-8 name byte by byte, or text that took
// the path's units as bytes, names another folder and another file.
class SettingsInANonAsciiFolder : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        data_ = dir_.Path() / PathFromUtf8(GetParam());
        fs::create_directories(data_);
        CoreData::SetDataDirectoryOverride(data_);
    }
    void TearDown() override { CoreData::SetDataDirectoryOverride(std::nullopt); }

    static fs::path Cfg(std::string_view name) {
        return CoreData::LumapakUserConfigurationDirectory() / PathFromUtf8(name);
    }
    static std::vector<std::string> CopiesOf(std::string_view prefix) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(CoreData::LumapakUserConfigurationDirectory())) {
            const std::string name = PathToUtf8(entry.path().filename());
            if (name.starts_with(prefix)) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool Logged(std::string_view needle) {
        const auto logs = VkzTest::LogTexts();
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& text) { return text.find(needle) != std::string::npos; });
    }

    VkzTest::TempDir dir_;
    fs::path data_;
};

// The configuration folder lies inside the data folder, and the unreadable file's copy beside it: the
// plain ".corrupt" name, then, once that is taken, a stamped one; the log names the copy in UTF-8.
TEST_P(SettingsInANonAsciiFolder, AnUnreadableFileIsCopiedBesideItselfAndLoggedByItsName) {
    const std::string torn = "{\"winget\\\\A\": \"1.";
    for (const bool plainNameTaken : {false, true}) {
        SCOPED_TRACE(plainNameTaken);
        const std::string key = plainNameTaken ? "DisabledManagers" : "IgnoredPackageUpdates";
        const std::string file = key + ".json";
        if (plainNameTaken) {
            VkzTest::WriteFile(Cfg(file + ".corrupt"), "older copy");
        }
        VkzTest::WriteFile(Cfg(file), torn);
        EXPECT_NE(PathToUtf8(Cfg(file)).find(GetParam()), std::string::npos);

        if (plainNameTaken) {
            Settings::SetDictionaryItem(Settings::K::DisabledManagers, "Npm", true);
        } else {
            Settings::SetDictionaryItem(Settings::K::IgnoredPackageUpdates, "winget\\C", std::string("3.0"));
        }

        const auto copies = CopiesOf(file + ".corrupt");
        ASSERT_EQ(copies.size(), plainNameTaken ? 2u : 1u);
        const std::string copy = plainNameTaken ? copies.back() : copies.front();
        EXPECT_EQ(VkzTest::ReadFile(Cfg(copy)), torn);
        EXPECT_TRUE(Logged("a copy of it was kept as " + PathToUtf8(Cfg(copy)))) << copy;
    }
}

// A failure that names its file carries the name as UTF-8 text.
TEST_P(SettingsInANonAsciiFolder, AFileErrorNamesItsFileInUtf8) {
    const Lumapak::Core::FileError error("Could not read the file", Cfg("Settings.json"));
    const std::string what = error.what();
    EXPECT_NE(what.find(PathToUtf8(Cfg("Settings.json"))), std::string::npos) << what;
    EXPECT_NE(what.find(GetParam()), std::string::npos) << what;
}

INSTANTIATE_TEST_SUITE_P(Names, SettingsInANonAsciiFolder, testing::Values("Grüße", "日本"),
                         [](const testing::TestParamInfo<std::string>& param) {
                             return param.index == 0 ? std::string("Latin") : std::string("Cjk");
                         });

} // namespace
