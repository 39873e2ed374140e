// The self-update start and the elevation tool install against the workspace's gates: what refuses
// them, what they leave behind when they fail, and how they wait for package runs.

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Task.h"
#include "VKZ/UpdateManager/Trust/GsudoRecords.h"
#include "WorkspaceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace WorkspaceTest {
namespace {

using namespace std::chrono_literals;
using Lumapak::Core::InvalidOperationError;
using OperationType = Core::VkzWorkspace::OperationType;
using Task = Runtime::Task<void>;

// Refuses a self-update start in two situations the tests tell apart elsewhere: a queue item that
// has not finished, and a self-update already launched.
constexpr const char* kWaiting = "Eine Paketaktion oder ein Eigenupdate wartet bereits.";

// Completes at once without probing anything, so an install that has returned can be checked by
// comparing the number of runs.
class CountingDetection : public Core::IElevationDetection {
public:
    Task DetectElevationAsync() override {
        ++runs;
        return Runtime::CompletedTask();
    }
    std::atomic<int> runs{0};
};

class SelfUpdateTest : public WorkspaceFixture {
protected:
    // The body runs once all members are initialised, so detection_ exists here although it is
    // declared after workspace_.
    SelfUpdateTest() : workspace_(Open()) {
        workspace_->SetElevationDetection(detection_);
        // The offer is recorded before the result is chosen, so installed_ counts failed attempts
        // too. installResult_ is read at call time, which lets a test set the failure after
        // construction; null means success.
        workspace_->SetGsudoInstaller([this](const Core::GsudoUpdateOffer& offer, Runtime::CancellationToken) {
            installed_.push_back(offer.Version);
            return installResult_ ? Runtime::FromException(installResult_) : Runtime::CompletedTask();
        });
        // subscription_ is declared last and so destroyed first, before the counter its callback
        // writes to and before the workspace.
        subscription_ = workspace_->Changed().Subscribe([this] { ++changes_; });
    }

    // The refusal text of a self-update start; "" when it started.
    std::string Begin(std::function<Task()> launch = [] { return Runtime::CompletedTask(); }) {
        // Get blocks until the start has ended and rethrows its error, so a refusal and a failed
        // launch both come back as text.
        try {
            workspace_->BeginSelfUpdateAsync(std::move(launch)).Get();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
    std::string UpdateGsudo() {
        try {
            workspace_->UpdateGsudoAsync(offer_).Get();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }
    // Asks for both gates without waiting. The holds are locals, so the probe gives back whatever
    // it took when it returns.
    bool GatesFree() {
        auto gates = workspace_->TakeOperationGateFor(0ns);
        auto scan = workspace_->TakeScanGateFor(0ns);
        return gates && scan;
    }

    // Declared before workspace_, so the packages are still there while the workspace and its
    // queue are destroyed.
    Packages packages_;
    std::unique_ptr<TestWorkspace> workspace_;
    std::shared_ptr<CountingDetection> detection_ = std::make_shared<CountingDetection>();
    std::vector<std::string> installed_;
    std::exception_ptr installResult_;
    Core::GsudoUpdateOffer offer_{"2.7.0", "https://example.test/v2.7.0/gsudo.portable.zip", std::string(64, 'a'), 10};
    std::atomic<int> changes_{0};
    Lumapak::Core::Runtime::EventSubscription subscription_;
};

TEST_F(SelfUpdateTest, ASelfUpdateIsRefusedWhileAnythingHoldsOrAwaitsTheGates) {
    struct Row {
        const char* name;
        std::function<std::function<void()>(TestWorkspace&)> hold; // gives the release
        const char* refusal;
    };
    // The release finishes the item but leaves it in the queue. The "Läuft" row therefore also
    // runs with the finished item of the "Vorgemerkt" row still queued, and GatesFree follows each
    // release.
    const auto queued = [this](const char* status) {
        return [this, status](TestWorkspace& workspace) -> std::function<void()> {
            auto item =
                std::make_shared<Core::QueueItem>(packages_.Make("app", "1.0", ""), "Windows", OperationType::Install);
            item->SetStatus(status);
            workspace.AddToQueue(item);
            return [item] { item->SetStatus("Erfolgreich verifiziert"); };
        };
    };
    const std::vector<Row> rows = {
        {"a package run",
         [](TestWorkspace& w) -> std::function<void()> {
             // std::function needs a copyable target; the shared pointer lets the release lambda
             // be copied while there is still just one hold.
             auto gate = std::make_shared<Core::VkzWorkspace::GateHold>(w.TakeOperationGate());
             return [gate] { gate->Release(); };
         },
         "Bitte laufende Paketaktionen zuerst abschließen."},
        {"a scan",
         [](TestWorkspace& w) -> std::function<void()> {
             auto gate = std::make_shared<Core::VkzWorkspace::GateHold>(w.TakeScanGate());
             return [gate] { gate->Release(); };
         },
         "Bitte die laufende Prüfung zuerst abschließen."},
        {"an action waiting for the gates", queued("Vorgemerkt"), kWaiting},
        {"an action running", queued("Läuft"), kWaiting},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The hold lasts through Begin, which blocks this thread. The refusal must come without
        // waiting for the gate: a start that waited would hang here, as the release comes
        // afterwards.
        const auto release = row.hold(*workspace_);
        bool launched = false;
        EXPECT_EQ(Begin([&] {
                      launched = true;
                      return Runtime::CompletedTask();
                  }),
                  row.refusal);
        // Released before the checks, because GatesFree would otherwise report the row's own hold.
        release();
        EXPECT_FALSE(launched);
        EXPECT_FALSE(workspace_->SelfUpdatePending());
        EXPECT_TRUE(GatesFree());
    }
}

TEST_F(SelfUpdateTest, ALaunchedSelfUpdateBlocksEveryLaterActionAndAFailedOneBlocksNothing) {
    // A launch can fail in two ways: through the task it returns, here, or by throwing before
    // there is a task, below. Both must reach the caller with their own text and leave no pending
    // mark.
    EXPECT_EQ(Begin([] { return Runtime::FromException(std::make_exception_ptr(InvalidOperationError("kaputt"))); }),
              "kaputt");
    EXPECT_FALSE(workspace_->SelfUpdatePending());
    EXPECT_EQ(Begin([]() -> Task { throw InvalidOperationError("sofort kaputt"); }), "sofort kaputt");
    EXPECT_FALSE(workspace_->SelfUpdatePending());
    EXPECT_TRUE(GatesFree());

    // After a successful start the gates are free again but the pending mark stays, so the
    // refusals below come from the mark and not from a held gate.
    EXPECT_EQ(Begin(), "");
    EXPECT_TRUE(workspace_->SelfUpdatePending());
    EXPECT_TRUE(GatesFree());
    EXPECT_EQ(Begin(), kWaiting);
    // The install has its own refusal text, and the empty installed_ shows that the installer was
    // not reached.
    EXPECT_EQ(UpdateGsudo(), "VKZ-Eigenupdate wird gestartet.");
    EXPECT_TRUE(installed_.empty());
    EXPECT_THROW(
        workspace_->RunAsync(packages_.Row("app", "1.0", ""), OperationType::Install, std::nullopt, false).Get(),
        InvalidOperationError);
    EXPECT_TRUE(workspace_->SelfUpdatePending());
}

// The program's window may quit while a started task still gives back its gates: the workspace
// goes only after that task has ended.
TEST_F(SelfUpdateTest, TheWorkspaceOutlivesTheTasksItStarted) {
    // The lambda's copy shares its state with this one, so completing launch here ends the task
    // the workspace waits for.
    Runtime::TaskCompletionSource<void> launch;
    auto started = workspace_->BeginSelfUpdateAsync([launch] { return launch.GetTask(); });
    // Without this wait the workspace could be destroyed before the start had got as far as its
    // launch, and the test would miss the case it is about.
    ASSERT_TRUE(VkzTest::WaitUntil([&] { return workspace_->SelfUpdatePending(); }));
    std::atomic<bool> gone{false};
    // Destroying the workspace blocks until the start has ended, so it runs on a second thread and
    // leaves this one free to complete the launch.
    std::thread owner([&] {
        workspace_.reset();
        gone = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(gone) << "the workspace went while its self-update start held the gates";
    // Must come before the join: the owner thread cannot finish while the launch is open, so
    // joining first would deadlock.
    launch.TrySetResult();
    owner.join();
    EXPECT_NO_THROW(started.Get());
}

TEST_F(SelfUpdateTest, AGsudoInstallWaitsForAPackageRunButOverlapsAScan) {
    {
        // The scan gate stays held while UpdateGsudo blocks in Get, so an install that needed this
        // gate would hang instead of returning "".
        auto scan = workspace_->TakeScanGate();
        EXPECT_EQ(UpdateGsudo(), "");
    }
    EXPECT_EQ(installed_, std::vector<std::string>{"2.7.0"});
    EXPECT_EQ(detection_->runs.load(), 1);
    EXPECT_EQ(changes_.load(), 1);

    // Optional, so that reset can give the gate back in the middle of the test.
    auto run = std::make_optional(workspace_->TakeOperationGate());
    // Called directly because UpdateGsudo would block in Get while this thread holds the gate the
    // install waits for.
    auto install = workspace_->UpdateGsudoAsync(offer_);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(install.IsCompleted()) << "it waits for the run to end";
    // The one entry is from the first install; the waiting one has not reached the installer.
    EXPECT_EQ(installed_.size(), 1u);
    run.reset();
    install.Get();
    EXPECT_EQ(installed_.size(), 2u);
    EXPECT_EQ(detection_->runs.load(), 2);
    EXPECT_TRUE(GatesFree());
}

// Detection and the change event belong to a successful install: after a failure both counters
// stay at 0, where the successful install above raised each to 1.
TEST_F(SelfUpdateTest, AFailedGsudoInstallReachesTheCallerWithTheGateFreeAndNoChange) {
    installResult_ = std::make_exception_ptr(InvalidOperationError("Das gsudo-Angebot hat sich geändert."));
    EXPECT_EQ(UpdateGsudo(), "Das gsudo-Angebot hat sich geändert.");
    EXPECT_EQ(detection_->runs.load(), 0);
    EXPECT_EQ(changes_.load(), 0);
    EXPECT_TRUE(GatesFree());
}

} // namespace
} // namespace WorkspaceTest
