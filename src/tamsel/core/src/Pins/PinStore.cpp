#include "Vestrel/Tamsel/Core/PinStore.h"

#include "Vestrel/Tamsel/Core/SourceStoreManager.h"

#include "Lumapak/Core/Errors.h"
#include "Lumapak/Core/Logging/Logger.h"
#include "Lumapak/Core/Text/Strings.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <system_error>

namespace Vestrel::Tamsel::Core {

namespace {

namespace TextUtil = Lumapak::Core::Text;

class Connection {
public:
    explicit Connection(const std::filesystem::path& path) {
        const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open still hands out a handle, and the destructor of an object that never
            // finished construction does not run.
            const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw Lumapak::Core::IoError("The pin database could not be opened: " + message + ".");
        }
    }
    ~Connection() { sqlite3_close_v2(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* Handle() const { return db_; }

    [[noreturn]] void Raise(int rc) const {
        const char* message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        throw Lumapak::Core::IoError(std::string("The pin database could not be read: ") +
                                     (message ? message : sqlite3_errstr(rc)) + ".");
    }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(const Connection& connection, const std::string& sql) : connection_(connection) {
        const int rc = sqlite3_prepare_v2(connection.Handle(), sql.c_str(), -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            connection.Raise(rc);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void BindText(int index, const std::string& text) {
        const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK) {
            connection_.Raise(rc);
        }
    }
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            connection_.Raise(rc);
        }
        return false;
    }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string TextAt(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    std::int64_t IntAt(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    const Connection& connection_;
    sqlite3_stmt* stmt_ = nullptr;
};

// "type" when the pin table has such a column, else "pin_type", else none (also without a table).
std::optional<std::string> ResolvePinTypeColumn(const Connection& connection) {
    Statement info(connection, "PRAGMA table_info(pin)");
    bool hasType = false;
    bool hasPinType = false;
    while (info.Step()) {
        const std::string name = TextUtil::ToLowerAscii(info.TextAt(1));
        hasType = hasType || name == "type";
        hasPinType = hasPinType || name == "pin_type";
    }
    if (hasType) {
        return "type";
    }
    if (hasPinType) {
        return "pin_type";
    }
    return std::nullopt;
}

} // namespace

PinType PinStore::ToPinType(std::int64_t stored) {
    if (stored == 3) {
        return PinType::Gating;
    }
    if (stored == 4) {
        return PinType::Blocking;
    }
    return PinType::Pinning;
}

std::vector<PinRecord> PinStore::List(const std::filesystem::path& appRoot, const Text& sourceId) {
    std::vector<PinRecord> pins;
    const std::filesystem::path path = SourceStoreManager::PinsDbPath(appRoot);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return pins;
    }
    try {
        const Connection connection(path);
        const auto column = ResolvePinTypeColumn(connection);
        if (!column) {
            return pins;
        }
        const bool bySource = !IsNullOrWhiteSpace(sourceId);
        Statement select(connection, "SELECT package_id, version, source_id, " + *column + " FROM pin" +
                                         (bySource ? " WHERE source_id = @src" : ""));
        if (bySource) {
            select.BindText(1, *sourceId);
        }
        while (select.Step()) {
            if (select.IsNull(0) || select.IsNull(1) || select.IsNull(2)) {
                continue;
            }
            if (select.IsNull(3)) {
                throw Lumapak::Core::InvalidDataError("The pin database holds a pin without a type.");
            }
            pins.push_back(PinRecord{select.TextAt(0), select.TextAt(1), select.TextAt(2), ToPinType(select.IntAt(3))});
        }
    } catch (const Lumapak::Core::Error& failure) {
        Lumapak::Core::Logging::Logger::Warn("Reading the pins of " + path.string() + " stopped early");
        Lumapak::Core::Logging::Logger::Warn(failure);
    }
    return pins;
}

} // namespace Vestrel::Tamsel::Core
