#pragma once
// The state behind the Logger front: the bounded in-memory list and the session log file. The
// process has one (Logger::ProcessSink()); a test makes its own and points the front at it with a
// ScopedLogSinkOverride.

#include "Lumapak/Core/Logging/LogEntry.h"
#include "Lumapak/Core/Runtime/OverrideSlot.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::Core::Logging {

class LogSink {
public:
    // The folder of "session.log", asked at every line, so the file follows a folder that changes
    // (the portable decision, TMPDIR). It must not wait for a thread that is logging.
    using FolderProvider = std::function<std::filesystem::path()>;

    // Without a provider, lines reach the in-memory list only.
    explicit LogSink(FolderProvider folder = {});
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Replaces the provider; the next line opens the file in the new folder.
    void SetFolder(FolderProvider folder);
    // The provider's folder / "session.log"; empty without a provider.
    std::filesystem::path SessionLogPath() const;

    // Appends the (already redacted) text to the session log and then to the list.
    void Add(std::string text, int level);
    // Snapshot of the in-memory entries, oldest first.
    std::vector<LogEntry> Entries() const;
    // Appends "[time] text" + CR LF to the session log; never raises (a failure loses the line).
    // The file stays open between lines; its size is checked (and the file rotated) before the
    // first line and then before every 201st, when a file moved away by any process is reopened.
    void AppendToSessionLog(std::string_view text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Points the Logger front at `sink` while it lives; the sink must outlive every line logged
// meanwhile. Overrides end in reverse order.
class ScopedLogSinkOverride : public Runtime::ScopedOverride<LogSink> {
public:
    explicit ScopedLogSinkOverride(LogSink& sink);
};

} // namespace Lumapak::Core::Logging
