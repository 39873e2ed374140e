#pragma once
// "Verlauf": the recorded package actions, newest first, each with its log and a targeted retry, then
// this run's queue; the filter box's text is applied when the page is built, and the export takes
// the same entries oldest first.

#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include "VKZ/UpdateManager/Desktop/PageContext.h"

#include <QPointer>

#include <cstddef>
#include <vector>

namespace VKZ::UpdateManager {

class HistoryPage : public Page {
public:
    using Page::Page;
    void Build(QVBoxLayout& layout) override;

private:
    // The entry cards of the page's last render in their order, in one list widget kept across the
    // page's renders (KeptAcrossRenders): a card stays while its entry is unchanged, so a render after
    // a scan or a queue change builds only the cards of new entries. The list builds the newest cards
    // up to `shown_`; more come as the user scrolls down.
    struct Row {
        Core::HistoryEntry entry;
        QWidget* card = nullptr;
    };
    QPointer<QWidget> list_;
    std::vector<Row> rows_;
    // How many cards the list builds, and whether more entries pass the filter.
    std::size_t shown_ = 0;
    bool more_ = false;
};

} // namespace VKZ::UpdateManager
