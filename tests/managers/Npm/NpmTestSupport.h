#pragma once
// The fixture of the npm manager's tests: a data folder of the test's own, English texts, and the
// log and listing-failure readers the tests check.

#include "Lumapak/Core/Data/CoreData.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/PackageEngine/Listing/PackageListingScope.h"
#include "Lumapak/PackageEngine/Npm/Npm.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace NpmTest {

using Lumapak::PackageEngine::Npm::Npm;

// Entries of the log at the level whose text contains `text`.
inline int CountLogs(std::string_view text, int level) {
    int count = 0;
    for (const auto& entry : Lumapak::Core::Logging::Logger::GetLogs()) {
        count += entry.Severity == level && entry.Content.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The messages of the incomplete-listing reports made while it lives.
class ReportedFailures {
public:
    ReportedFailures()
        : restore_(Lumapak::PackageEngine::Listing::PackageListingScope::TrackFailures(
              [this](const std::exception_ptr& error) {
                  try {
                      std::rethrow_exception(error);
                  } catch (const std::exception& e) {
                      messages_.emplace_back(e.what());
                  }
              })) {}
    const std::vector<std::string>& Messages() const { return messages_; }

private:
    std::vector<std::string> messages_;
    Lumapak::PackageEngine::Listing::PackageListingScope::RestoreTracking restore_;
};

class NpmFixture : public ::testing::Test {
protected:
    NpmFixture() { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(data_.Path()); }
    ~NpmFixture() override { Lumapak::Core::Data::CoreData::SetDataDirectoryOverride(std::nullopt); }

    VkzTest::TempDir data_;
};

} // namespace NpmTest
