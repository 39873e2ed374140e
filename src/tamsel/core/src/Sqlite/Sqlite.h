#pragma once
// The core's SQLite calls (pre-indexed readers, pin store): a prepared statement with bound
// parameters that steps forward only, and the connection state behind IndexDatabase with its
// statements prepared once per connection. Only the core's .cpp files include this.

#include "Vestrel/Tamsel/Core/IndexDatabase.h"

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Vestrel::Tamsel::Core::Detail {

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Clears the bindings and rewinds, for the next use of a kept statement.
    void Reset();
    void Bind(int index, std::string_view text);
    void Bind(int index, std::int64_t value);
    // Binds by name ("@owner"); raises InvalidDataError when the statement has no such parameter.
    void Bind(const char* name, std::string_view text);
    void Bind(const char* name, std::int64_t value);
    // True while a row is there; raises InvalidDataError on failure.
    bool Step();

    bool IsNull(int column) const;
    bool IsBlob(int column) const;
    std::int64_t Int64(int column) const;
    // The column's text form (NULL: empty).
    std::string TextAt(int column) const;
    std::optional<std::string> OptionalText(int column) const;
    // The raw bytes of a blob (or of the text form).
    std::string_view Bytes(int column) const;
    // A hash column in any storage class: a blob as lower-case hexadecimal, another value's text
    // lower-cased (invariant), NULL as the empty text.
    std::string LowerHexText(int column) const;

private:
    [[noreturn]] void Fail(int code) const;
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

struct IndexDatabaseState {
    IndexDatabaseState() = default;
    // Finalises the kept statements, then closes the connection.
    ~IndexDatabaseState();
    IndexDatabaseState(const IndexDatabaseState&) = delete;
    IndexDatabaseState& operator=(const IndexDatabaseState&) = delete;

    sqlite3* Db = nullptr;
    // Statements kept for the connection's lifetime, by their text.
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> Kept;

    // The kept statement of that text, prepared on first use and reset for this one.
    Statement& Prepared(std::string_view sql);
};

} // namespace Vestrel::Tamsel::Core::Detail
