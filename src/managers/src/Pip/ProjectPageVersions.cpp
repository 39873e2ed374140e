/*
 * Finds the newest version of a project that a given Python interpreter can use, from the JSON
 * page of the package index. The version list supplies candidates in descending order, and the
 * file list decides whether a candidate has a usable file. Project names, versions and file names
 * are first brought into one common form so that they can be compared as text. Name normalization
 * for addresses and the description of nested exceptions are offered to other code too.
 */
#include "Lumapak/PackageEngine/Pip/ProjectPageVersions.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Net/Uri.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Core/Versions/PythonVersionSpecifier.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <vector>

namespace Lumapak::PackageEngine::Pip {

namespace Text = Core::Text;
using Core::Versions::PythonVersion;
using Core::Versions::PythonVersionSpecifier;

namespace {

bool IsSeparator(char c) { return c == '-' || c == '_' || c == '.'; }

// "yanked" true, or a reason text; false, null, numbers and "" are not yanked.
bool IsYanked(const boost::json::object& file) {
    const auto* yanked = file.if_contains("yanked");
    if (yanked == nullptr) {
        return false;
    }
    if (yanked->is_bool()) {
        return yanked->get_bool();
    }
    return yanked->is_string() && !yanked->get_string().empty();
}

// Entry points into the parsed page, so these objects must not outlive the JSON value they came
// from.
struct FileEntry {
    std::string MatchForm;
    const boost::json::object* Entry;
};

} // namespace

// Throws when the page is not JSON or lacks either list, whereas a well-formed page with no usable
// version gives no value. Callers can therefore tell a broken answer from a project that has
// nothing to offer this interpreter.
std::optional<std::string> ResolveLatestCompatibleVersion(std::string_view projectName, std::string_view pageJson,
                                                          const PythonVersion& interpreter) {
    boost::system::error_code ec;
    boost::json::parse_options options;
    // Input nested deeper than 64 levels ends in the JSON error below instead of using more and
    // more stack.
    options.max_depth = 64;
    const boost::json::value root = boost::json::parse(boost::json::string_view(pageJson.data(), pageJson.size()), ec,
                                                       boost::json::storage_ptr(), options);
    if (ec) {
        throw Core::InvalidDataError("The package index response is not valid JSON: " + ec.message());
    }
    const auto* object = root.if_object();
    const auto* files = object ? object->if_contains("files") : nullptr;
    if (files == nullptr || !files->is_array()) {
        throw Core::InvalidDataError("The package index response does not contain a file list");
    }
    const auto* versions = object->if_contains("versions");
    if (versions == nullptr || !versions->is_array()) {
        throw Core::InvalidDataError("The package index response does not contain a version list");
    }

    struct Candidate {
        PythonVersion Parsed;
        std::string Text;
    };
    std::vector<Candidate> candidates;
    for (const auto& element : versions->get_array()) {
        if (!element.is_string()) {
            continue;
        }
        std::string text(element.get_string());
        PythonVersion parsed;
        // Text that does not parse, a PreRank of 0 or a dev part removes a version from the
        // candidates, so its files are not considered.
        if (!PythonVersion::TryParse(text, parsed) || parsed.PreRank() == 0 || parsed.Dev().has_value()) {
            continue;
        }
        // The original text is kept beside the parsed form because the result repeats the spelling
        // of the page.
        candidates.push_back({std::move(parsed), std::move(text)});
    }
    // Newest first, so the first candidate with a usable file is the answer. Versions that compare
    // equal keep their order on the page.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.Parsed.CompareTo(b.Parsed) > 0; });

    std::vector<FileEntry> entries;
    for (const auto& element : files->get_array()) {
        const auto* file = element.if_object();
        const auto* filename = file ? file->if_contains("filename") : nullptr;
        if (filename != nullptr && filename->is_string()) {
            entries.push_back({NormalizeForFileMatch(std::string_view(filename->get_string())), file});
        }
    }

    const std::string project = NormalizeForFileMatch(projectName);
    for (const auto& candidate : candidates) {
        const std::string prefix = project + "_" + NormalizeForFileMatch(candidate.Text);
        for (const auto& file : entries) {
            // For project "my_pkg" and version 1.2 the prefix is "my_pkg_1_2". "My-Pkg-1.2.tar.gz"
            // becomes "my_pkg_1_2_tar_gz" and passes, because an underscore follows the prefix;
            // "my_pkg-1.20.tar.gz" continues with "0" and is rejected.
            if (!file.MatchForm.starts_with(prefix) ||
                (file.MatchForm.size() != prefix.size() && file.MatchForm[prefix.size()] != '_')) {
                continue;
            }
            if (IsYanked(*file.Entry)) {
                continue;
            }
            const auto* requiresPython = file.Entry->if_contains("requires-python");
            // A file that states no Python requirement, or a blank one, fits every interpreter.
            if (requiresPython == nullptr || !requiresPython->is_string() ||
                Text::Trim(requiresPython->get_string()).empty()) {
                return candidate.Text;
            }
            PythonVersionSpecifier specifier;
            // A requirement that cannot be parsed rules out only this file; the search goes on
            // with the next one.
            if (PythonVersionSpecifier::TryParse(std::string_view(requiresPython->get_string()), specifier) &&
                specifier.IsSatisfiedBy(interpreter)) {
                return candidate.Text;
            }
        }
    }
    return std::nullopt;
}

// Runs of separators become one hyphen and the rest is lowercased, so "My__Pkg.Name" gives
// "my-pkg-name", the form in which the simple index addresses projects.
std::string NormalizeProjectNameForUrl(std::string_view name) {
    std::string collapsed;
    collapsed.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (IsSeparator(name[i])) {
            while (i + 1 < name.size() && IsSeparator(name[i + 1])) {
                ++i;
            }
            collapsed.push_back('-');
        } else {
            collapsed.push_back(name[i]);
        }
    }
    return Core::Net::EscapeUriData(Text::ToLowerInvariant(collapsed));
}

// Like the address form, but with underscores, and applied to whole file names and versions too:
// "Foo.Bar-1.0" gives "foo_bar_1_0".
std::string NormalizeForFileMatch(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (IsSeparator(c)) {
            while (at < text.size() && IsSeparator(text[at])) {
                ++at;
            }
            out.push_back('_');
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
            ++at;
            continue;
        }
        const std::size_t start = at;
        const char32_t point = Text::DecodeUtf8(text, at);
        // The decoder is expected to move the position; if it did not, this step keeps the loop
        // from running forever.
        if (at == start) {
            ++at;
        }
        Text::AppendUtf8(out, Text::ToLowerInvariant(point));
    }
    return out;
}

// Walks from the outer exception to the innermost nested one and joins them with arrows, as in "A:
// x ---> B: y". A null pointer gives an empty string.
std::string DescribeFailure(const std::exception_ptr& error) {
    std::string text;
    std::exception_ptr current = error;
    while (current) {
        std::exception_ptr inner;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& caught) {
            if (!text.empty()) {
                text += " ---> ";
            }
            text += Core::ErrorTypeName(caught) + ": " + caught.what();
            try {
                // Throws the nested exception if there is one; the handler below stores it for the
                // next round. Without one nothing is thrown, inner stays null and the loop ends.
                std::rethrow_if_nested(caught);
            } catch (...) {
                inner = std::current_exception();
            }
        } catch (...) {
            if (!text.empty()) {
                text += " ---> ";
            }
            text += "Unknown error";
        }
        current = inner;
    }
    return text;
}

} // namespace Lumapak::PackageEngine::Pip
