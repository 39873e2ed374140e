// The desktop tests' main: one offscreen Qt application in the brand and the toolkit's German texts,
// German locale, scale 1, so the cases see what the program shows without a display. A platform
// asked for outside (an X server under xvfb-run) is kept.

#include "VKZ/UpdateManager/Desktop/VkzApplication.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include <cstdlib>

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    setenv("QT_SCALE_FACTOR", "1", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    VKZ::UpdateManager::VkzBrand::Apply(application);
    VKZ::UpdateManager::VkzApplication::InstallToolkitTranslations(application);
    // The program prepares its notification identity before the window starts; so do the tests.
    auto identity = VKZ::UpdateManager::Trust::WindowsIntegration::PrepareNotificationIdentity();
    const int result = RUN_ALL_TESTS();
    identity.Dispose();
    return result;
}
