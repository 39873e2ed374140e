/*
 * Turns a child's output stream into single lines on a pool thread. Chunks are collected in one
 * buffer, since a line may be split between reads, and complete lines are handed over as soon as
 * they are found.
 */
#include "StreamLines.h"

#include <utility>

namespace Lumapak::PackageEngine::Operations::detail {

namespace Runtime = Core::Runtime;

Runtime::Task<void> ReadLinesAsync(std::shared_ptr<Platform::ProcessOutputReader> reader,
                                   std::function<void(const std::string&)> onLine) {
    return Runtime::Run([reader = std::move(reader), onLine = std::move(onLine)] {
        std::string pending;
        std::string chunk;
        const auto deliver = [&](std::string line) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            onLine(line);
        };
        while (true) {
            chunk.clear();
            if (reader->Read(chunk, 4096) == Platform::ReadStatus::EndOfStream) {
                break;
            }
            pending += chunk;
            std::size_t start = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
                deliver(pending.substr(start, end - start));
                start = end + 1;
            }
            // Keeps only the unfinished tail: from "a\r\nb" the line "a" is delivered and "b"
            // waits for the next chunk.
            pending.erase(0, start);
        }
        if (!pending.empty()) {
            deliver(std::move(pending));
        }
    });
}

} // namespace Lumapak::PackageEngine::Operations::detail
