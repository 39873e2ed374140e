/*
 * Answers service queries from a JSON file instead of a service manager. QueryService finds the
 * file, reads it whole and has ParseServiceTable check every entry before it compares names, so
 * one bad entry fails a query for any service. A missing file means no such service, while an
 * unreadable or malformed one throws std::system_error. Nothing is cached, so each query sees the
 * file as it is then.
 */
#include "Lumapak/Platform/ServiceTable.h"
#include "Lumapak/Platform/PathText.h"

#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "src/AsciiText.h"

#include <boost/json.hpp>

#include <limits>
#include <system_error>

namespace fs = std::filesystem;

namespace Lumapak::Platform {

namespace {

[[noreturn]] void Invalid(const std::string& why) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "invalid service table: " + why);
}

ServiceStatus ToStatus(const std::string& name, const boost::json::value& value) {
    const auto* entry = value.if_object();
    if (entry == nullptr) {
        Invalid("the service '" + name + "' is not an object");
    }
    ServiceStatus status;
    const auto* state = entry->if_contains("State");
    // The comparison is case-sensitive: "running" is refused.
    if (state == nullptr || !state->is_string() ||
        (state->as_string() != "Running" && state->as_string() != "Stopped")) {
        Invalid("the service '" + name + "' has no State of Running or Stopped");
    }
    status.Running = state->as_string() == "Running";
    if (const auto* pid = entry->if_contains("ProcessId")) {
        // The range is checked before the cast narrows the number: 2147483647 passes, 2147483648
        // is refused. A fraction or a quoted number is not an int64 and is refused too.
        if (!pid->is_int64() || pid->as_int64() < 0 || pid->as_int64() > std::numeric_limits<std::int32_t>::max()) {
            Invalid("the service '" + name + "' has a ProcessId that is no process id");
        }
        status.ProcessId = static_cast<std::int32_t>(pid->as_int64());
    }
    if (const auto* account = entry->if_contains("Account")) {
        if (!account->is_string()) {
            Invalid("the service '" + name + "' has an Account that is no text");
        }
        status.AccountName = std::string(account->as_string());
    }
    return status;
}

} // namespace

// An empty variable counts as unset and falls back to the fixed path.
fs::path ServiceTablePath() {
    if (auto path = GetEnvironmentVariable("VKZ_SERVICE_TABLE"); path && !path->empty()) {
        return PathFromUtf8(*path);
    }
    return "/etc/vkz/services.json";
}

std::map<std::string, ServiceStatus> ParseServiceTable(std::string_view text) {
    boost::system::error_code parseError;
    // The error_code form keeps a syntax error from throwing here, so it leaves through Invalid
    // like the other faults in the table.
    const boost::json::value root = boost::json::parse(text, parseError);
    if (parseError) {
        Invalid(parseError.message());
    }
    const auto* object = root.if_object();
    if (object == nullptr) {
        Invalid("not a JSON object");
    }
    std::map<std::string, ServiceStatus> services;
    for (const auto& member : *object) {
        std::string name(member.key());
        auto status = ToStatus(name, member.value());
        services.insert_or_assign(std::move(name), std::move(status));
    }
    return services;
}

std::optional<ServiceStatus> QueryService(std::string_view name) {
    const fs::path path = ServiceTablePath();
    std::string text;
    if (const std::error_code error = ReadWholeFile(path, text)) {
        if (error == std::errc::no_such_file_or_directory) {
            return std::nullopt;
        }
        throw std::system_error(error, "cannot read the service table");
    }
    // The map runs in byte order, so of two names differing only in case the one with the earlier
    // capital is found first: Web before web. The returned status is a copy, as the map ends with
    // this function.
    for (auto& [serviceName, status] : ParseServiceTable(text)) {
        if (Detail::EqualsAsciiIgnoreCase(serviceName, name)) {
            return status;
        }
    }
    return std::nullopt;
}

} // namespace Lumapak::Platform
