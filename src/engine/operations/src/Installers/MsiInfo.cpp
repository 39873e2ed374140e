#include "Lumapak/PackageEngine/Installers/MsiInfo.h"

#include <ostream>

namespace Lumapak::PackageEngine::Installers {

std::string MsiInfo::ToString() const {
    std::string text = "MsiInfo { Properties = {";
    bool first = true;
    for (const auto& [name, value] : Properties) {
        text += first ? " " : ", ";
        text += name + " = " + value;
        first = false;
    }
    // An absent member writes nothing, as a null member does in the Windows program's records.
    text += " }, Template = " + Template.value_or("");
    text += ", Icon = " + (Icon ? "byte[" + std::to_string(Icon->size()) + "]" : std::string());
    text += ", ExternalMedia = " + ExternalMedia.value_or("") + " }";
    return text;
}

std::ostream& operator<<(std::ostream& out, const MsiInfo& value) { return out << value.ToString(); }

} // namespace Lumapak::PackageEngine::Installers
