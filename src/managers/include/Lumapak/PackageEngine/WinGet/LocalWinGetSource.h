#pragma once
// One of the WinGet manager's six virtual local sources ("Local PC", "Android Subsystem", "Steam",
// "Ubisoft Connect", "GOG", "Microsoft Store"), which installed software no catalogue knows is
// attached to. Its labels are the plain name, without the manager's name in front.

#include "Lumapak/PackageEngine/Managers/ManagerSource.h"

#include <cstdint>
#include <string>

namespace Lumapak::PackageEngine::WinGet {

enum class LocalSourceKind : std::int32_t {
    LocalPc = 0,
    MicrosoftStore = 1,
    Steam = 2,
    Gog = 3,
    Android = 4,
    Ubisoft = 5,
};

class LocalWinGetSource final : public Managers::ManagerSource {
public:
    // The address every local source carries; it only marks the source as local.
    static constexpr std::string_view LocalAddress = "https://localhost/local-pc";

    LocalWinGetSource(Interfaces::IPackageManager& manager, std::string name, std::int32_t iconGlyph,
                      LocalSourceKind kind);

    LocalSourceKind Kind() const noexcept { return kind_; }
    std::int32_t IconGlyph() const noexcept { return iconGlyph_; }
    std::string Label() const override { return Name(); }
    std::string DisplayLabel() const override { return Name(); }

private:
    std::int32_t iconGlyph_;
    LocalSourceKind kind_;
};

} // namespace Lumapak::PackageEngine::WinGet
