#pragma once
// The JSON tables of the state file and the profile file, shared by their two readers and writers:
// PascalCase members in declared order, unknown members refused at every level. Pulls in
// Boost.JSON; only this component's .cpp files include it.

#include "Lumapak/Core/Json/Binding.h"

#include "VKZ/UpdateManager/Core/SoftwareProfile.h"
#include "VKZ/UpdateManager/Core/WorkspaceState.h"
#include <boost/describe/class.hpp>

#include <string>
#include <string_view>

namespace VKZ::UpdateManager::Core {

BOOST_DESCRIBE_STRUCT(EnvironmentSelection, (), (Kind, Path, ManifestPath))
BOOST_DESCRIBE_STRUCT(PackagePolicy, (), (Excluded, SkippedVersions, HoldMajorVersions, AutomaticUpdates))
BOOST_DESCRIBE_STRUCT(HistoryTarget, (), (Source, Context, RequestedVersion, Architecture))
BOOST_DESCRIBE_STRUCT(HistoryEntry, (),
                      (Id, Time, Identity, PackageId, ManagerId, Operation, InstalledVersion, TargetVersion, Status,
                       Log, Target))
BOOST_DESCRIBE_STRUCT(WorkspaceState, (),
                      (SchemaVersion, Environments, Policies, PreferredSources, History, CheckOnStartup,
                       CheckIntervalMinutes, CheckSelfUpdatesOnStartup, SelfUpdateChecksEnabled,
                       SelfUpdateCheckIntervalMinutes, LastSelfUpdateCheck, ScheduledUpdatesEnabled,
                       UpdateProgramsAfterIntervalCheck, UpdateTime, LastScheduledUpdateDate, LastCheck,
                       StartWithWindows, MinimizeToTray, ReduceMotion))
BOOST_DESCRIBE_STRUCT(ProfilePackage, (), (ManagerId, Source, PackageId, Version, Scope, Environment, Architecture))
BOOST_DESCRIBE_STRUCT(SoftwareProfile, (), (SchemaVersion, Name, Packages))

namespace StateJson {

// The engine's InstallationContext as the state file holds it; a missing member is empty text,
// null stays null.
struct ContextFields {
    std::optional<std::string> Scope = std::string();
    std::optional<std::string> Principal = std::string();
    std::optional<std::string> InterpreterPath = std::string();
    std::optional<std::string> ProjectPath = std::string();
    std::optional<std::string> ManifestPath = std::string();
    std::optional<std::string> Architecture = std::string();
};
BOOST_DESCRIBE_STRUCT(ContextFields, (), (Scope, Principal, InterpreterPath, ProjectPath, ManifestPath, Architecture))

// Parses with the formats' reader options: no comments, no trailing commas, nesting up to 64.
boost::json::value Parse(std::string_view text);
// Indented by two spaces with CR LF.
std::string Write(const boost::json::value& value);

// The state records: a null text or collection reads as empty, as the workspace expects them.
template <class T> struct StateRules {
    static constexpr bool RejectUnknownMembers = true;
    static constexpr bool NullReadsAsEmpty = true;
};
// The profile records: null is refused wherever a text or a list is expected.
template <class T> struct ProfileRules {
    static constexpr bool RejectUnknownMembers = true;
    static constexpr bool NullReadsAsEmpty = false;
};

} // namespace StateJson
} // namespace VKZ::UpdateManager::Core

namespace Lumapak::Core::Json {

template <>
struct JsonRecordRules<VKZ::UpdateManager::Core::EnvironmentSelection>
    : VKZ::UpdateManager::Core::StateJson::StateRules<void> {};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Core::PackagePolicy>
    : VKZ::UpdateManager::Core::StateJson::StateRules<void> {};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Core::HistoryTarget>
    : VKZ::UpdateManager::Core::StateJson::StateRules<void> {};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Core::HistoryEntry> : VKZ::UpdateManager::Core::StateJson::StateRules<void> {
};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Core::WorkspaceState>
    : VKZ::UpdateManager::Core::StateJson::StateRules<void> {};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Core::StateJson::ContextFields>
    : VKZ::UpdateManager::Core::StateJson::ProfileRules<void> {};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Core::ProfilePackage>
    : VKZ::UpdateManager::Core::StateJson::ProfileRules<void> {};
template <>
struct JsonRecordRules<VKZ::UpdateManager::Core::SoftwareProfile>
    : VKZ::UpdateManager::Core::StateJson::ProfileRules<void> {};

template <> struct JsonBinding<VKZ::UpdateManager::Core::InstallationContext> {
    using Context = VKZ::UpdateManager::Core::InstallationContext;
    using Fields = VKZ::UpdateManager::Core::StateJson::ContextFields;
    static boost::json::value Write(const Context& context) {
        return ToJson(Fields{context.Scope(), context.Principal(), context.InterpreterPath(), context.ProjectPath(),
                             context.ManifestPath(), context.Architecture()});
    }
    static Context Read(const boost::json::value& json, const JsonPath* path) {
        auto fields = JsonBinding<Fields>::Read(json, path);
        return Context(std::move(fields.Scope), std::move(fields.Principal), std::move(fields.InterpreterPath),
                       std::move(fields.ProjectPath), std::move(fields.ManifestPath), std::move(fields.Architecture));
    }
};

// In the order of the dictionary; a repeated name's later value wins at the first one's place. A
// null value leaves its entry out, as a null member leaves its value absent.
template <class V> struct JsonBinding<VKZ::UpdateManager::Core::OrderedDictionary<V>> {
    using Dictionary = VKZ::UpdateManager::Core::OrderedDictionary<V>;
    static boost::json::value Write(const Dictionary& dictionary) {
        boost::json::object object;
        object.reserve(dictionary.size());
        for (const auto& [key, value] : dictionary) {
            object.insert_or_assign(key, JsonBinding<V>::Write(value));
        }
        return boost::json::value(std::move(object));
    }
    static Dictionary Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_object()) {
            ThrowJsonMismatch(path, "an object");
        }
        Dictionary dictionary;
        for (const auto& member : json.get_object()) {
            if (member.value().is_null()) {
                continue;
            }
            const std::string_view name(member.key().data(), member.key().size());
            const JsonPath child = path->MemberOf(name);
            dictionary.Set(std::string(name), JsonBinding<V>::Read(member.value(), &child));
        }
        return dictionary;
    }
};

// Repeated texts are dropped, and so are nulls.
template <> struct JsonBinding<VKZ::UpdateManager::Core::OrderedTextSet> {
    using Set = VKZ::UpdateManager::Core::OrderedTextSet;
    static boost::json::value Write(const Set& texts) {
        boost::json::array array;
        array.reserve(texts.size());
        for (const auto& text : texts) {
            array.emplace_back(text);
        }
        return boost::json::value(std::move(array));
    }
    static Set Read(const boost::json::value& json, const JsonPath* path) {
        if (!json.is_array()) {
            ThrowJsonMismatch(path, "an array");
        }
        const auto& array = json.get_array();
        Set texts;
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (array[i].is_null()) {
                continue;
            }
            const JsonPath element = path->ElementOf(i);
            texts.Add(JsonBinding<std::string>::Read(array[i], &element));
        }
        return texts;
    }
};

// The state's lists of records: a null element is left out.
template <class T> using StateRecordList = JsonListBinding<T, JsonNullElements::Skip>;
template <>
struct JsonBinding<std::vector<VKZ::UpdateManager::Core::EnvironmentSelection>>
    : StateRecordList<VKZ::UpdateManager::Core::EnvironmentSelection> {};
template <>
struct JsonBinding<std::vector<VKZ::UpdateManager::Core::HistoryEntry>>
    : StateRecordList<VKZ::UpdateManager::Core::HistoryEntry> {};

} // namespace Lumapak::Core::Json
