#pragma once
// Base of the source helpers of managers with sources of their own: a manager supplies only the raw
// listing; the base adds sharing of concurrent calls, a time limit, error logging and the refresh
// of the source cache.

#include "Lumapak/PackageEngine/Interfaces/IMultiSourceHelper.h"

#include <chrono>
#include <memory>
#include <vector>

namespace Lumapak::PackageEngine::Managers {

class SourceFactory;

class BaseSourceHelper : public Interfaces::IMultiSourceHelper, public std::enable_shared_from_this<BaseSourceHelper> {
public:
    static constexpr std::chrono::seconds ListingTimeLimit{60};
    // A call while another call of the same helper runs attaches to that run; a call within this
    // time after it finished gets its result.
    static constexpr std::chrono::seconds SharedResultLifetime{15};

    explicit BaseSourceHelper(Interfaces::IPackageManager& manager);

    std::shared_ptr<Interfaces::ISourceFactory> Factory() const override;
    // The sources as the tool reports them, after refreshing the cache with them. Never raises: a
    // failing or hanging listing gives an empty list and a log entry, and the cache keeps its entries.
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources() override;

protected:
    // The raw listing each manager's helper supplies. Runs on the thread pool.
    virtual std::vector<std::shared_ptr<Interfaces::IManagerSource>> GetSources_UnSafe() = 0;

    Interfaces::IPackageManager& Manager() const noexcept { return manager_; }

private:
    std::vector<std::shared_ptr<Interfaces::IManagerSource>> getSources();

    Interfaces::IPackageManager& manager_;
    std::shared_ptr<SourceFactory> factory_;
};

} // namespace Lumapak::PackageEngine::Managers
