#include "Vestrel/Ilvane/Policy/Model/PolicyJsonInput.h"

#include <fmt/format.h>

#include <string>
#include <unordered_set>

namespace Vestrel::Ilvane::Policy::Model {

namespace {

void Scan(const ExactJsonValue& value, const std::string& path) {
    if (value.Kind == JsonKind::Array) {
        for (std::size_t i = 0; i < value.Elements.size(); ++i) {
            Scan(value.Elements[i], fmt::format("{}[{}]", path, i));
        }
        return;
    }
    if (value.Kind != JsonKind::Object) {
        return;
    }
    std::unordered_set<std::string_view> names;
    for (const auto& member : value.Members) {
        const std::string memberPath = path + "." + member.Name;
        if (!names.insert(member.Name).second) {
            throw PolicyJsonError(fmt::format("Duplicate JSON property name '{}' is not allowed; property names are "
                                              "compared using ordinal, case-sensitive equality.",
                                              member.Name),
                                  memberPath);
        }
        // Text order: what a member's value holds comes before the names that follow it.
        Scan(member.Value, memberPath);
    }
}

} // namespace

void PolicyJsonInput::RejectDuplicatePropertyNames(std::string_view json, const ExactJsonReadOptions& options) {
    ExactJsonReadOptions scanOptions = options;
    scanOptions.KeepDuplicateNames = false;
    ScanExactJson(json, scanOptions);
}

void PolicyJsonInput::RejectDuplicatePropertyNames(const ExactJsonValue& value, std::string_view path) {
    Scan(value, std::string(path));
}

} // namespace Vestrel::Ilvane::Policy::Model
