#pragma once
// "Softwareprofile": the installed inventory exported as a profile file, and a profile file imported
// as an installation plan: each of its environments mapped by the user to a detected target, every
// entry resolved to a target and an exact version, the whole plan confirmed before the first run.

#include "VKZ/UpdateManager/Desktop/PageContext.h"

namespace VKZ::UpdateManager {

class ProfilesPage : public Page {
public:
    using Page::Page;
    void Build(QVBoxLayout& layout) override;
};

} // namespace VKZ::UpdateManager
