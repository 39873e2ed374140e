/*
 * Builds the main window once and then fills its page area anew on each render, through the
 * builder registered under the current page's name. Changes in the workspace only set a shared
 * flag; a timer on the window's thread reads it and either rebuilds the page or refreshes the
 * status texts. StartAsync runs elevation detection, then workspace initialisation, then the tray,
 * pipe, schedule and first scan, in that order. Work started from the window reports its failures
 * to the status line. Two cancellation sources bound the work: one lives until shutdown, the other
 * is replaced at each render.
 */
#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/PageParts.h"

#include "UiText.h"

#include "Failures.h"
#include "GsudoCard.h"
#include "MotionDriver.h"
#include "SelfUpdateCardObject.h"
#include "UiSteps.h"
#include "VKZ/UpdateManager/Desktop/FilePicker.h"
#include "VKZ/UpdateManager/Desktop/IconGlyphs.h"
#include "VKZ/UpdateManager/Desktop/ScheduleLoop.h"
#include "VKZ/UpdateManager/Desktop/SingleInstanceRedirector.h"
#include "VKZ/UpdateManager/Desktop/UpdateOrbit.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"
#include "VKZ/UpdateManager/Desktop/Win32ToastNotifier.h"

#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Formats.h"
#include "Lumapak/Core/Tools/Translate.h"
#include "Lumapak/PackageEngine/Packages/Package.h"
#include "VKZ/UpdateManager/Core/BackgroundCheckSchedule.h"
#include "VKZ/UpdateManager/Core/CliPipe.h"
#include "VKZ/UpdateManager/Core/ElevationDetection.h"
#include "VKZ/UpdateManager/Core/VkzWorkspace.h"

#ifdef VKZ_TEST_MODES
#include "VKZ/UpdateManager/TestModes/TestModeGate.h"
#endif

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

namespace VKZ::UpdateManager {

using namespace PageParts;

namespace Runtime = Lumapak::Core::Runtime;
using Lumapak::Core::Logging::Logger;

namespace {

using Ui::Text;

// The caret and selection of a text box, kept across a render that re-parents it.
struct TextBoxFocus {
    bool focused = false;
    int cursor = 0;
    // QLineEdit gives -1 as the selection start when nothing is selected, so RestoreTo treats
    // these defaults as a plain caret position.
    int start = -1;
    int end = -1;

    static TextBoxFocus Of(const QLineEdit& box) {
        return {box.hasFocus(), box.cursorPosition(), box.selectionStart(), box.selectionEnd()};
    }
    void RestoreTo(QLineEdit& box) const {
        // Focus comes first, and with this reason, because focus by tab or shortcut would make the
        // box select its whole text.
        box.setFocus(Qt::OtherFocusReason);
        if (start >= 0 && end > start) {
            // The caret stays at the end the user moved.
            if (cursor == start) {
                // A negative length selects backwards. With a selection from 2 to 5 and the caret
                // at 2, this is setSelection(5, -3), which ends with the caret at 2, so the next
                // Shift+arrow moves the same end as before.
                box.setSelection(end, start - end);
            } else {
                box.setSelection(start, end - start);
            }
        } else {
            box.setCursorPosition(cursor);
        }
    }
};

constexpr std::string_view CancelledText =
    "Abgebrochen. Bereits erfolgte Paketänderungen werden nicht automatisch rückgängig gemacht.";

} // namespace

MainWindow::MainWindow(Core::VkzWorkspace& workspace, std::vector<std::string> startArguments, QWidget* parent)
    : QWidget(parent), workspace_(workspace), startArguments_(std::move(startArguments)),
      shutdown_([](int exitCode) { QCoreApplication::exit(exitCode); }),
      elevation_(std::make_shared<Core::TrustedElevationDetection>()),
      trayHostCheck_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }), files_(std::make_shared<QtFilePicker>()),
      windowStart_(Core::VkzWorkspace::LocalNow()), shutdownToken_(shutdownSource_.Token()),
      renderSource_(Runtime::CancellationTokenSource::CreateLinked(shutdownToken_)),
      commandServer_(Runtime::CompletedTask()) {
    setWindowTitle(QStringLiteral("VKZ Update Manager"));
    resize(Width, Height);
    setMinimumSize(MinimumWidth, MinimumHeight);
    setWindowIcon(QIcon(QString::fromStdString(VkzBrand::IconPath().string())));
    setObjectName(QStringLiteral("MainWindow"));
    setAttribute(Qt::WA_StyledBackground);
    QFont font = this->font();
    // Fallbacks after the Windows faces come from the system's font configuration.
    font.setFamilies(
        {QStringLiteral("Segoe UI Variable Text"), QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    setFont(font);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(BuildSidebar());
    root->addWidget(BuildMainArea(), 1);

    // A page of 500 cards takes longer to build than keys come in; the text at the render counts.
    filterRender_ = new QTimer(this);
    // With an interval of zero the timer fires once the event loop has worked off the waiting
    // input. Each further keystroke restarts it, so a burst of keys ends in a single Render.
    filterRender_->setSingleShot(true);
    filterRender_->setInterval(0);
    connect(filterRender_, &QTimer::timeout, this, [this] { Render(); });
    // The callback captures the flag and not the window, and touches no widget, so it does not
    // matter which thread raises the change. However many changes come between two ticks,
    // RefreshTick sees one set flag and renders once.
    changedSubscription_ = workspace_.Changed().Subscribe([dirty = dirty_] { dirty->store(true); });
    renderTimer_ = new QTimer(this);
    renderTimer_->setInterval(static_cast<int>(RenderPeriod.count()));
    connect(renderTimer_, &QTimer::timeout, this, [this] { RefreshTick(); });
    renderTimer_->start();
}

// Stops the sources of callbacks that reach into this window before its members are destroyed: the
// listener's and the schedule loop's lambdas both capture this.
MainWindow::~MainWindow() {
    SingleInstanceRedirector::StopListener();
    changedSubscription_.Unsubscribe();
    updatesFoundSubscription_.Unsubscribe();
    scheduleLoop_.reset();
    renderSource_.Cancel();
}

QWidget* MainWindow::BuildSidebar() {
    sidebar_ = new QWidget;
    sidebar_->setObjectName(QStringLiteral("Sidebar"));
    sidebar_->setAttribute(Qt::WA_StyledBackground);
    sidebar_->setFixedWidth(SidebarWidth);
    auto* dock = Stack(sidebar_, 0, {0, 0, 1, 0});

    // Top: brand row, workspace heading, room for the navigation.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setObjectName(QStringLiteral("SidebarScroll"));
    auto* top = new QWidget;
    auto* topStack = Stack(top, 5, {14, 26, 14, 26});

    auto* brand = new QWidget;
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setSpacing(10);
    brandRow->setContentsMargins(4, 0, 0, 22);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("BrandMark"));
    mark->setPixmap(VkzBrand::Mark(48));
    mark->setFixedSize(48, 48);
    brandRow->addWidget(mark);
    auto* names = new QWidget;
    auto* nameStack = Stack(names, 1);
    // The product's short name stays as it is in every language.
    auto* product = new QLabel(QStringLiteral("VKZ"));
    QFont productFont = product->font();
    productFont.setPixelSize(26);
    productFont.setWeight(QFont::Bold);
    product->setFont(productFont);
    SetTextColour(*product, "#EFF7FC");
    nameStack->addWidget(product);
    nameStack->addWidget(Label("UPDATE MANAGER", 10, "#29ABE2"));
    brandRow->addWidget(names, 0, Qt::AlignVCenter);
    brandRow->addStretch();
    topStack->addWidget(brand);
    topStack->addWidget(Label("   DEIN ARBEITSPLATZ", 10, "#7F9CB4"));
    topStack->addSpacing(12);
    // The buttons follow the order of Pages, which is also the order that PageGlyph relies on.
    for (const auto page : Pages) {
        topStack->addWidget(NavigationButton(page));
    }
    topStack->addStretch();
    scroll->setWidget(top);
    dock->addWidget(scroll, 1);

    // Bottom: connection card, the quit button, the maker.
    auto* bottom = new QWidget;
    auto* bottomStack = Stack(bottom, 10, {18, 0, 18, 18});
    auto* connection = new QWidget;
    auto* connectionStack = Stack(connection, 5);
    connectionStack->addWidget(Label("●  Lokal verbunden", 12, "#7FE3C0"));
    connectionStack->addWidget(Label("Windows · x64 · Ohne Konto", 11, "#A3B8CB"));
    bottomStack->addWidget(Card(connection, 13));
    bottomStack->addWidget(Button("Beenden", [this] { Quit(); }));
    bottomStack->addWidget(Label("MORVANE SOLUTIONS", 10, "#6C8AA5"));
    dock->addWidget(bottom);
    return sidebar_;
}

QWidget* MainWindow::BuildMainArea() {
    auto* area = new QWidget;
    auto* rows = Stack(area, 0, {28, 24, 28, 24});

    auto* header = new QWidget;
    auto* headerDock = new QHBoxLayout(header);
    headerDock->setContentsMargins(0, 0, 0, 12);
    auto* headings = new QWidget;
    auto* headingStack = Stack(headings, 4);
    headingStack->addWidget(Label("MORVANE SOLUTIONS  /  UPDATE MANAGER", 10, "#7F9CB4"));
    title_ = Label("Übersicht", 28);
    headingStack->addWidget(title_);
    headerDock->addWidget(headings, 1);
    // Scans start once the workspace is initialised; until then the button waits disabled.
    scanButton_ = PrimaryButton("Jetzt prüfen  ↻",
                                [this] { RunUiTask([this] { return workspace_.ScanAsync(shutdownToken_, false); }); });
    scanButton_->setEnabled(false);
    headerDock->addWidget(scanButton_, 0, Qt::AlignTop);
    rows->addWidget(header);

    auto* statusRow = new QWidget;
    auto* statusStack = Stack(statusRow, 10);
    status_ = Label("Manager werden erkannt …", 12, "#A3B8CB");
    statusStack->addWidget(status_);
    progress_ = new QProgressBar;
    progress_->setFixedHeight(2);
    progress_->setTextVisible(false);
    progress_->setObjectName(QStringLiteral("ScanProgress"));
    progress_->hide();
    statusStack->addWidget(progress_);
    rows->addWidget(statusRow);

    auto* pages = pageScroll_ = new QScrollArea;
    pages->setWidgetResizable(true);
    pages->setFrameShape(QFrame::NoFrame);
    pages->setObjectName(QStringLiteral("PageScroll"));
    pages->setContentsMargins(0, 18, 0, 14);
    auto* host = new QWidget;
    // This layout holds the current page's widgets and nothing else; Render empties it completely.
    // Title, status, progress and footer sit outside it and are only updated.
    pageHost_ = Stack(host, 14, {0, 18, 0, 14});
    // Keeps the cards of a short page at the top instead of spreading them over the free height.
    pageHost_->setAlignment(Qt::AlignTop);
    pages->setWidget(host);
    rows->addWidget(pages, 1);

    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("Footer"));
    footer->setAttribute(Qt::WA_StyledBackground);
    auto* footerGrid = new QHBoxLayout(footer);
    footerGrid->setContentsMargins(12, 10, 12, 10);
    footerGrid->setSpacing(8);
    auto* glyph = Glyph(0xE73E, 14, "#7FE3C0");
    glyph->setFixedWidth(22);
    footerGrid->addWidget(glyph);
    footer_ = Label("", 12, "#A3B8CB");
    footerGrid->addWidget(footer_, 1);
    rows->addWidget(footer);
    return area;
}

QPushButton* MainWindow::NavigationButton(std::string_view page) {
    auto* button = PageParts::PlainButton("", 13, 12);
    VkzBrand::SetStyleClass(*button, "nav", true);
    // The button's own text is empty because glyph and caption are child widgets, so a screen
    // reader needs the name from here.
    button->setAccessibleName(QString::fromStdString(std::string(page)));
    button->setMinimumHeight(44);
    auto* grid = new QHBoxLayout(button);
    grid->setContentsMargins(13, 0, 13, 0);
    grid->setSpacing(10);
    auto* glyph = Glyph(PageGlyph(page), 18);
    glyph->setFixedWidth(24);
    // The glyph, the caption and the badge lie on top of the button and would otherwise take the
    // hover and clicks meant for it.
    glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(glyph);
    auto* label = new QLabel(Text(page));
    QFont labelFont = label->font();
    labelFont.setPixelSize(13);
    label->setFont(labelFont);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    grid->addWidget(label, 1, Qt::AlignVCenter);
    // Only this page's button carries the badge. UpdateStatus uses badge_ and badgeText_ without a
    // null check, so this page must stay in Pages and its button must be built before the first
    // status update.
    if (page == "Updates") {
        badge_ = new QWidget;
        badge_->setObjectName(QStringLiteral("UpdateBadge"));
        badge_->setAttribute(Qt::WA_StyledBackground);
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* badgeLayout = new QHBoxLayout(badge_);
        badgeLayout->setContentsMargins(7, 2, 7, 2);
        badgeText_ = new QLabel(QStringLiteral("0"));
        QFont badgeFont = badgeText_->font();
        badgeFont.setPixelSize(11);
        badgeText_->setFont(badgeFont);
        SetTextColour(*badgeText_, "#8BE0FF");
        badgeLayout->addWidget(badgeText_);
        badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        badge_->hide();
        grid->addWidget(badge_, 0, Qt::AlignVCenter);
    }
    // The click handler outlives this call, so it holds its own copy of the name rather than the
    // view.
    const std::string name(page);
    connect(button, &QPushButton::clicked, this, [this, name] { Navigate(name); });
    navigationButtons_[name] = button;
    return button;
}

QPushButton* MainWindow::NavigationButtonOf(std::string_view page) const {
    const auto it = navigationButtons_.find(page);
    return it == navigationButtons_.end() ? nullptr : it->second;
}

// Glyphs runs parallel to Pages: the page at index 2 gets 0xE8B7. A page that is added or moved
// there needs its glyph at the same index here, and a new glyph also needs a row in the IconGlyphs
// table to show with the free font. An unknown name gets 0xE713.
char32_t MainWindow::PageGlyph(std::string_view page) {
    static constexpr std::array<char32_t, 8> Glyphs = {0xE80F, 0xE895, 0xE8B7, 0xE721, 0xE7F4, 0xE8A5, 0xE81C, 0xE713};
    for (std::size_t i = 0; i < Pages.size(); ++i) {
        if (Pages[i] == page) {
            return Glyphs[i];
        }
    }
    return 0xE713;
}

// A second call with the same name replaces the earlier builder. Render looks builders up by the
// current page's name, and a page without one stays empty.
void MainWindow::SetPageBuilder(std::string page, PageBuilder builder) {
    pageBuilders_[std::move(page)] = std::move(builder);
}

// Registers a builder that forwards to BuildPage, so the factory does not run before the page is
// first shown. The name is copied into the lambda and the first call before the last line moves it
// away.
void MainWindow::SetPage(std::string page, PageFactory factory) {
    SetPageBuilder(page, [page](MainWindow& window, QVBoxLayout& host) { window.BuildPage(page, host); });
    pageFactories_[std::move(page)] = std::move(factory);
}

// Creates the page object when the page is first built and keeps it in pageObjects_. Later renders
// call Build on the same object, so what a page stores in its members survives leaving the page
// and coming back. A name without a factory builds nothing.
void MainWindow::BuildPage(std::string_view page, QVBoxLayout& host) {
    auto object = pageObjects_.find(page);
    if (object == pageObjects_.end()) {
        const auto factory = pageFactories_.find(page);
        if (factory == pageFactories_.end()) {
            return;
        }
        object = pageObjects_.emplace(std::string(page), factory->second(*this)).first;
    }
    object->second->Build(host);
}

// Creates the box on first use and returns the same one afterwards. It starts hidden with the
// window as its parent; a page takes it into its layout while it builds, and the next Render takes
// it back. The accessors are const, hence the const_cast for the parent.
QLineEdit& MainWindow::TextBox(QLineEdit*& box, const char* name, std::string_view placeholder) const {
    if (box == nullptr) {
        // The window keeps the box between renders so typing survives a rebuild.
        box = new QLineEdit(const_cast<MainWindow*>(this));
        box->setObjectName(QString::fromLatin1(name));
        box->setPlaceholderText(Text(placeholder));
        box->setMinimumWidth(320);
        box->hide();
    }
    return *box;
}

QLineEdit& MainWindow::FilterBox() const {
    if (filterBox_ == nullptr) {
        TextBox(filterBox_, "FilterBox", "Nach Paket, Manager, Quelle oder Umgebung filtern");
        // Connected only when the box is created; connecting on each call would add one more
        // connection per render.
        connect(filterBox_, &QLineEdit::textChanged, filterRender_, qOverload<>(&QTimer::start));
    }
    return *filterBox_;
}

QLineEdit& MainWindow::SearchBox() const { return TextBox(searchBox_, "SearchBox", "Paketname oder genaue Paket-ID"); }

// Unlike FilterBox, this accessor and SearchBox do not connect text changes to a render.
QLineEdit& MainWindow::HistoryFilterBox() const {
    return TextBox(historyFilterBox_, "HistoryFilterBox", "Verlauf nach Paket, Manager, Aktion oder Ergebnis filtern");
}

QScrollBar& MainWindow::PageScrollBar() const { return *pageScroll_->verticalScrollBar(); }

// Only navigation scrolls back to the top, and only after the new page is in place. The renders
// from RefreshTick and the filter timer call Render directly and leave the scroll bar alone.
void MainWindow::Navigate(std::string_view page) {
    currentPage_ = std::string(page);
    Render();
    pageScroll_->verticalScrollBar()->setValue(0);
}

// Cancels whatever still runs under the last render's token, then makes a fresh source. It is
// linked to the shutdown token, so quitting also ends work that was started for a single render.
void MainWindow::ReplaceRenderSource() {
    renderSource_.Cancel();
    renderSource_ = Runtime::CancellationTokenSource::CreateLinked(shutdownToken_);
}

// Rebuilds the current page in a fixed order: remember the focus, rescue the window's own text
// boxes, empty the host, run the builder, drop kept widgets that were not taken back, then start
// the entrance motion and restore the focus. It does nothing once Quit has begun.
void MainWindow::Render() {
    if (quitting_) {
        return;
    }
    // This render already uses the newest filter text, so a filter render still waiting would only
    // build the page a second time.
    filterRender_->stop();
    ReplaceRenderSource();
    motionTasks_.clear();
    const bool pageChanged = previousPage_ != currentPage_;
    previousPage_ = currentPage_;
    // The focus must be read before the boxes change their parent, since a widget that is hidden
    // and re-parented loses it. A box that was not created yet counts as unfocused.
    const auto focusOf = [](const QLineEdit* box) { return box != nullptr ? TextBoxFocus::Of(*box) : TextBoxFocus{}; };
    const auto filterFocus = focusOf(filterBox_);
    const auto historyFocus = focusOf(historyFilterBox_);
    const auto searchFocus = focusOf(searchBox_);

    title_->setText(Text(currentPage_));
    for (const auto& [page, button] : navigationButtons_) {
        VkzBrand::SetStyleClass(*button, "selected", page == currentPage_);
    }
    // The window's own boxes leave the old page before it goes; the pages put them back.
    for (QLineEdit* box : {filterBox_, searchBox_, historyFilterBox_}) {
        // A box left in the old page would be destroyed along with it, and the member pointer
        // would then point to freed memory.
        if (box != nullptr && box->parentWidget() != this) {
            box->hide();
            box->setParent(this);
        }
    }
    // Kept widgets leave the layout but are not deleted yet, because the builder below may put
    // them back. The QPointer turns null if one of them is destroyed in the meantime.
    std::vector<QPointer<QWidget>> kept;
    while (QLayoutItem* item = pageHost_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget->property(KeptAcrossRenders).toBool()) {
                kept.emplace_back(widget);
            } else {
                // The render may have been started by a click on this very widget, so it must live
                // until control is back in the event loop. Taking it out of the layout does not
                // remove it from its parent, so it is hidden to keep it from showing beside the
                // new page until then.
                widget->deleteLater();
                widget->hide();
            }
        }
        delete item;
    }
    UpdateStatus();
    if (const auto builder = pageBuilders_.find(currentPage_); builder != pageBuilders_.end() && builder->second) {
        builder->second(*this, *pageHost_);
    }
    for (const auto& widget : kept) {
        // A kept widget that is missing from the host now was not taken back by the builder, as
        // happens when the user moves to another page.
        if (widget && pageHost_->indexOf(widget.data()) < 0) {
            // Released first: until the deferred delete runs, its page must not take it back.
            widget->setProperty(KeptAcrossRenders, false);
            widget->deleteLater();
            widget->hide();
        }
    }
    ++renderCount_;

    // The entrance plays on a page change only, so a refresh of the page being read does not move
    // its cards.
    if (pageChanged) {
        int animated = 0;
        for (int i = 0; i < std::min(pageHost_->count(), 7); ++i) {
            QWidget* child = pageHost_->itemAt(i)->widget();
            // A kept widget holds many cards (a list), whose entrance would paint all of them each frame.
            if (child == nullptr || qobject_cast<QPushButton*>(child) != nullptr ||
                qobject_cast<QLineEdit*>(child) != nullptr || child->property(KeptAcrossRenders).toBool()) {
                continue;
            }
            // Only the first seven items are considered, and skipped ones use up no delay. Seven
            // animated cards start after 0, 35, 70, 105, 140, 160 and 160 ms: the sixth would get
            // 175 and is capped.
            const auto delay = std::chrono::milliseconds(std::min(animated * 35, 160));
            ++animated;
            TrackMotion(VkzMotion::EnterAsync(*child, delay, renderSource_.Token()));
        }
    }
    // The same box serves both pages, so a user who types in it keeps caret and selection through
    // the render that the typing triggers. On other pages the box is hidden and must not take the
    // focus.
    if (filterFocus.focused && (currentPage_ == "Updates" || currentPage_ == "Installiert")) {
        filterFocus.RestoreTo(*filterBox_);
    }
    if (historyFocus.focused && currentPage_ == "Verlauf") {
        historyFocus.RestoreTo(*historyFilterBox_);
    }
    if (searchFocus.focused && currentPage_ == "Paketsuche") {
        searchFocus.RestoreTo(*searchBox_);
    }
}

void MainWindow::RefreshTick() {
    // The flag is cleared before the render, not after it, so a change that arrives during the
    // render sets it again and the next tick picks it up.
    if (!dirty_->exchange(false)) {
        return;
    }
    // These four pages are rebuilt on a workspace change. The others keep their widgets, with
    // whatever the user has entered there, and just the texts around the page are refreshed.
    if (currentPage_ == "Übersicht" || currentPage_ == "Updates" || currentPage_ == "Installiert" ||
        currentPage_ == "Verlauf") {
        Render();
    } else {
        UpdateStatus();
    }
}

// Brings badge, scan button, progress line, footer and status text in line with the workspace. The
// status text goes by rank: a failure first, then a running scan, then the last check. If none of
// them applies, as before initialisation, the text on show stays.
void MainWindow::UpdateStatus() {
    const auto updates = workspace_.Updates();
    // Counts only the updates the workspace allows, so the badge can show a smaller number than
    // there are updates, and it disappears at zero.
    const auto allowed = std::count_if(updates->begin(), updates->end(),
                                       [this](const Core::InventoryRow& row) { return workspace_.IsAllowed(row); });
    badgeText_->setText(QString::number(allowed));
    badge_->setVisible(allowed > 0);

    const bool scanning = workspace_.IsScanning();
    scanButton_->setEnabled(initialised_ && !scanning);
    scanButton_->setText(Text(scanning ? "Prüfung läuft …" : "Jetzt prüfen  ↻"));

    const bool motion = VkzMotion::IsAllowed();
    // When motion is not allowed the line stays hidden, and the scan shows through the button's
    // caption and the status text.
    progress_->setVisible(scanning && motion);
    ApplyVisibilityRule();

    const auto queue = workspace_.Queue();
    std::string footer;
    if (queue.empty()) {
        footer = "Bereit, wenn du es bist. Änderungen werden vorab bestätigt und anschließend geprüft.";
    } else {
        // The footer shows at most the last four entries of the queue. With six entries it starts
        // at index 2.
        for (auto it = queue.size() > 4 ? queue.end() - 4 : queue.begin(); it != queue.end(); ++it) {
            if (!footer.empty()) {
                footer += "  ·  ";
            }
            footer += (*it)->Package()->Id() + ": " + (*it)->Status();
        }
    }
    if (gsudoCard_ && gsudoCard_->Offer()) {
        footer += "  ·  gsudo " + gsudoCard_->Offer()->Version + " verfügbar – Angebot in der Übersicht.";
    }
    footer_->setText(QString::fromStdString(footer));

    if (failure_) {
        // A failure is read before the routine text returns.
        SetStatus(*failure_);
    } else if (scanning) {
        SetStatus(Lumapak::Core::CoreTools::Translate("Dein Softwarebestand wird geprüft …"));
    } else if (initialised_) {
        const auto state = workspace_.State()->Snapshot();
        const std::string lastCheck =
            state.LastCheck
                ? Lumapak::Core::Text::FormatGeneralShortDateTime(
                      std::chrono::time_point_cast<std::chrono::system_clock::duration>(state.LastCheck->Instant()))
                : std::string("noch keine");
        const auto failed = FailedManagerCount(workspace_.Managers());
        SetStatus("Letzte Prüfung: " + lastCheck + "   ·   " + std::to_string(failed) + " fehlgeschlagene Prüfungen");
    }
}

// QProgressBar runs its endless animation when minimum and maximum are both 0; a range of 0 to 1
// stops it. The bar therefore animates only during a scan in a window that is visible and not
// minimised, which is why the show, hide and state change handlers call this as well.
void MainWindow::ApplyVisibilityRule() {
    const bool indeterminate = workspace_.IsScanning() && VkzMotion::IsAllowed() && isVisible() && !isMinimized();
    progress_->setRange(0, indeterminate ? 0 : 1);
}

void MainWindow::SetStatus(const std::string& text) { status_->setText(QString::fromStdString(text)); }

// For actions the user starts. Work that starts by itself goes straight to ReportUiTask, so that
// its start does not wipe a failure the user may not have read.
void MainWindow::RunUiTask(std::function<Runtime::Task<void>()> work) {
    // The user's next action takes the place of the failure shown before it.
    if (failure_) {
        failure_.reset();
        UpdateStatus();
    }
    ReportUiTask(std::move(work));
}

// Runs the work and puts its failure or cancellation into failure_, where UpdateStatus keeps
// showing it until a later success or the user's next action clears it.
void MainWindow::ReportUiTask(std::function<Runtime::Task<void>()> work) {
    Runtime::Task<void> task;
    try {
        task = work();
    } catch (...) {
        // Work that throws before it returns a task is turned into a failed task, so both kinds of
        // failure reach the one handler below.
        Runtime::TaskCompletionSource<void> failed;
        failed.SetException(std::current_exception());
        task = failed.GetTask();
    }
    // The counter's value at the start tells old failures from new ones. If it was 3 and another
    // task fails meanwhile, it is 4 when this one succeeds, and that message stays; if it is still
    // 3, the message on show predates this task and is cleared.
    Ui::Then(task, this, [this, shownBefore = failuresShown_](const Runtime::Task<void>& done) {
        if (!done.IsFaulted() && !done.IsCanceled()) {
            // A failure that came while this ran is newer news than this success.
            if (failure_ && failuresShown_ == shownBefore) {
                failure_.reset();
                UpdateStatus();
            }
            return;
        }
        const auto error = done.Error();
        // A cancellation can arrive as the task's state or as an exception. Both get the fixed
        // text and are not logged as errors.
        if (done.IsCanceled() || Ui::IsCancellation(error)) {
            failure_ = std::string(CancelledText);
        } else {
            // The message passes through Redact before it is shown, as it does in FailStart.
            failure_ = Logger::Redact(Ui::MessageOf(error));
            Logger::Error(error, "RunUiTask");
        }
        ++failuresShown_;
        SetStatus(*failure_);
    });
}

// Holds the motion's task until the next Render clears the list, which happens after its token was
// cancelled. A failed animation is only logged and never reaches the status line.
void MainWindow::TrackMotion(Runtime::Task<void> task) {
    motionTasks_.push_back(task);
    task.Then(
        [](const Runtime::Task<void>& done) {
            if (done.IsFaulted()) {
                Logger::Warn(done.Error(), "TrackMotion");
            }
        },
        Runtime::TaskContinuation::Synchronous);
}

bool MainWindow::HasStartArgument(std::string_view argument) const {
    return std::find(startArguments_.begin(), startArguments_.end(), argument) != startArguments_.end();
}

void MainWindow::BringUp() {
    show();
    raise();
    activateWindow();
}

// Handles this process's own start arguments as well as those the single-instance listener passes
// on. The first argument that is a URL with the scheme vkzupdatemanager and the host updates, in
// upper or lower case, opens the updates page; without one the window just comes to the front.
void MainWindow::ActivateFromArguments(const std::vector<std::string>& arguments) {
    // The exit argument counts only if this window itself was started in the notification test;
    // otherwise it is ignored like any other unknown argument.
    if (HasStartArgument("--vm-notification-test") &&
        std::find(arguments.begin(), arguments.end(), "--vm-notification-exit") != arguments.end()) {
        Quit();
        return;
    }
    for (const auto& argument : arguments) {
        const QUrl url(QString::fromStdString(argument), QUrl::StrictMode);
        if (url.isValid() && !url.isRelative() &&
            url.scheme().compare(QStringLiteral("vkzupdatemanager"), Qt::CaseInsensitive) == 0 &&
            url.host().compare(QStringLiteral("updates"), Qt::CaseInsensitive) == 0) {
            OpenUpdates();
            return;
        }
    }
    BringUp();
}

// Can be called again: later calls return the same task without starting anything. That task also
// completes normally when the start fails, so its completion means the start has ended, not that
// the workspace is ready.
Runtime::Task<void> MainWindow::StartAsync() {
    if (startRan_) {
        return started_.GetTask();
    }
    startRan_ = true;
    Win32ToastNotifier::Remove("updates");
    SingleInstanceRedirector::StartListener(
        *this, [this](std::vector<std::string> arguments) { ActivateFromArguments(arguments); });
    // The window appears before detection and initialisation have finished; until then the scan
    // button is disabled.
    ActivateFromArguments(startArguments_);

    Runtime::Task<void> detected;
    try {
        detected = elevation_->DetectElevationAsync();
    } catch (...) {
        FailStart(std::current_exception());
        return started_.GetTask();
    }
    // Initialisation starts only after detection has succeeded. The try blocks catch calls that
    // throw at once, so these also end in FailStart and started_ is completed on each path.
    Ui::Then(detected, this, [this](const Runtime::Task<void>& detection) {
        if (detection.IsFaulted() || detection.IsCanceled()) {
            FailStart(detection.Error());
            return;
        }
        Runtime::Task<void> initialised;
        try {
            initialised = workspace_.InitializeAsync();
        } catch (...) {
            FailStart(std::current_exception());
            return;
        }
        Ui::Then(initialised, this, [this](const Runtime::Task<void>& initialisation) {
            if (initialisation.IsFaulted() || initialisation.IsCanceled()) {
                FailStart(initialisation.Error());
                return;
            }
            FinishStart();
        });
    });
    return started_.GetTask();
}

// A failed detection or initialisation leaves a window that still navigates, hides to the tray and
// quits; only the workspace's own work (pipe, schedule, scans) stays off.
void MainWindow::FailStart(const std::exception_ptr& error) {
    Logger::Error(error, "StartAsync");
    // initialised_ stays false here, so UpdateStatus keeps the scan button disabled and does not
    // replace this text with the last check's.
    SetStatus(Logger::Redact(Ui::MessageOf(error)));
    StartTray();
    started_.TrySetResult();
}

void MainWindow::FinishStart() {
    // Set before Render, because the UpdateStatus inside it enables the scan button by this flag.
    initialised_ = true;
    SetStatus("Bereit. Entwicklerumgebungen werden ausschließlich nach Auswahl verwaltet.");
    Render();
#ifdef VKZ_TEST_MODES
    // The capture runs on the window as it starts and ends the program; nothing of the normal run
    // (tray, delayed checks, pipe, schedule, start-up scan) may change what it shows.
    if (HasStartArgument(TestModes::TestModeGate::UiCaptureSwitch)) {
        Ui::Then(CaptureUserInterfaceAsync(), this, [this](const Runtime::Task<void>&) { started_.TrySetResult(); });
        return;
    }
#endif
    StartTray();
    // The hook is looked up when the timer fires, so it can still be set after the start. With
    // this as the context, the timer does not fire into a destroyed window.
    QTimer::singleShot(std::chrono::milliseconds(GsudoCheckDelay), this, [this] {
        if (gsudoCheck_) {
            // The check shows its own failures; this only keeps one from going unobserved.
            try {
                gsudoCheck_().Then(
                    [](const Runtime::Task<void>& check) {
                        if (check.IsFaulted()) {
                            Logger::Warn(check.Error(), "CheckGsudoAsync");
                        }
                    },
                    Runtime::TaskContinuation::Synchronous);
            } catch (const std::exception& error) {
                Logger::Warn(error, "CheckGsudoAsync");
            }
        }
    });
    if (workspace_.State()->Snapshot().CheckSelfUpdatesOnStartup) {
        QTimer::singleShot(std::chrono::milliseconds(SelfUpdateCheckDelay), this, [this] {
            if (selfUpdateCheck_) {
                // Goes through ReportUiTask and not RunUiTask, because a check that starts by
                // itself must not clear a failure on show.
                ReportUiTask(selfUpdateCheck_);
            }
        });
    }
    // The notification test ends the start here: no pipe, no schedule and no start-up scan.
    if (HasStartArgument("--vm-notification-test")) {
        hide();
        ShowUpdateNotification("VKZ-Klicktest: Hier klicken, um die Updateansicht zu öffnen.");
        started_.TrySetResult();
        return;
    }
    // The argument is followed only if the window can be brought back from a tray; otherwise it
    // stays visible.
    if (HasStartArgument("--tray") && CanHideToTray()) {
        hide();
    }
    StartPipeAndSchedule();
    if (workspace_.State()->Snapshot().CheckOnStartup) {
        ReportUiTask([this] { return workspace_.ScanAsync(shutdownToken_, false); });
    }
    started_.TrySetResult();
}

void MainWindow::StartPipeAndSchedule() {
    const auto folder = workspace_.Store().StatePath().parent_path();
    // The listener occupies its own task until it ends. The lambda copies folder and token and
    // refers to the workspace, not to the window, so the workspace must outlive the task; Quit
    // cancels the token and waits for the task before it exits.
    commandServer_ = Runtime::Run([folder, &workspace = workspace_, token = shutdownToken_] {
        Core::CliPipe::ListenAsync(folder, workspace, token).Get();
    });
    commandServer_.Then(
        [](const Runtime::Task<void>& server) {
            if (server.IsFaulted()) {
                Logger::Error(server.Error(), "StartAsync");
            }
        },
        Runtime::TaskContinuation::Synchronous);
    ScheduleLoopAsync();
}

void MainWindow::ScheduleLoopAsync() {
    // A second call keeps the running loop, so the schedule is not ticked twice.
    if (scheduleLoop_) {
        return;
    }
    scheduleLoop_ = std::make_unique<ScheduleLoop>(
        *this, [this](Lumapak::Core::Text::DateTimeOffset current) { return workspace_.TickAsync(current); },
        [this] { return TickSelfUpdatesAsync(); }, shutdownToken_);
}

Runtime::Task<void> MainWindow::TickSelfUpdatesAsync() {
    // The result leaves the block so that the state lock is released before the check starts.
    bool due = false;
    {
        const auto state = workspace_.State()->Lock();
        if (state->SelfUpdateChecksEnabled) {
            // Without a recorded check the interval counts from the time this window was created.
            // With an interval of 60 minutes and a start at 10:00, the time compared is 10:00.
            const auto last = state->LastSelfUpdateCheck.value_or(windowStart_);
            due = Core::BackgroundCheckSchedule::IsDue(Core::VkzWorkspace::LocalNow(), last,
                                                       state->SelfUpdateCheckIntervalMinutes);
        }
    }
    if (due && selfUpdateCheck_) {
        return selfUpdateCheck_();
    }
    return Runtime::CompletedTask();
}

void MainWindow::Quit() {
    if (quitting_) {
        return;
    }
    // Set before anything else, because Render, closeEvent, hideEvent and a repeated Quit all test
    // it, and the steps below can lead into them.
    quitting_ = true;
    shutdownSource_.Cancel();
    renderTimer_->stop();
    renderSource_.Cancel();
    if (tray_ != nullptr) {
        updatesFoundSubscription_.Unsubscribe();
        tray_->hide();
        tray_->deleteLater();
        tray_ = nullptr;
    }
    Win32ToastNotifier::Remove("updates");
    Win32ToastNotifier::Remove("self-update");
    SingleInstanceRedirector::StopListener();
    // The exit waits for the pipe server to end, whether it succeeded or failed. If the server was
    // never started, commandServer_ is still the completed task from the constructor and nothing
    // holds the exit up.
    Ui::Then(commandServer_, this, [this](const Runtime::Task<void>&) { shutdown_(0); });
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ApplyVisibilityRule();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ApplyVisibilityRule();
    if (!quitting_) {
        // A hidden window needs no entrance motion. The source stays cancelled until the next
        // Render replaces it.
        renderSource_.Cancel();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        ApplyVisibilityRule();
        if (!quitting_ && isMinimized()) {
            renderSource_.Cancel();
        }
    }
}

// Closing hides the window only if the setting asks for it and a tray can bring it back. In the
// other cases it quits, since a hidden window without a tray icon would leave the user no way to
// reach it. A close during quitting is accepted, and the repeated Quit returns at once.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (quitting_ || !workspace_.State()->Snapshot().MinimizeToTray || !CanHideToTray()) {
        event->accept();
        Quit();
        return;
    }
    event->ignore();
    hide();
}

} // namespace VKZ::UpdateManager
