// Fast repair after a failed listing: when the WinGet manager rebuilds its COM back end, and what
// it leaves alone.

#include "Lumapak/Core/Logging/Logger.h"
#include "NativeWinGetSupport.h"

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace WinGetTest;
using KeyState = NativePackageHandler::KeyState;
using Strings = std::vector<std::string>;
namespace Logging = Lumapak::Core::Logging;

enum class Situation { TextBackEnd, EnumerationRunning, ConstructionFails, Reconnects };

struct FastRepairCase {
    const char* Name;
    Situation When;
    Strings Notices;
    Strings Warnings;
    // The texts of the new error lines; the last one need only begin with its entry.
    Strings Errors;
    bool Replaced;
};

void PrintTo(const FastRepairCase& c, std::ostream* out) { *out << c.Name; }

// The first activation works; with `secondFails` every later one answers class-not-registered.
std::string Fixture(bool secondFails) {
    return std::string(R"json({)json") + (secondFails ? R"json("activation": [0, "0x80040154"],)json" : "") +
           R"json("catalogs": [{"name": "winget", "packages": []}], "installed": []})json";
}

// The new lines of one level since `before` of them were there.
Strings NewTexts(int level, std::size_t before) {
    const auto texts = VkzTest::LogTexts(level);
    return Strings(texts.begin() + static_cast<std::ptrdiff_t>(std::min(before, texts.size())), texts.end());
}

class WinGetFastRepairTest : public NativeFixture, public testing::WithParamInterface<FastRepairCase> {};

TEST_P(WinGetFastRepairTest, TheComBackEndIsRebuiltOnlyWhenThatIsSafe) {
    const auto& c = GetParam();
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    NativeWinGetHelper::Options helperOptions;
    if (c.When == Situation::EnumerationRunning) {
        helperOptions.LocalPackages = [&entered, released] {
            entered.set_value();
            released.wait();
            return std::vector<NativeWinGetHelper::CatalogPackagePtr>{};
        };
    }
    Start(Fixture(c.When == Situation::ConstructionFails), helperOptions);
    if (c.When == Situation::TextBackEnd) {
        WinGet::SetActiveBackEnd(std::make_shared<ReferenceBackEnd>(BackEndKind::WinGetCli, *manager_, "winget.exe"));
    }
    std::future<void> listing;
    if (c.When == Situation::EnumerationRunning) {
        listing = std::async(std::launch::async, [this] { (void)helper_->GetCachedLocalWinGetPackages(); });
        entered.get_future().wait();
        ASSERT_EQ(helper_->ActiveLocalEnumerations(), 1);
    }
    const auto before = WinGet::ActiveBackEnd();
    const auto row = Row(manager_, "Vendor.Tool");
    NativePackageHandler::AddPackage(*row, nullptr);
    const auto notices = VkzTest::LogTexts(Logging::LevelNotice).size();
    const auto warnings = VkzTest::LogTexts(Logging::LevelWarn).size();
    const auto errors = VkzTest::LogTexts(Logging::LevelError).size();

    EXPECT_NO_THROW(manager_->AttemptFastRepair());
    if (listing.valid()) {
        release.set_value();
        listing.get();
    }

    EXPECT_EQ(NewTexts(Logging::LevelNotice, notices), c.Notices);
    // The activation's own warnings of a failed construction are not fast repair's.
    auto newWarnings = NewTexts(Logging::LevelWarn, warnings);
    std::erase_if(newWarnings,
                  [](const std::string& text) { return text.find("COM activation") != std::string::npos; });
    EXPECT_EQ(newWarnings, c.Warnings);
    const auto newErrors = NewTexts(Logging::LevelError, errors);
    ASSERT_EQ(newErrors.size(), c.Errors.size());
    for (std::size_t i = 0; i < newErrors.size(); ++i) {
        EXPECT_EQ(newErrors[i].rfind(c.Errors[i], 0), 0u) << newErrors[i];
    }
    const auto after = WinGet::ActiveBackEnd();
    if (c.Replaced) {
        EXPECT_NE(after, before);
        EXPECT_NE(std::dynamic_pointer_cast<NativeWinGetHelper>(after), nullptr);
        EXPECT_EQ(NativePackageHandler::StateOf(row->IdentityHash()), KeyState{}) << "the old objects stayed";
    } else {
        EXPECT_EQ(after, before);
        EXPECT_TRUE(NativePackageHandler::StateOf(row->IdentityHash()).Pinned);
    }
}

constexpr const char* Reconnecting = "Attempting to reconnect to WinGet COM Server...";

const FastRepairCase kFastRepairCases[] = {
    {"OnTheTextBackEndOnlyTheFirstWarning",
     Situation::TextBackEnd,
     {},
     {"Attempted to reconnect to COM Server but the active backend is not native WinGet."},
     {},
     false},
    {"ARunningEnumerationKeepsItsBackEnd",
     Situation::EnumerationRunning,
     {},
     {"WinGet local package enumeration is still running; skipping COM reconnection so the retry can attach to the "
      "in-flight task."},
     {},
     false},
    {"AFailedConstructionKeepsTheOldBackEnd",
     Situation::ConstructionFails,
     {Reconnecting},
     {},
     {"An error ocurred while attempting to reconnect to COM Server", ""},
     false},
    {"ANewBackEndReplacesTheOldAndItsObjects", Situation::Reconnects, {Reconnecting}, {}, {}, true},
};

INSTANTIATE_TEST_SUITE_P(Situations, WinGetFastRepairTest, testing::ValuesIn(kFastRepairCases),
                         [](const auto& param) { return std::string(param.param.Name); });

} // namespace
