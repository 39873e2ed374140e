#include "DesktopTestSupport.h"

#include "VKZ/UpdateManager/Desktop/MainWindow.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using VKZ::UpdateManager::MainWindow;
using VKZ::UpdateManager::VkzBrand;
using VkzDesktopTest::Mix;
using VkzDesktopTest::Near;

std::vector<std::string> Texts(const QWidget& window) {
    std::vector<std::string> texts;
    for (const auto* label : window.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts.push_back(label->text().toStdString());
        }
    }
    for (const auto* button : window.findChildren<QPushButton*>()) {
        texts.push_back(button->text().toStdString());
    }
    return texts;
}

TEST(MainWindowFrame, ShowsTheBrandAndFrameTexts) {
    MainWindow window;
    const auto texts = Texts(window);
    for (const std::string expected :
         {"VKZ", "UPDATE MANAGER", "   DEIN ARBEITSPLATZ", "●  Lokal verbunden", "Windows · x64 · Ohne Konto",
          "Beenden", "MORVANE SOLUTIONS", "MORVANE SOLUTIONS  /  UPDATE MANAGER", "Übersicht", "Jetzt prüfen  ↻",
          "Manager werden erkannt …"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
    EXPECT_EQ(window.windowTitle(), "VKZ Update Manager");
    EXPECT_EQ(window.TitleText().text(), "Übersicht");
    EXPECT_EQ(window.StatusText().text(), "Manager werden erkannt …");
    EXPECT_TRUE(window.FooterText().text().isEmpty());
    EXPECT_FALSE(window.ScanButton().isEnabled());
    EXPECT_TRUE(VkzBrand::HasStyleClass(window.ScanButton(), "primary"));
    EXPECT_TRUE(window.Progress().isHidden());
    EXPECT_FALSE(window.windowIcon().isNull());
}

TEST(MainWindowFrame, HasTheWindowAndSidebarSizes) {
    MainWindow window;
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.size(), QSize(1320, 850));
    EXPECT_EQ(window.minimumSize(), QSize(950, 650));
    EXPECT_EQ(window.Sidebar().width(), 228);
    window.resize(400, 300);
    EXPECT_EQ(window.size(), QSize(950, 650));
}

TEST(MainWindowFrame, PaintsTheBrandColours) {
    MainWindow window;
    window.show();
    QApplication::processEvents();
    const QImage image = window.grab().toImage();
    ASSERT_EQ(image.size(), QSize(1320, 850));
    struct Probe {
        const char* where;
        QPoint at;
        QColor expected;
        int tolerance;
    };
    const QColor sidebarFrom("#101F30");
    const QColor sidebarTo("#0B1523");
    for (const Probe& probe : std::vector<Probe>{
             {"window", {700, 400}, QColor("#080F1A"), 1},
             {"window, right edge", {1310, 10}, QColor("#080F1A"), 1},
             {"sidebar top-left", {1, 1}, sidebarFrom, 2},
             {"sidebar bottom-right", {225, 848}, sidebarTo, 2},
             {"sidebar middle", {113, 425}, Mix(sidebarFrom, sidebarTo, 0.5), 3},
             {"sidebar border", {227, 400}, QColor("#1D3045"), 1},
         }) {
        const QColor pixel = image.pixelColor(probe.at);
        EXPECT_TRUE(Near(pixel, probe.expected, probe.tolerance))
            << probe.where << ": " << pixel << " not " << probe.expected;
    }
    // The brand mark sits in the sidebar's top left, the accent in "UPDATE MANAGER" beside it.
    const auto* mark = window.findChild<QLabel*>("BrandMark");
    ASSERT_NE(mark, nullptr);
    const QRect markRect(mark->mapTo(&window, QPoint(0, 0)), mark->size());
    EXPECT_EQ(markRect.size(), QSize(48, 48));
    EXPECT_TRUE(window.Sidebar().geometry().contains(markRect));
    EXPECT_FALSE(Near(image.pixelColor(markRect.center()), sidebarFrom, 10));
}

} // namespace
