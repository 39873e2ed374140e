#include "VKZ/UpdateManager/Desktop/MainWindow.h"

#include "MotionDriver.h"
#include "VKZ/UpdateManager/Desktop/UpdateOrbit.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Desktop/VkzMotion.h"

#include "Lumapak/Core/Tools/Translate.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace VKZ::UpdateManager {

namespace Runtime = Lumapak::Core::Runtime;

namespace {

QString Text(std::string_view text) { return QString::fromStdString(Lumapak::Core::CoreTools::Translate(text)); }

QString Css(std::string_view colour) {
    const QColor color = VkzBrand::Color(colour);
    return color.alpha() == 255 ? color.name(QColor::HexRgb)
                                : QStringLiteral("rgba(%1, %2, %3, %4)")
                                      .arg(color.red())
                                      .arg(color.green())
                                      .arg(color.blue())
                                      .arg(color.alpha());
}

// A style-sheet gradient from the top-left to the bottom-right corner, as VkzBrand::Gradient.
QString CssGradient(std::string_view from, std::string_view to) {
    return QStringLiteral("qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 %1, stop: 1 %2)")
        .arg(Css(from), Css(to));
}

QVBoxLayout* Stack(QWidget* owner, int spacing, QMargins margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("VKZ Update Manager"));
    resize(Width, Height);
    setMinimumSize(MinimumWidth, MinimumHeight);
    setWindowIcon(QIcon(QString::fromStdString(VkzBrand::IconPath().string())));
    setObjectName(QStringLiteral("MainWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#MainWindow { background: %1; }").arg(Css("#080F1A")));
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
}

QWidget* MainWindow::BuildSidebar() {
    sidebar_ = new QWidget;
    sidebar_->setObjectName(QStringLiteral("Sidebar"));
    sidebar_->setAttribute(Qt::WA_StyledBackground);
    sidebar_->setFixedWidth(SidebarWidth);
    sidebar_->setStyleSheet(QStringLiteral("#Sidebar { background: %1; border: none; border-right: 1px solid %2; }")
                                .arg(CssGradient("#101F30", "#0B1523"), Css("#1D3045")));
    auto* dock = Stack(sidebar_, 0, {0, 0, 1, 0});

    // Top: brand row, workspace heading, room for the navigation.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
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
    product->setStyleSheet(QStringLiteral("color: %1;").arg(Css("#EFF7FC")));
    nameStack->addWidget(product);
    nameStack->addWidget(Label("UPDATE MANAGER", 10, "#29ABE2"));
    brandRow->addWidget(names, 0, Qt::AlignVCenter);
    brandRow->addStretch();
    topStack->addWidget(brand);
    topStack->addWidget(Label("   DEIN ARBEITSPLATZ", 10, "#7F9CB4"));
    topStack->addSpacing(12);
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
    bottomStack->addWidget(Button("Beenden", [] { QCoreApplication::quit(); }));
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
    // Scans start once the workspace is there; until then the button waits disabled.
    scanButton_ = PrimaryButton("Jetzt prüfen  ↻", [] {});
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
    progress_->setStyleSheet(QStringLiteral("QProgressBar { background: transparent; border: none; }"
                                            "QProgressBar::chunk { background: %1; }")
                                 .arg(Css("#29ABE2")));
    progress_->hide();
    statusStack->addWidget(progress_);
    rows->addWidget(statusRow);

    auto* pages = new QScrollArea;
    pages->setWidgetResizable(true);
    pages->setFrameShape(QFrame::NoFrame);
    pages->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    pages->setContentsMargins(0, 18, 0, 14);
    auto* host = new QWidget;
    pageHost_ = Stack(host, 14, {0, 18, 0, 14});
    pageHost_->addStretch();
    pages->setWidget(host);
    rows->addWidget(pages, 1);

    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("Footer"));
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setStyleSheet(QStringLiteral("#Footer { background: %1; border: 1px solid %2; border-radius: 12px; }")
                              .arg(Css("#0D1B2A"), Css("#22364A")));
    auto* footerGrid = new QHBoxLayout(footer);
    footerGrid->setContentsMargins(12, 10, 12, 10);
    footerGrid->setSpacing(8);
    // The icon font's glyph; where the font is missing the fallback font shows what it has.
    auto* glyph = new QLabel(QString(QChar(0xE73E)));
    glyph->setFixedWidth(22);
    glyph->setAlignment(Qt::AlignCenter);
    QFont glyphFont = glyph->font();
    glyphFont.setFamilies({QStringLiteral("Segoe Fluent Icons"), QStringLiteral("Segoe MDL2 Assets")});
    glyphFont.setPixelSize(14);
    glyph->setFont(glyphFont);
    glyph->setStyleSheet(QStringLiteral("color: %1;").arg(Css("#7FE3C0")));
    footerGrid->addWidget(glyph);
    footer_ = Label("", 12, "#A3B8CB");
    footerGrid->addWidget(footer_, 1);
    rows->addWidget(footer);
    return area;
}

QLabel* MainWindow::Label(std::string_view text, int size, std::string_view colour) {
    auto* label = new QLabel(text.empty() ? QString() : Text(text));
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(size);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Css(colour.empty() ? "#EFF7FC" : colour)));
    return label;
}

QPushButton* MainWindow::MakeButton(std::string_view text, int horizontalPadding, int verticalPadding) {
    auto* button = new QPushButton(Text(text));
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("padding: %1px %2px;").arg(verticalPadding).arg(horizontalPadding));
    VkzMotion::Wire(*button);
    return button;
}

QPushButton* MainWindow::Button(std::string_view text, std::function<void()> action) {
    auto* button = MakeButton(text, 12, 9);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QPushButton* MainWindow::PrimaryButton(std::string_view text, std::function<void()> action) {
    auto* button = MakeButton(text, 22, 12);
    VkzBrand::SetStyleClass(*button, "primary", true);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

QWidget* MainWindow::Card(QWidget* content, int padding) {
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("Card"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#Card { background: %1; border: 1px solid %2; border-radius: 16px; }")
                            .arg(Css("#101E2E"), Css("#22364A")));
    auto* layout = Stack(card, 0, {padding, padding, padding, padding});
    layout->addWidget(content);
    return card;
}

Runtime::Task<void> MainWindow::RevealOrbitAsync(UpdateOrbit& orbit, const Runtime::CancellationToken& token) {
    QPointer<UpdateOrbit> weak = &orbit;
    auto animation = Motion::Start(
        orbit, {}, VkzMotion::RevealDuration,
        [weak](double progress) {
            if (!weak.isNull()) {
                weak->SetReveal(progress);
            }
        },
        {}, token);
    return animation->Done.GetTask();
}

} // namespace VKZ::UpdateManager
