#include "Lumapak/Core/Runtime/ParallelFor.h"

#include "Lumapak/Core/Runtime/Task.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

namespace Lumapak::Core::Runtime {

void ParallelFor(std::size_t count, std::size_t maxDegree, const std::function<void(std::size_t)>& body) {
    if (count == 0) {
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> errors(count);
    const std::size_t workers = std::min(count, std::max<std::size_t>(maxDegree, 1));
    std::vector<Task<void>> running;
    running.reserve(workers);
    for (std::size_t worker = 0; worker < workers; ++worker) {
        running.push_back(Run([&] {
            for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) {
                try {
                    body(index);
                } catch (...) {
                    errors[index] = std::current_exception();
                }
            }
        }));
    }
    for (auto& task : running) {
        task.Get();
    }
    for (const auto& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

} // namespace Lumapak::Core::Runtime
