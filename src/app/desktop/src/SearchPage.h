#pragma once
// "Paketsuche": the window's search box, the search over the detected managers and the hits of the
// last search, each with its installation planned like a package list's row.

#include "VKZ/UpdateManager/Core/InventoryRow.h"
#include "VKZ/UpdateManager/Desktop/PageContext.h"

#include <vector>

namespace VKZ::UpdateManager {

class SearchPage : public Page {
public:
    using Page::Page;
    void Build(QVBoxLayout& layout) override;

private:
    void StartSearch();

    // The last search's hits, kept across renders and pages until the next search ends.
    std::vector<Core::InventoryRow> results_;
    // Whether a search runs (its button shows so).
    bool searching_ = false;
};

} // namespace VKZ::UpdateManager
