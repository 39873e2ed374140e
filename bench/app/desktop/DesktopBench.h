#pragma once
// The desktop benchmarks' one offscreen application, made on first use with the brand applied.

#include "VKZ/UpdateManager/Desktop/VkzBrand.h"

#include <QApplication>

#include <cstdlib>

namespace DesktopBench {

// Never destroyed: at exit Qt's own statics (the input devices) are gone before a static
// application's destructor would run, and it would crash there.
inline QApplication& Application() {
    static int argc = 1;
    static char name[] = "desktop_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QT_SCALE_FACTOR", "1", 1);
        auto* made = new QApplication(argc, argv);
        VKZ::UpdateManager::VkzBrand::Apply(*made);
        return made;
    }();
    return *application;
}

} // namespace DesktopBench
