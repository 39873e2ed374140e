#pragma once
// One package action since the program started: queued, running or finished. A live object shared
// by the workspace's queue and its observers (own it through std::shared_ptr). The run writes its
// status, detail, log and restart flag while observers read them from other threads: every member
// that changes is read and written race-free (texts under the item's own small lock, flags atomic);
// a reader may see an older value.

#include "Lumapak/Core/Text/Guid.h"
#include "Lumapak/PackageEngine/Enums.h"
#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Operations {
class PackageOperation;
}

namespace VKZ::UpdateManager::Core {

class QueueItem {
public:
    using PackagePtr = Lumapak::PackageEngine::Interfaces::PackagePtr;
    using OperationType = Lumapak::PackageEngine::Enums::OperationType;
    using OperationPtr = std::shared_ptr<Lumapak::PackageEngine::Operations::PackageOperation>;

    static constexpr std::string_view QueuedStatus = "Vorgemerkt";
    static constexpr std::string_view RunningStatus = "Läuft";
    static constexpr std::string_view InitialDetail = "Wartet auf Ausführung";
    // The most output lines the log keeps.
    static constexpr std::size_t MaxLogLines = 20000;

    // A new random Id, the status "Vorgemerkt", the detail "Wartet auf Ausführung", an empty log,
    // no operation, no flag set. Raises ArgumentError for a null package.
    QueueItem(PackagePtr package, std::string environment, OperationType action);
    QueueItem(const QueueItem&) = delete;
    QueueItem& operator=(const QueueItem&) = delete;

    // The history entry of the action takes the same value.
    const Lumapak::Core::Text::Guid& Id() const noexcept { return id_; }
    const PackagePtr& Package() const noexcept { return package_; }
    const std::string& Environment() const noexcept { return environment_; }
    OperationType Action() const noexcept { return action_; }

    // A copy of the current status label.
    std::string Status() const;
    void SetStatus(std::string status);
    // Whether the status is exactly "Vorgemerkt" or "Läuft", read once under the item's lock, so a
    // refusal of a duplicate target never sees a half-written text.
    bool IsQueuedOrRunning() const;

    // A copy of the last output line (redacted by the writer).
    std::string Detail() const;
    void SetDetail(std::string detail);

    // Appends a line while the log holds fewer than MaxLogLines; false when it was dropped.
    bool AppendLogLine(std::string line);
    // Appends a line whatever the log holds (the failure text that ends a run).
    void AppendFinalLogLine(std::string line);
    // A copy of the lines.
    std::vector<std::string> Log() const;
    // The lines joined with CR LF, taken under the log's lock.
    std::string JoinedLog() const;

    // The engine operation once it exists; stays set after the run.
    OperationPtr Operation() const;
    // Sets the operation; when Cancel was called before, cancels it at once. Together with Cancel
    // this never loses a cancellation, whichever runs first.
    void AttachOperation(OperationPtr operation);

    bool RestartRequired() const noexcept { return restartRequired_.load(); }
    void SetRestartRequired(bool value) noexcept { restartRequired_.store(value); }

    bool CancelRequested() const noexcept { return cancelRequested_.load(); }
    // Sets CancelRequested and cancels the operation when it exists; before that the run checks the
    // flag itself. Never fails and waits for nothing.
    void Cancel();

private:
    const Lumapak::Core::Text::Guid id_;
    const PackagePtr package_;
    const std::string environment_;
    const OperationType action_;

    mutable std::mutex textMutex_;
    std::string status_;
    std::string detail_;

    mutable std::mutex logMutex_;
    std::vector<std::string> log_;

    mutable std::mutex operationMutex_;
    OperationPtr operation_;

    std::atomic<bool> restartRequired_{false};
    std::atomic<bool> cancelRequested_{false};
};

using QueueItemPtr = std::shared_ptr<QueueItem>;

} // namespace VKZ::UpdateManager::Core
