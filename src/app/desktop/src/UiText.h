#pragma once
// A text of the user interface as the window shows it: translated, as a QString.

#include "Lumapak/Core/Tools/Translate.h"

#include <QString>

#include <string_view>

namespace VKZ::UpdateManager::Ui {

inline QString Text(std::string_view text) { return QString::fromStdString(Lumapak::Core::CoreTools::Translate(text)); }

// The text for a button or tool button with every ampersand doubled, so each is shown instead of
// marking a shortcut key.
inline QString ShownLiterally(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace VKZ::UpdateManager::Ui
