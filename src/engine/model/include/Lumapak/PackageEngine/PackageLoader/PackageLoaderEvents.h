#pragma once
// The arguments of a package loader's events.

#include "Lumapak/PackageEngine/Interfaces/Forward.h"

namespace Lumapak::PackageEngine::PackageLoader {

// A change of a loader's rows: a reset (not incremental, both lists empty) when the rows were
// emptied or a reload was refused, else the rows added and removed.
struct PackagesChangedEvent {
    bool IsIncremental = false;
    Interfaces::PackageList Added;
    Interfaces::PackageList Removed;
};

// The end of a load; ListingOnly is the ending reload's flag. Every raise passes one of the two
// shared objects below.
struct PackageLoadFinishedEventArgs {
    bool ListingOnly = false;

    static const PackageLoadFinishedEventArgs& For(bool listingOnly);
};

} // namespace Lumapak::PackageEngine::PackageLoader
