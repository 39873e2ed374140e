#pragma once
// "Updates" and "Installiert": the filtered rows of the last scan as cards with their action and
// rules, and on "Updates" the plan of every allowed update in the view. Rule changes go through
// the workspace and are saved at once; every package change is planned and confirmed first.

#include "VKZ/UpdateManager/Desktop/PageContext.h"

#include <memory>
#include <set>
#include <string>

namespace VKZ::UpdateManager {

// The package rows (by policy key) whose "Optionen & Paketdetails" the user opened, kept across
// renders until closed: one set both package pages share, so a row open on one is open on the other.
using ExpandedRows = std::set<std::string>;

class PackageListPage : public Page {
public:
    // `updates` picks "Updates" (else "Installiert"); `expanded` is the set both pages share.
    PackageListPage(PageContext& window, bool updates, std::shared_ptr<ExpandedRows> expanded);
    void Build(QVBoxLayout& layout) override;

private:
    bool updates_;
    std::shared_ptr<ExpandedRows> expanded_;
};

} // namespace VKZ::UpdateManager
