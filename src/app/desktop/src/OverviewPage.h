#pragma once
// "Übersicht": the hero panel with the headline of the last check and the orbit, the four counters,
// the managers with their state and the cards that lead on.

#include "VKZ/UpdateManager/Desktop/PageContext.h"

namespace VKZ::UpdateManager {

class OverviewPage : public Page {
public:
    using Page::Page;
    void Build(QVBoxLayout& layout) override;

private:
    // The window's render count at this page's last build, which tells an entry into the page from
    // a refresh of it (only an entry reveals the orbit).
    int renderedAt_ = -2;
};

} // namespace VKZ::UpdateManager
