#pragma once
// The project names of the PEP 691 simple index: read from the index's JSON, chosen for a search,
// and kept in the cache file "pip_simple_index.cache" (UTF-8, one name per line, each ended by CR
// LF, in index order).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Lumapak::PackageEngine::Pip {

// The non-empty "name" texts of the objects in the root object's "projects" array, in order, read
// with a forward-only reader (no document tree). Raises InvalidDataError for text that is not one
// valid JSON document, and "PyPI simple index returned 0 packages — response may be malformed"
// when it names no project.
std::vector<std::string> ParseSimpleIndexProjectNames(std::string_view bytes);

// At most 20 of the names that contain the query (ignoring case): those that start with it first,
// then the others, each group shortest first, equal lengths in index order.
std::vector<std::string> SelectSearchMatches(std::string_view query, const std::vector<std::string>& names);

class SimpleIndexCacheFile {
public:
    static constexpr std::chrono::hours MaxAge{24};
    static constexpr const char* FileName = "pip_simple_index.cache";

    explicit SimpleIndexCacheFile(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& Path() const noexcept { return path_; }

    // The file's last-write time; none when it does not exist.
    std::optional<std::chrono::system_clock::time_point> LastWriteTime() const;
    // It exists and was last written less than MaxAge before the current clock's time.
    bool IsFresh() const;
    // Its lines (line feeds, CR LF and lone carriage returns end lines; a last line end adds no
    // line; a UTF-8 byte-order mark is dropped). Raises FileError when it cannot be read.
    std::vector<std::string> ReadNames() const;
    // Replaces the file atomically (its folder created when missing). Raises FileError on failure.
    void WriteNames(const std::vector<std::string>& names) const;

private:
    std::filesystem::path path_;
};

} // namespace Lumapak::PackageEngine::Pip
