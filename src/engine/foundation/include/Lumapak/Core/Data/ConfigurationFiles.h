#pragma once
// Names of the files that belong in the configuration folder: the settings files of the keys the
// system uses (boolean and text keys without extension, dictionary keys with ".json"), the
// settings lists and the pending-reboot store. Only these move when the configuration folder is
// first made from an older data directory; other files there belong to other stores.

#include <string_view>

namespace Lumapak::Core::Data {

// Compared ignoring case, as the file names of the data directory are on Windows.
bool IsMigratableConfigurationFile(std::string_view fileName);

} // namespace Lumapak::Core::Data
