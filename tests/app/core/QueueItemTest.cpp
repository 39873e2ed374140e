#include "Lumapak/Core/Errors.h"
#include "Lumapak/PackageEngine/Operations/PackageOperations.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace WorkspaceTest;
using Core::QueueItem;
using Lumapak::PackageEngine::Enums::OperationType;

TEST(QueueItemTest, ANewItemIsQueuedWithNothingSet) {
    Packages packages;
    const auto package = packages.Make("a", "1.0", "2.0");
    QueueItem item(package, "Windows", OperationType::Update);
    EXPECT_EQ(item.Package(), package);
    EXPECT_EQ(item.Environment(), "Windows");
    EXPECT_EQ(item.Action(), OperationType::Update);
    EXPECT_EQ(item.Status(), "Vorgemerkt");
    EXPECT_EQ(item.Detail(), "Wartet auf Ausführung");
    EXPECT_TRUE(item.Log().empty());
    EXPECT_EQ(item.Operation(), nullptr);
    EXPECT_FALSE(item.RestartRequired() || item.CancelRequested());
    EXPECT_NE(item.Id(), QueueItem(package, "Windows", OperationType::Update).Id()) << "a new GUID each";
    EXPECT_THROW(QueueItem(nullptr, "Windows", OperationType::Install), Lumapak::Core::ArgumentError);
}

TEST(QueueItemTest, CancelBeforeTheOperationExistsOnlySetsTheFlag) {
    Packages packages;
    QueueItem item(packages.Make("a", "1.0", "2.0"), "Windows", OperationType::Update);
    item.Cancel();
    EXPECT_TRUE(item.CancelRequested());
    EXPECT_EQ(item.Status(), "Vorgemerkt") << "the run ends it as cancelled when it checks";
    EXPECT_EQ(item.Operation(), nullptr);
    item.AttachOperation(nullptr);
    item.Cancel();
    EXPECT_TRUE(item.CancelRequested());
}

// Whichever comes first, a cancellation reaches the operation once both have happened.
TEST(QueueItemTest, ACancelBeforeTheOperationIsAttachedCancelsItOnAttach) {
    Packages packages;
    for (const bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst);
        const auto package = packages.Make("a", "1.0", "2.0");
        QueueItem item(package, "Windows", OperationType::Install);
        const auto operation = std::make_shared<Lumapak::PackageEngine::Operations::InstallPackageOperation>(
            package, Lumapak::PackageEngine::Packages::InstallOptions{});
        if (cancelFirst) {
            item.Cancel();
            item.AttachOperation(operation);
        } else {
            item.AttachOperation(operation);
            EXPECT_EQ(operation->Status(), Lumapak::PackageEngine::Enums::OperationStatus::InQueue);
            item.Cancel();
        }
        EXPECT_EQ(item.Operation(), operation);
        EXPECT_EQ(operation->Status(), Lumapak::PackageEngine::Enums::OperationStatus::Canceled);
    }
}

TEST(QueueItemTest, OnlyQueuedAndRunningCountAsPending) {
    Packages packages;
    QueueItem item(packages.Make("a", "1.0", "2.0"), "Windows", OperationType::Update);
    struct Case {
        const char* status;
        bool pending;
    };
    for (const auto c : {Case{"Vorgemerkt", true}, Case{"Läuft", true}, Case{"Erfolgreich verifiziert", false},
                         Case{"Fehlgeschlagen", false}, Case{"Abgebrochen", false}, Case{"läuft", false},
                         Case{"Vorgemerkt ", false}}) {
        SCOPED_TRACE(c.status);
        item.SetStatus(c.status);
        EXPECT_EQ(item.IsQueuedOrRunning(), c.pending);
    }
}

TEST(QueueItemTest, TheLogKeepsTheFirstLinesButAlwaysTheFailure) {
    Packages packages;
    QueueItem item(packages.Make("a", "1.0", "2.0"), "Windows", OperationType::Install);
    for (std::size_t i = 0; i < QueueItem::MaxLogLines; ++i) {
        ASSERT_TRUE(item.AppendLogLine(std::to_string(i)));
    }
    EXPECT_FALSE(item.AppendLogLine("dropped"));
    item.AppendFinalLogLine("InvalidOperationError: kaputt");
    const auto log = item.Log();
    ASSERT_EQ(log.size(), QueueItem::MaxLogLines + 1);
    EXPECT_EQ(log.front(), "0");
    EXPECT_EQ(log.back(), "InvalidOperationError: kaputt");

    QueueItem small(packages.Make("a", "1.0", "2.0"), "Windows", OperationType::Install);
    EXPECT_EQ(small.JoinedLog(), "");
    small.AppendLogLine("one");
    small.AppendLogLine("two");
    EXPECT_EQ(small.JoinedLog(), "one\r\ntwo");
}

// The run writes while observers read; under ThreadSanitizer a racy member shows here.
TEST(QueueItemTest, ObserversReadWhileTheRunWrites) {
    Packages packages;
    QueueItem item(packages.Make("a", "1.0", "2.0"), "Windows", OperationType::Update);
    std::atomic<bool> done{false};
    std::thread run([&] {
        for (int i = 0; i < 2000; ++i) {
            item.SetStatus(i % 2 == 0 ? "Läuft" : "Vorgemerkt");
            item.SetDetail("line " + std::to_string(i) + std::string(40, 'x'));
            item.AppendLogLine("line");
            item.SetRestartRequired(i % 2 == 0);
        }
        item.SetStatus("Erfolgreich verifiziert – Neustart erforderlich");
        done = true;
    });
    std::size_t seen = 0;
    while (!done) {
        EXPECT_TRUE(item.IsQueuedOrRunning() || item.Status().rfind("Erfolgreich", 0) == 0);
        seen += item.Detail().size() + item.JoinedLog().size() % 2 + (item.RestartRequired() ? 1 : 0);
    }
    run.join();
    EXPECT_FALSE(item.IsQueuedOrRunning());
    EXPECT_EQ(item.Log().size(), 2000u);
    (void)seen;
}

} // namespace
