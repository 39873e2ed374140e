#pragma once
// Reads a child's redirected stream line by line on the thread pool, the way the operations'
// line handlers expect: a line ends at a line feed (a carriage return before it is dropped), and
// text left after the last line feed is delivered as a last line.

#include "Lumapak/Core/Runtime/Task.h"
#include "Lumapak/Platform/Process.h"

#include <functional>
#include <memory>
#include <string>

namespace Lumapak::PackageEngine::Operations::detail {

// Completes at the end of the stream, after the last line was handed over; a failed read ends it
// with that error. `onLine` runs on a pool thread, one line at a time.
Core::Runtime::Task<void> ReadLinesAsync(std::shared_ptr<Platform::ProcessOutputReader> reader,
                                         std::function<void(const std::string&)> onLine);

} // namespace Lumapak::PackageEngine::Operations::detail
