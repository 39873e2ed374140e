/*
 * Wraps SQLite prepared statements and the read-only connection they run on. Opening a database
 * creates a state object that owns the connection, and its Prepared method hands out one kept
 * statement for each SQL text. A caller binds values, steps to a row and then reads that row's
 * columns. A failure to open, prepare, bind or step becomes an InvalidDataError. Statements have
 * to be finalised before their connection closes, which the state's destructor takes care of.
 */
#include "src/Sqlite/Sqlite.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Text/Strings.h"
#include "Lumapak/Platform/PathText.h"

namespace Vestrel::Tamsel::Core {

using Lumapak::Core::InvalidDataError;

namespace Detail {

// The length is passed along, so the text needs no terminating zero. With no tail pointer,
// anything after the first SQL statement is ignored. On failure SQLite leaves the handle null, so
// nothing leaks although the destructor does not run.
Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    const int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    if (code != SQLITE_OK) {
        Fail(code);
    }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// The message belongs to the latest call on the connection, so this has to run before another
// SQLite call replaces it.
void Statement::Fail(int code) const {
    throw InvalidDataError(std::string("SQLite error ") + std::to_string(code) + ": " + sqlite3_errmsg(db_));
}

// Both calls are needed: sqlite3_reset rewinds but keeps the bound values. Its result repeats the
// error of the last step, which Step has already raised.
void Statement::Reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away at once.
// Parameter indexes start at 1, column indexes at 0.
void Statement::Bind(int index, std::string_view text) {
    const int code = sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (code != SQLITE_OK) {
        Fail(code);
    }
}

void Statement::Bind(int index, std::int64_t value) {
    const int code = sqlite3_bind_int64(statement_, index, value);
    if (code != SQLITE_OK) {
        Fail(code);
    }
}

namespace {
int IndexOf(sqlite3_stmt* statement, const char* name) {
    const int index = sqlite3_bind_parameter_index(statement, name);
    // Parameters count from 1, so 0 is SQLite's answer for an unknown name.
    if (index == 0) {
        throw InvalidDataError(std::string("The statement has no parameter ") + name);
    }
    return index;
}
} // namespace

void Statement::Bind(const char* name, std::string_view text) { Bind(IndexOf(statement_, name), text); }
void Statement::Bind(const char* name, std::int64_t value) { Bind(IndexOf(statement_, name), value); }

bool Statement::Step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    Fail(code);
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
bool Statement::IsBlob(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_BLOB; }
std::int64_t Statement::Int64(int column) const { return sqlite3_column_int64(statement_, column); }

// The view points into SQLite's memory and ends with the next step or reset, or with a read that
// converts the column; copy it to keep it. An integer 42 is read through its text form as the two
// bytes "42".
std::string_view Statement::Bytes(int column) const {
    const void* data = sqlite3_column_type(statement_, column) == SQLITE_BLOB
                           ? sqlite3_column_blob(statement_, column)
                           : static_cast<const void*>(sqlite3_column_text(statement_, column));
    // Asked after the data, because reading a value as text may convert it and change its size.
    const int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size <= 0) {
        return {};
    }
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

// Gives a hash one spelling whichever way it is stored: the blob bytes AB 01 and the text "AB01"
// both become "ab01".
std::string Statement::LowerHexText(int column) const {
    if (IsNull(column)) {
        return {};
    }
    if (IsBlob(column)) {
        return Lumapak::Core::Text::ToHexLower(Bytes(column));
    }
    return Lumapak::Core::Text::ToLowerInvariant(TextAt(column));
}

std::string Statement::TextAt(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    if (text == nullptr || size <= 0) {
        return {};
    }
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

// Keeps NULL apart from an empty text, which TextAt returns alike.
std::optional<std::string> Statement::OptionalText(int column) const {
    if (IsNull(column)) {
        return std::nullopt;
    }
    return TextAt(column);
}

// Members are destroyed after this body, so the statements are cleared by hand first;
// sqlite3_close refuses to close a connection that still has unfinalised statements. A null
// connection is accepted.
IndexDatabaseState::~IndexDatabaseState() {
    Kept.clear();
    sqlite3_close(Db);
}

// The same text yields the same statement, so asking for it again rewinds a loop that is still
// reading from it. The reference holds until the state is destroyed. If preparing throws, nothing
// is kept.
Statement& IndexDatabaseState::Prepared(std::string_view sql) {
    auto found = Kept.find(sql);
    if (found == Kept.end()) {
        found = Kept.emplace(std::string(sql), std::make_unique<Statement>(Db, sql)).first;
    } else {
        found->second->Reset();
    }
    return *found->second;
}

} // namespace Detail

// A missing file is an error, as read-only mode does not create one. SQLITE_OPEN_NOMUTEX leaves
// out SQLite's locking, so two threads must not use the connection at the same time. The state
// exists before the open because SQLite can hand back a handle even on failure, and the state's
// destructor then closes it.
IndexDatabase IndexDatabase::OpenReadOnly(const std::filesystem::path& file) {
    auto state = std::make_unique<Detail::IndexDatabaseState>();
    // SQLite takes file names as UTF-8 on every system.
    const int code = sqlite3_open_v2(Lumapak::Platform::PathToUtf8(file).c_str(), &state->Db,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // The handle is null when SQLite could not allocate it; the message then comes from the
        // code alone.
        const std::string message = state->Db != nullptr ? sqlite3_errmsg(state->Db) : sqlite3_errstr(code);
        throw InvalidDataError("Could not open the database " + Lumapak::Platform::PathToUtf8(file) + ": " + message);
    }
    return IndexDatabase(std::move(state));
}

IndexDatabase::IndexDatabase(std::unique_ptr<Detail::IndexDatabaseState> state) : state_(std::move(state)) {}
// The moves and the destructor are defined here because the state's full type, which they need in
// order to delete it, is known in this file but not in the public header.
IndexDatabase::IndexDatabase(IndexDatabase&&) noexcept = default;
IndexDatabase& IndexDatabase::operator=(IndexDatabase&&) noexcept = default;

IndexDatabase::~IndexDatabase() = default;

} // namespace Vestrel::Tamsel::Core
