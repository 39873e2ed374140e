// The desktop tests' main: one offscreen Qt application in the brand and the toolkit's German texts,
// German locale, scale 1, so the cases see what the program shows without a display. A platform
// asked for outside (an X server under xvfb-run) is kept.

#include "VKZ/UpdateManager/Desktop/VkzApplication.h"
#include "VKZ/UpdateManager/Desktop/VkzBrand.h"
#include "VKZ/UpdateManager/Trust/WindowsIntegration.h"

#include "Lumapak/Platform/Environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

int main(int argc, char** argv) {
    namespace Platform = Lumapak::Platform;
    if (!Platform::GetEnvironmentVariable("QT_QPA_PLATFORM")) {
        Platform::SetEnvironmentVariable("QT_QPA_PLATFORM", "offscreen");
    }
    Platform::SetEnvironmentVariable("QT_SCALE_FACTOR", "1");
    Platform::SetEnvironmentVariable("LANG", "de_DE.UTF-8");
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
