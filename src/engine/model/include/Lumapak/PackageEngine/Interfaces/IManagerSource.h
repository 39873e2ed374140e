#pragma once
// One named source of one manager. Held by std::shared_ptr; the owning manager outlives its
// sources (rows hold both), so a source refers back to it without owning it.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Lumapak::PackageEngine::Interfaces {

class IManagerSource {
public:
    virtual ~IManagerSource() = default;

    virtual IPackageManager& Manager() const = 0;
    // As the manager's tool prints it; fixed.
    virtual const std::string& Name() const = 0;
    // The absolute URI of the source; replaceable while rows hold the source.
    virtual std::string Url() const = 0;
    virtual void SetUrl(std::string url) = 0;
    virtual std::optional<std::int32_t> PackageCount() const = 0;
    // As the tool reports it; empty when unknown.
    virtual std::string UpdateDate() const = 0;
    // How the source is written in lists; also its text form.
    virtual std::string Label() const = 0;
    // The label with the manager's display name.
    virtual std::string DisplayLabel() const = 0;
    // True for sources that stand for something other than a repository.
    virtual bool IsVirtual() const = 0;
    // Recomputes both labels from the manager's current properties and capabilities.
    virtual void RefreshSourceNames() = 0;
    std::string ToString() const { return Label(); }
};

} // namespace Lumapak::PackageEngine::Interfaces
