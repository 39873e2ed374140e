/*
 * Pulls the project names out of the PyPI simple index, picks the best matches for a search, and
 * stores the names in a cache file with one name per line. The index is read by a token handler,
 * which tracks nesting depth and the latest key to tell project names from other strings.
 * ReadNames takes back what WriteNames stored but does not look at its age, so a caller that cares
 * must ask IsFresh first.
 */
#include "Lumapak/PackageEngine/Pip/SimpleIndexNames.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Runtime/Clock.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/FileSystem.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace Lumapak::PackageEngine::Pip {

namespace Text = Core::Text;

namespace {

// Walks the tokens once and keeps only the project names: nothing else of the document is built.
class ProjectNamesHandler {
public:
    // basic_parser requires these four limits from its handler; the largest size_t sets no
    // practical bound.
    static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
    static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

    std::vector<std::string> Names;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) {
        Value();
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, boost::system::error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(boost::system::error_code&) {
        // Must be saved before Value() clears the flag, or the list would not be recognised.
        const bool opensList = keyIsProjects_;
        Value();
        ++depth_;
        if (opensList) {
            inProjects_ = true;
        }
        return true;
    }
    bool on_array_end(std::size_t, boost::system::error_code&) {
        --depth_;
        // Opening the list raised the depth from 1 to 2, so only its own end brings it back to 1.
        // Arrays nested inside it close at a greater depth and leave the flag alone.
        if (inProjects_ && depth_ == 1) {
            inProjects_ = false;
        }
        return true;
    }
    // The parser may deliver a key in pieces; they collect here until on_key brings the last one.
    bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        key_.append(s.data(), s.size());
        keyIsProjects_ = depth_ == 1 && key_ == "projects";
        // In {"projects":[{"name":"flask"}]} the root object is depth 1, the list 2 and the
        // project 3. A "name" in an object nested deeper within a project is therefore passed
        // over.
        keyIsName_ = inProjects_ && depth_ == 3 && key_ == "name";
        key_.clear();
        return true;
    }
    bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        if (keyIsName_) {
            text_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
        if (keyIsName_) {
            text_.append(s.data(), s.size());
            if (!text_.empty()) {
                Names.push_back(std::move(text_));
            }
            // A moved-from string has unspecified content, so it is cleared before the next name
            // is collected.
            text_.clear();
        }
        Value();
        return true;
    }
    bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, boost::json::string_view, boost::system::error_code&) { return Value(); }
    bool on_uint64(std::uint64_t, boost::json::string_view, boost::system::error_code&) { return Value(); }
    bool on_double(double, boost::json::string_view, boost::system::error_code&) { return Value(); }
    bool on_bool(bool, boost::system::error_code&) { return Value(); }
    bool on_null(boost::system::error_code&) { return Value(); }
    bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

private:
    // A value follows its key: the key's meaning ends with it.
    bool Value() {
        keyIsProjects_ = false;
        keyIsName_ = false;
        return true;
    }

    // Counts the objects and arrays currently open.
    int depth_ = 0;
    bool inProjects_ = false;
    bool keyIsProjects_ = false;
    bool keyIsName_ = false;
    std::string key_;
    std::string text_;
};

} // namespace

std::vector<std::string> ParseSimpleIndexProjectNames(std::string_view bytes) {
    boost::json::parse_options options;
    options.max_depth = 64;
    boost::json::basic_parser<ProjectNamesHandler> parser(options);
    boost::system::error_code ec;
    // The false argument says that no more input follows, so a truncated document is an error and
    // not a pause. Comparing the consumed size then catches text left over after a complete
    // document.
    const std::size_t used = parser.write_some(false, bytes.data(), bytes.size(), ec);
    if (ec || used != bytes.size() || !parser.done()) {
        throw Core::InvalidDataError("The PyPI simple index is not valid JSON: " +
                                     (ec ? ec.message() : std::string("incomplete document")));
    }
    auto names = std::move(parser.handler().Names);
    // Well-formed JSON without a single name is refused as well, so callers can rely on a list
    // that is not empty.
    if (names.empty()) {
        throw Core::InvalidDataError("PyPI simple index returned 0 packages \u2014 response may be malformed");
    }
    return names;
}

// Names that begin with the query come first, then shorter before longer, then input order. For
// "flask", the names "pytest-flask", "flask-login" and "flask" come out as "flask", "flask-login",
// "pytest-flask".
std::vector<std::string> SelectSearchMatches(std::string_view query, const std::vector<std::string>& names) {
    constexpr std::size_t kMaxMatches = 20;
    const std::string lowered = Text::ToLowerInvariant(query);
    struct Match {
        bool StartsWith;
        std::size_t Length;
        // Points into names, which outlives the matches, so sorting moves small records and only
        // the selected names are copied.
        const std::string* Name;
    };
    std::vector<Match> matches;
    for (const auto& name : names) {
        if (Text::ContainsIgnoreCase(name, lowered)) {
            matches.push_back({Text::StartsWithIgnoreCase(name, lowered), name.size(), &name});
        }
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.StartsWith != b.StartsWith) {
            return a.StartsWith;
        }
        return a.Length < b.Length;
    });
    std::vector<std::string> selected;
    // The limit applies after sorting; stopping at the first 20 hits could miss an exact name
    // further down.
    for (std::size_t i = 0; i < matches.size() && i < kMaxMatches; ++i) {
        selected.push_back(*matches[i].Name);
    }
    return selected;
}

std::optional<std::chrono::system_clock::time_point> SimpleIndexCacheFile::LastWriteTime() const {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path_, error)) {
        return std::nullopt;
    }
    const auto written = std::filesystem::last_write_time(path_, error);
    if (error) {
        return std::nullopt;
    }
    // Converted to the system clock so that IsFresh can subtract it from the current time.
    return std::chrono::file_clock::to_sys(written);
}

bool SimpleIndexCacheFile::IsFresh() const {
    const auto written = LastWriteTime();
    // A missing or unreadable file is not fresh, and neither is one whose age equals MaxAge
    // exactly.
    return written && Core::Runtime::Clock::Current().UtcNow() - *written < MaxAge;
}

std::vector<std::string> SimpleIndexCacheFile::ReadNames() const {
    std::string content;
    if (const auto error = Platform::ReadWholeFile(path_, content)) {
        Core::ThrowFileFailure(path_, error, "read the PyPI index file cache");
    }
    std::string_view rest = content;
    // A UTF-8 byte order mark would otherwise become part of the first name.
    if (rest.starts_with("\xEF\xBB\xBF")) {
        rest.remove_prefix(3);
    }
    std::vector<std::string> lines;
    while (!rest.empty()) {
        const auto end = rest.find_first_of("\r\n");
        lines.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        // CR LF must be skipped as one ending, or each such line would be followed by an empty
        // one. In "a\r\nb" the end is at 1, two characters go, and "b" remains. A final line
        // ending adds no extra entry, but a blank line in between is kept as an empty string.
        const std::size_t skip = rest.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        rest.remove_prefix(end + skip);
    }
    return lines;
}

void SimpleIndexCacheFile::WriteNames(const std::vector<std::string>& names) const {
    std::size_t size = 0;
    for (const auto& name : names) {
        // Two more bytes for the CR LF, so the reserved size is exact.
        size += name.size() + 2;
    }
    std::string content;
    content.reserve(size);
    for (const auto& name : names) {
        content += name;
        content += "\r\n";
    }
    // The folder has to exist before the file can be written into it. If creating it fails, the
    // write is skipped and the same exception reports either failure.
    std::error_code error = Platform::CreatePrivateFolders(path_.parent_path());
    if (!error) {
        error = Platform::WriteFileAtomically(path_, content);
    }
    if (error) {
        Core::ThrowFileFailure(path_, error, "write the PyPI index file cache");
    }
}

} // namespace Lumapak::PackageEngine::Pip
