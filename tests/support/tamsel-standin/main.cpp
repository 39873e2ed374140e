// The built-in core's executable as the tests run it; never shipped. A query-only program over the
// core library (Repository::Open, List, SearchLocated, FindSingleMatchForShow, Show): it answers
// with one JSON document on standard output and exit code 0, or the error's text on standard
// error and exit code 1 (2 for arguments it does not know).
//
//   --version                                              its version
//   list --output json                                     ListResponse of the installed packages
//   upgrade --include-unknown --output json                ListResponse of the upgrades
//   search --query <q> [--source <s>] [--count <n>] --output json      SearchResponse
//   source export --output json                            {"Sources": [{"Name", "Arg"}, ...]}
//   show (--id <id> | --name <name>) [--exact] [--source <s>] [--version <v>] --versions --output json
//                                                          VersionsResult
//   show ... (the same without --versions) --output json   the package's manifest, WinGet's names
//
// The sources are the core's own (TAMSEL_APPROOT); the installed software is the fake registry
// read from the fixture file VKZ_TAMSEL_STANDIN_REGISTRY (none: an empty registry). Each call's
// arguments are appended to VKZ_TAMSEL_STANDIN_CALLS, separated by U+001F, one call a line. With
// VKZ_TAMSEL_STANDIN_LOOPBACK_HTTP=1 the sources may be plain http on the loopback interface, where
// the tests serve them.

#include "Vestrel/Tamsel/Core/PreIndexedSource.h"
#include "Vestrel/Tamsel/Core/RecordsJson.h"
#include "Vestrel/Tamsel/Core/Repository.h"
#include "Vestrel/Tamsel/Core/SourceAddressRules.h"

#include "FakeRegistry.h"

#include "Lumapak/Core/Data/AppPaths.h"
#include "Lumapak/Core/Json/Binding.h"
#include "Lumapak/Platform/Environment.h"
#include "Lumapak/Platform/FileSystem.h"
#include "Lumapak/Platform/Registry.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace Core = Vestrel::Tamsel::Core;
namespace fs = std::filesystem;

namespace {

constexpr int FailureExitCode = 1;
constexpr int UsageExitCode = 2;

// Marks a call the program cannot understand, so that main ends it with UsageExitCode; other
// exceptions derived from std::exception end it with FailureExitCode.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The separator goes between items only: "list", "--output", "json" become one string with two
// separators, and an empty vector gives an empty string, so a call without arguments is logged as
// a blank line.
std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        joined += (i == 0 ? std::string() : std::string(1, separator)) + parts[i];
    }
    return joined;
}

// The options after the command words: "--name value" pairs and bare flags, the last two
// arguments "--output json".
struct Options {
    // Keyed by the option's name with its dashes, as in "--source". An option given twice keeps
    // the later value.
    std::map<std::string, std::string> Values;
    std::vector<std::string> Flags;

    bool Has(const std::string& flag) const { return std::find(Flags.begin(), Flags.end(), flag) != Flags.end(); }
    // An option that was not given yields a Text holding nothing, which is distinct from one given
    // as an empty string; ShowQuery and the search command test for this.
    Core::Text Value(const std::string& name) const {
        const auto found = Values.find(name);
        return found == Values.end() ? Core::Text() : Core::Text(found->second);
    }
};

// Walks the arguments from index `from` up to the closing "--output json", which is checked first
// and never stored. `valued` names the options that take the next argument as their value, `flags`
// those that stand alone; anything else is a UsageError. Each command passes its own lists, so an
// option that one command knows is refused by another.
Options ParseOptions(const std::vector<std::string>& arguments, std::size_t from,
                     const std::vector<std::string>& valued, const std::vector<std::string>& flags) {
    if (arguments.size() < from + 2 || arguments[arguments.size() - 2] != "--output" || arguments.back() != "json") {
        throw UsageError("the command must end with --output json");
    }
    Options options;
    for (std::size_t i = from; i + 2 < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (std::find(valued.begin(), valued.end(), argument) != valued.end()) {
            // The value must lie before the last two arguments. In "search --query x --output
            // json" (5 arguments, i = 1) 4 > 4 is false and "x" is taken; in "search --query
            // --output json" (4 arguments) 4 > 3 throws, so "--output" is not swallowed as the
            // query.
            if (i + 3 > arguments.size() - 1) {
                throw UsageError(argument + " needs a value");
            }
            // The increment steps over the value, so it is not examined as an option itself, even
            // when it begins with dashes.
            options.Values[argument] = arguments[++i];
        } else if (std::find(flags.begin(), flags.end(), argument) != flags.end()) {
            options.Flags.push_back(argument);
        } else {
            throw UsageError("unrecognised argument: " + argument);
        }
    }
    return options;
}

std::unique_ptr<Core::Repository> OpenRepository() {
    Core::RepositoryOptions options;
    // The fixtures' index files are written by the test just before; they never go stale meanwhile.
    options.PreIndexedSourceAutoUpdateInterval = std::nullopt;
    return Core::Repository::Open(options);
}

// Builds the query that both forms of show share. At least one of --id and --name must be present;
// with both, both are passed on to the core.
Core::PackageQuery ShowQuery(const Options& options) {
    Core::PackageQuery query;
    query.Id = options.Value("--id");
    query.Name = options.Value("--name");
    query.Exact = options.Has("--exact");
    query.Source = options.Value("--source");
    query.Version = options.Value("--version");
    if (!query.Id && !query.Name) {
        throw UsageError("show needs --id or --name");
    }
    return query;
}

// Finds a match's versions by the kind of its locator. A REST match carries its own list and needs
// no further reading; a pre-indexed one is looked up through its source's index by package row id.
// A locator of another kind gives an empty list.
std::vector<Core::VersionKey> VersionsOf(Core::Repository& repository, const Core::LocatedMatch& match) {
    std::vector<Core::VersionKey> versions;
    if (const auto* rest = dynamic_cast<const Core::RestLocator*>(match.Locator.get())) {
        return rest->Versions ? *rest->Versions : versions;
    }
    // SourceIndex is a position in the repository's own source list, so the match must come from
    // this same repository; at() throws if the index is out of range.
    const Core::SourceRecord source = repository.Store().Sources->at(match.SourceIndex);
    const auto opened = repository.OpenPreindexedConnection(match.SourceIndex);
    if (const auto* v2 = dynamic_cast<const Core::PreIndexedV2Locator*>(match.Locator.get())) {
        const auto data =
            Core::PreIndexedSource::LoadV2VersionData(repository.Http(), opened.Connection, source, v2->PackageRowId,
                                                      v2->PackageHash.value_or(""), repository.AppRoot());
        for (const auto& entry : data.Document.Entries) {
            // V2 entries are given an empty channel, while the V1 rows below bring their own.
            versions.push_back(Core::VersionKey{entry.Version, std::string()});
        }
    } else if (const auto* v1 = dynamic_cast<const Core::PreIndexedV1Locator*>(match.Locator.get())) {
        for (const auto& row : Core::PreIndexedSource::QueryV1Versions(opened.Connection, v1->PackageRowId)) {
            versions.push_back(Core::VersionKey{row.Version, row.Channel});
        }
    }
    return versions;
}

// Turns the core's document tree into JSON, recursing through mappings and lists. The branches are
// picked at compile time for each type the variant can hold; the last one takes whatever is left
// and iterates over it as a list.
boost::json::value ToJson(const Core::PlainValue& value) {
    return std::visit(
        [](const auto& held) -> boost::json::value {
            using V = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, bool> ||
                                 std::is_same_v<V, std::int64_t> || std::is_same_v<V, std::uint64_t> ||
                                 std::is_same_v<V, double>) {
                return boost::json::value(held);
            } else if constexpr (std::is_same_v<V, Core::PlainDateTime> ||
                                 std::is_same_v<V, Core::PlainDateTimeOffset>) {
                return boost::json::value(Lumapak::Core::Json::FormatUtcTime(held.Instant));
            } else if constexpr (std::is_same_v<V, Core::JsonNumberToken>) {
                // The token's text is parsed rather than copied, so that it comes out as a JSON
                // number and not as a quoted string.
                return boost::json::parse(held.Text);
            } else if constexpr (std::is_same_v<V, Core::PlainMapping>) {
                boost::json::object object;
                for (const auto& entry : held) {
                    // Assignment by key means that a key repeated within one mapping keeps its
                    // last value, unlike the merge in ManifestJson, where the first wins.
                    object[entry.Key] = ToJson(entry.Value);
                }
                return object;
            } else {
                boost::json::array array;
                for (const auto& item : held) {
                    array.push_back(ToJson(item));
                }
                return array;
            }
        },
        value.Value);
}

// One object for the manifest: a multi-file manifest's documents merged, the first naming a
// property keeping it.
std::string ManifestJson(const Core::ShowResult& shown) {
    // The exception is a plain runtime_error, so a manifest without a document ends in exit code
    // 1, not as a usage error.
    if (!shown.StructuredDocument) {
        throw std::runtime_error("the manifest has no document");
    }
    boost::json::value document = ToJson(*shown.StructuredDocument);
    if (document.is_array()) {
        // Only top-level properties are merged: {"A":1,"B":2} and {"B":3,"C":4} give
        // {"A":1,"B":2,"C":4}. Nested values are taken whole from the first document that has
        // them, and array items that are not objects are dropped.
        boost::json::object merged;
        for (const auto& part : document.get_array()) {
            if (part.is_object()) {
                for (const auto& member : part.get_object()) {
                    if (!merged.contains(member.key())) {
                        merged[member.key()] = member.value();
                    }
                }
            }
        }
        // Replaces the array only after the loop, which still reads its parts out of `document`.
        document = merged;
    }
    return boost::json::serialize(document);
}

// Carries out one command and returns its whole output as text; main does the printing. Errors
// leave as exceptions, so a command that fails halfway has written nothing to standard output.
std::string Run(const std::vector<std::string>& arguments) {
    // Handled ahead of ParseOptions, which would demand "--output json"; it opens no repository.
    if (arguments.size() == 1 && arguments[0] == "--version") {
        return "0.1.0-standin\n";
    }
    if (arguments.empty()) {
        throw UsageError("no command");
    }
    const std::string& command = arguments[0];
    if (command == "list" || command == "upgrade") {
        const bool upgrade = command == "upgrade";
        // Only upgrade accepts --include-unknown; for list the flag is an unrecognised argument.
        const auto options = ParseOptions(
            arguments, 1, {}, upgrade ? std::vector<std::string>{"--include-unknown"} : std::vector<std::string>{});
        Core::ListQuery query;
        query.UpgradeOnly = upgrade;
        query.IncludeUnknown = options.Has("--include-unknown");
        // The temporary repository lives until the end of this full expression, so it still exists
        // while the response is written.
        return Core::WriteListResponseJson(OpenRepository()->List(query));
    }
    if (command == "search") {
        const auto options = ParseOptions(arguments, 1, {"--query", "--source", "--count"}, {});
        Core::PackageQuery query;
        query.Query = options.Value("--query");
        query.Source = options.Value("--source");
        if (const auto count = options.Value("--count")) {
            // Text that is no number, or one too large for int, makes stoi throw a standard
            // exception other than UsageError, so the call ends with exit code 1 rather than 2.
            query.Count = std::stoi(*count);
        }
        const auto found = OpenRepository()->SearchLocated(query, Core::SearchSemantics::Search);
        Core::SearchResponse response;
        response.Matches = Core::MakeList<Core::SearchMatch>();
        for (const auto& match : found.Matches) {
            // Only the display half of a located match is answered; its locator and source index
            // stay inside the program.
            response.Matches->push_back(match.Display);
        }
        response.Warnings = Core::MakeList(found.Warnings);
        for (const auto& failure : found.Failures) {
            response.SourceWarnings->push_back(failure.Warning);
        }
        response.Truncated = found.Truncated;
        return Core::WriteSearchResponseJson(response);
    }
    if (command == "source" && arguments.size() > 1 && arguments[1] == "export") {
        // Called for its checks alone: with both lists empty, anything besides "--output json"
        // after "source export" is refused.
        ParseOptions(arguments, 2, {}, {});
        const auto repository = OpenRepository();
        boost::json::array sources;
        for (const auto& source : *repository->Store().Sources) {
            sources.push_back(
                boost::json::object{{"Name", source.Name.value_or("")}, {"Arg", source.Arg.value_or("")}});
        }
        return boost::json::serialize(boost::json::object{{"Sources", sources}});
    }
    if (command == "show") {
        const auto options =
            ParseOptions(arguments, 1, {"--id", "--name", "--source", "--version"}, {"--exact", "--versions"});
        // Comes before the repository is opened, so a show without --id or --name fails as a usage
        // error whatever state the sources are in.
        const auto query = ShowQuery(options);
        const auto repository = OpenRepository();
        if (!options.Has("--versions")) {
            return ManifestJson(repository->Show(query));
        }
        // The versions branch first narrows the query to a single match, then hands that match to
        // VersionsOf with the same repository, whose source list the match's index refers to.
        const auto single = repository->FindSingleMatchForShow(query, Core::SearchSemantics::Lookup);
        Core::VersionsResult result;
        result.Package = single.Match.Display;
        result.Versions = Core::MakeList(VersionsOf(*repository, single.Match));
        result.Warnings = Core::MakeList(single.Warnings);
        result.SourceWarnings = Core::MakeList(single.SourceWarnings);
        return Core::WriteVersionsResultJson(result);
    }
    throw UsageError("unrecognised command: " + command);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = Lumapak::Platform::ProgramArguments(argc, argv);
    // Logged before the arguments are examined, so calls that are then refused or fail are in the
    // log too.
    if (const char* calls = std::getenv("VKZ_TAMSEL_STANDIN_CALLS"); calls != nullptr && *calls != '\0') {
        Lumapak::Platform::AppendToFile(fs::path(calls), Join(arguments, '\x1f') + "\n");
    }
    Lumapak::Core::Data::AppPaths::UseScratchDirectoryForSessionLog();
    try {
        // Declared outside the inner blocks so that the override stays in force throughout Run;
        // being scoped, it ends when the try block is left.
        std::optional<Lumapak::Platform::ScopedRegistryOverride> registry;
        std::string text;
        if (const char* fixture = std::getenv("VKZ_TAMSEL_STANDIN_REGISTRY"); fixture != nullptr && *fixture != '\0') {
            if (const auto error = Lumapak::Platform::ReadWholeFile(fs::path(fixture), text)) {
                throw std::runtime_error("cannot read the registry fixture: " + error.message());
            }
        }
        // Installed even when no fixture is named: `text` is then empty, and the core meets an
        // empty fake registry.
        registry.emplace(VkzTest::FakeRegistry::FromText(text));
        // Starts from the rules in force and changes a single one, leaving the others as they are.
        // The variable must be exactly "1"; another value leaves the override empty.
        Core::SourceAddressRules rules = Core::SourceAddressRules::Current();
        std::optional<Core::ScopedSourceAddressRulesOverride> loopback;
        if (const char* allow = std::getenv("VKZ_TAMSEL_STANDIN_LOOPBACK_HTTP");
            allow != nullptr && std::string(allow) == "1") {
            rules.AllowLoopbackHttp = true;
            loopback.emplace(rules);
        }
        std::cout << Run(arguments);
        std::cout.flush();
        return 0;
    } catch (const UsageError& error) {
        // UsageError is itself a std::exception, so its handler has to stand before the general
        // one or exit code 2 would never be returned.
        std::cerr << "tamsel stand-in: " << error.what() << "\n";
        return UsageExitCode;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return FailureExitCode;
    }
}
