#pragma once
// A manager's cache of its sources by name, through which listings turn a source name printed by a
// tool into the one shared source object.

#include "Lumapak/PackageEngine/Interfaces/ISourceFactory.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Managers {

class SourceFactory : public Interfaces::ISourceFactory {
public:
    explicit SourceFactory(Interfaces::IPackageManager& manager);

    // The address of sources created on demand, until the real source list names them.
    static const std::string& PlaceholderUrl();

    // The cached source of that name, or a new placeholder source (package count 0, no update
    // date, not virtual). Safe from any thread; one object per name.
    std::shared_ptr<Interfaces::IManagerSource> GetSourceOrDefault(std::string_view name) override;
    // Drops cached sources the list does not name (placeholders stay), adds new ones, and replaces a
    // placeholder by the listed source after giving the placeholder object the real URL, so rows that
    // already hold it show the real address.
    void ReplaceSources(const std::vector<std::shared_ptr<Interfaces::IManagerSource>>& sources) override;

private:
    Interfaces::IPackageManager& manager_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Interfaces::IManagerSource>, std::less<>> sources_;
};

} // namespace Lumapak::PackageEngine::Managers
