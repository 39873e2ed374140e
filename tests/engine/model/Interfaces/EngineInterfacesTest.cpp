#include "Lumapak/PackageEngine/Packages/Package.h"
#include "support/FakeManager.h"

#include <gtest/gtest.h>

namespace {

using namespace ModelTest;

TEST(EngineInterfacesTest, DefaultBodies) {
    auto manager = std::make_shared<FakeManager>();
    Interfaces::IPackageManager& asInterface = *manager;
    EXPECT_EQ(asInterface.ExecutionContext(), Packages::InstallationContext::Default());

    auto source = std::make_shared<FakeSource>(*manager, "main", "https://main.example");
    const auto row = std::make_shared<Packages::Package>("A", "a", "1.0", "2.0", source, manager);
    manager->SetUpdates({row});
    manager->SetInstalled({row, row});

    // The out forms read the failure flag of the listing they just ran.
    struct Case {
        bool failed;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        SCOPED_TRACE(c.failed);
        manager->SetLastUpdatesListingFailed(c.failed);
        manager->SetLastInstalledListingFailed(!c.failed);
        bool incomplete = !c.failed;
        EXPECT_EQ(asInterface.GetAvailableUpdates(incomplete).size(), 1u);
        EXPECT_EQ(incomplete, c.failed);
        EXPECT_EQ(asInterface.GetInstalledPackages(incomplete).size(), 2u);
        EXPECT_EQ(incomplete, !c.failed);
    }
    // The row holds the manager that holds the row: emptying the lists ends that cycle.
    manager->SetUpdates({});
    manager->SetInstalled({});
}

} // namespace
