#pragma once
// A read-only connection to one of the core's SQLite databases: a pre-indexed source's index (or
// any index-shaped database, such as "installed.db") or WinGet's pin database. Opened by path; the
// connection keeps the statements it was asked for prepared until it closes, so per-row look-ups
// are prepared once per connection. SQLite stays inside the core's sources.

#include <filesystem>
#include <memory>

namespace Vestrel::Tamsel::Core {

namespace Detail {
struct IndexDatabaseState;
} // namespace Detail

class IndexDatabase {
public:
    // Opens the file read-only (never creating it). A file that cannot be opened raises
    // InvalidDataError with SQLite's message and the path.
    static IndexDatabase OpenReadOnly(const std::filesystem::path& file);

    IndexDatabase(IndexDatabase&&) noexcept;
    IndexDatabase& operator=(IndexDatabase&&) noexcept;
    ~IndexDatabase();

    // The connection and its prepared statements (for the core's own readers).
    Detail::IndexDatabaseState& State() const { return *state_; }

private:
    explicit IndexDatabase(std::unique_ptr<Detail::IndexDatabaseState> state);
    std::unique_ptr<Detail::IndexDatabaseState> state_;
};

} // namespace Vestrel::Tamsel::Core
