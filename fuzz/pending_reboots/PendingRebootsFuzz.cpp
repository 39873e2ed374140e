// The pending-reboot store's reading of "PendingReboots.json" over any file content, through the
// store's own load. A malformed file costs only its records: nothing raises, every entry kept names
// a package and a manager, and what one start kept (and saved) the next start reads the same.

#include "FuzzSupport.h"

#include "Lumapak/Core/Runtime/ManualClock.h"
#include "Lumapak/PackageEngine/Operations/BootSession.h"
#include "Lumapak/PackageEngine/Operations/PendingRebootStore.h"
#include "support/FakeBootSessionSource.h"

#include <algorithm>
#include <string>

using Lumapak::Core::Runtime::ManualClock;
using Lumapak::Core::Runtime::ScopedClockOverride;
using Lumapak::PackageEngine::Operations::BootSession;
using Lumapak::PackageEngine::Operations::PendingRebootEntry;
using Lumapak::PackageEngine::Operations::PendingRebootRecords;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = VkzFuzz::FreshFolder();
    const auto file = folder / "PendingReboots.json";
    VkzFuzz::WriteBytes(file, std::string_view(reinterpret_cast<const char*>(data), size));
    ManualClock clock;
    ScopedClockOverride clockOverride(clock);
    OperationsTest::ScopedFakeBootSession fake;
    // The input's first byte picks whether this boot has a counter, so both ways of telling boots
    // apart are reached.
    fake->Counter = size > 0 && (data[0] & 1) ? std::optional<std::int64_t>(7) : std::nullopt;
    fake->Uptime = 36'000'000'000;

    BootSession boot;
    PendingRebootRecords first(file, boot);
    const std::vector<PendingRebootEntry> kept = first.Entries();
    for (const auto& entry : kept) {
        VKZ_FUZZ_CHECK(!entry.PackageId.empty() && !entry.ManagerName.empty(), entry.PackageId);
    }
    BootSession nextBoot;
    PendingRebootRecords next(file, nextBoot);
    VKZ_FUZZ_CHECK(next.Entries() == kept, "a second start reads what the first kept");

    PendingRebootEntry added;
    added.ManagerName = "Winget";
    added.PackageId = "Fuzz.Package";
    next.Record(added);
    const auto after = next.Entries();
    VKZ_FUZZ_CHECK(!after.empty() && after.front().PackageId == "Fuzz.Package", "the record is at the front");
    VKZ_FUZZ_CHECK(after.size() <= std::max(kept.size() + 1, PendingRebootRecords::MaxEntries), "at most");
    return 0;
}
