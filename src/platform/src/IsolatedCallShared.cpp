/*
 * Keeps one process-wide map from names to works, filled by registration objects and searched
 * under a single lock. A name can be taken once: a second registration throws and the first stays
 * in place.
 */
#include "src/IsolatedWorks.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Lumapak::Platform {

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, IsolatedWork, std::less<>> works;
};

// Made on first use: registrations run while the program's statics are set up, in no set order.
Registry& Works() {
    static Registry registry;
    return registry;
}

} // namespace

IsolatedWorkRegistration::IsolatedWorkRegistration(std::string_view name, IsolatedWork work) {
    {
        auto& registry = Works();
        std::lock_guard guard(registry.lock);
        if (!registry.works.emplace(std::string(name), work).second) {
            throw std::logic_error("Two isolated works are registered as \"" + std::string(name) + "\".");
        }
    }
    // Called with the lock released, since it may run the work and end the process here.
    Detail::RunIsolatedWorkIfAskedFor(name, work);
}

namespace Detail {

// The transparent comparator of the map lets a string_view be looked up without building a string.
IsolatedWork FindIsolatedWork(std::string_view name) {
    auto& registry = Works();
    std::lock_guard guard(registry.lock);
    const auto found = registry.works.find(name);
    if (found == registry.works.end()) {
        throw std::invalid_argument("No isolated work is registered as \"" + std::string(name) + "\".");
    }
    return found->second;
}

} // namespace Detail

} // namespace Lumapak::Platform
