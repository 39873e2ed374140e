/*
 * Reads text printed by the WinGet command line and picks out failure notices, pin notices,
 * version lists and exported source names. Each function works only on the text it is given and
 * keeps no state, so calls can come in any order. Input that does not fit is reported as false or
 * an empty optional, or is left out of the resulting list.
 */
#include "Lumapak/PackageEngine/WinGet/WinGetCliOutput.h"

#include "Lumapak/Core/Text/Strings.h"

#include <boost/json.hpp>

namespace Lumapak::PackageEngine::WinGet {

namespace Text = Core::Text;

bool WinGetCliOutput::IsListingFailureLine(std::string_view line) {
    const auto text = Text::TrimStart(line);
    // Leading blanks are ignored, but the phrase must then open the line. The same words further
    // along do not count.
    for (const std::string_view start :
         {"Failed when searching source", "Failed when opening source", "Failed in attempting to update the source"}) {
        if (Text::StartsWithIgnoreCase(text, start)) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> WinGetCliOutput::FirstListingFailureLine(std::span<const std::string> outputLines,
                                                                    std::string_view errorText) {
    for (const auto& line : outputLines) {
        if (IsListingFailureLine(line)) {
            return line;
        }
    }
    // The error text is searched only when no output line matched, so a match in the output wins.
    for (auto& line : Text::Split(errorText, '\n')) {
        if (IsListingFailureLine(line)) {
            return std::move(line);
        }
    }
    return std::nullopt;
}

bool WinGetCliOutput::IsPinsNotice(std::string_view line) { return line.find("have pins") != std::string_view::npos; }

std::vector<std::string> WinGetCliOutput::ParseVersionList(std::span<const std::string> lines) {
    std::vector<std::string> versions;
    bool pastSeparator = false;
    for (const auto& line : lines) {
        // Tested before the separator search, so the separator itself is not added: "Version",
        // "-------", " 1.2.0 " gives just "1.2.0".
        if (pastSeparator) {
            versions.emplace_back(Text::Trim(line));
        } else if (line.find("---") != std::string::npos) {
            pastSeparator = true;
        }
    }
    return versions;
}

std::string_view WinGetCliOutput::CleanPinListLine(std::string_view line) {
    while (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

std::optional<std::string> WinGetCliOutput::ExportedSourceName(std::string_view line) {
    boost::system::error_code error;
    boost::json::parse_options options;
    options.max_depth = 64; // the nesting the platform's JSON reader accepts by default
    // With the error code argument, malformed JSON is reported through error instead of being
    // thrown.
    const auto value = boost::json::parse(line, error, {}, options);
    if (error || !value.is_object()) {
        return std::nullopt;
    }
    const auto* name = value.as_object().if_contains("Name");
    if (name == nullptr || !name->is_string()) {
        return std::nullopt;
    }
    std::string text(name->as_string());
    // Trimming serves only this test; the name is returned with its blanks.
    if (Text::Trim(text).empty()) {
        return std::nullopt;
    }
    return text;
}

std::vector<std::string> WinGetCliOutput::ParseExportedSourceNames(std::span<const std::string> lines) {
    std::vector<std::string> names;
    for (const auto& line : lines) {
        if (auto name = ExportedSourceName(line)) {
            names.push_back(std::move(*name));
        }
    }
    return names;
}

} // namespace Lumapak::PackageEngine::WinGet
