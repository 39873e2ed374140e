/*
 * Turns the command line's replies, outputs and argument lists into JSON text and back. Writing
 * walks a value recursively by its static type into a boost::json value, and StateJson::Write
 * makes the text of it. Reading starts with StateJson::Parse and carries a JsonPath down, so that
 * a mismatch can be reported with its place. The describe tables decide which members take part.
 * The public readers go through ReadDocument, which answers the JSON null with nullopt and wraps
 * InvalidDataError in CliJsonError.
 */
#include "VKZ/UpdateManager/Core/CliJsonContext.h"

#include "Lumapak/Core/Json/Binding.h"
#include "src/StateJson.h"

#include <boost/describe/class.hpp>

#include <exception>
#include <type_traits>
#include <utility>

namespace VKZ::UpdateManager::Core {

// Only members listed here are written or read, and the writer inserts them in this order. The
// names also become the JSON keys after CamelCase, so renaming a field changes the format for the
// other side.
BOOST_DESCRIBE_STRUCT(CliPackage, (),
                      (Identity, Manager, Id, Source, Environment, Context, Scope, Architecture, InstalledVersion,
                       OfferedVersion, Allowed))
BOOST_DESCRIBE_STRUCT(CliManager, (), (Id, Environment, Status, Executable, Version, Found, Ready, Error))
BOOST_DESCRIBE_STRUCT(CliOutput, (), (SchemaVersion, Command, Status, Packages, Managers, Operations, Error))
BOOST_DESCRIBE_STRUCT(CliReply, (), (ExitCode, Output))

namespace {

namespace Json = Lumapak::Core::Json;
using Json::JsonPath;

// The records' own tables (and those of the history records the state file shares) give the
// members and their order; this format only names them in camelCase and reads leniently, so it
// walks the tables itself rather than through JsonRecordRules, which the state file's strict
// reading of the same history records owns.
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

// A class without a describe table, such as std::string, is no record; Write leaves it to
// JsonBinding.
template <class T> constexpr bool IsRecord = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;
template <class T>
using MembersOf = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

// The declared name with its first letter in lower case.
std::string CamelCase(std::string_view declared) {
    // ExitCode becomes exitCode and Id becomes id. Only an ASCII capital in first place changes;
    // the locale plays no part.
    std::string name(declared);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') {
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
    }
    return name;
}

// One name per member, made once: the lambda that asks is instantiated once per member.
template <class Member> const std::string& NameOf(Member member) {
    // Each member descriptor is a type of its own, so this static is a separate string per member,
    // and the returned reference stays valid after the call.
    static const std::string name = CamelCase(member.name);
    return name;
}

template <class T> boost::json::value Write(const T& value);
template <class T> T Read(const boost::json::value& json, const JsonPath* path);

// Positional: the order has to follow ContextFields. Read passes the same six fields back to the
// InstallationContext constructor by position too.
StateJson::ContextFields FieldsOf(const InstallationContext& context) {
    return {context.Scope(),       context.Principal(),    context.InterpreterPath(),
            context.ProjectPath(), context.ManifestPath(), context.Architecture()};
}

template <class T> boost::json::value Write(const T& value) {
    if constexpr (IsOptional<T>::value) {
        // An empty optional is written as null rather than left out, so its key is present in the
        // object either way.
        return value ? Write(*value) : boost::json::value(nullptr);
    } else if constexpr (IsVector<T>::value) {
        boost::json::array array;
        array.reserve(value.size());
        for (const auto& item : value) {
            array.push_back(Write(item));
        }
        return boost::json::value(std::move(array));
    } else if constexpr (std::is_same_v<T, InstallationContext>) {
        return Write(FieldsOf(value));
    } else if constexpr (IsRecord<T>) {
        boost::json::object object;
        object.reserve(boost::mp11::mp_size<MembersOf<T>>::value);
        boost::mp11::mp_for_each<MembersOf<T>>(
            [&](auto member) { object.insert_or_assign(NameOf(member), Write(value.*member.pointer)); });
        return boost::json::value(std::move(object));
    } else {
        return Json::JsonBinding<T>::Write(value);
    }
}

// `path` must not be null, because the array and record branches call through it. The optional
// test comes first, so a null for an optional string stays nullopt, while a null for a plain
// string becomes an empty text.
template <class T> T Read(const boost::json::value& json, const JsonPath* path) {
    if constexpr (IsOptional<T>::value) {
        if (json.is_null()) {
            return std::nullopt;
        }
        return Read<typename T::value_type>(json, path);
    } else if constexpr (IsVector<T>::value) {
        T values;
        // A null list reads as an empty one; any other value that is not an array is refused.
        if (json.is_null()) {
            return values;
        }
        if (!json.is_array()) {
            Json::ThrowJsonMismatch(path, "an array");
        }
        const auto& array = json.get_array();
        values.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            const JsonPath element = path->ElementOf(i);
            values.push_back(Read<typename T::value_type>(array[i], &element));
        }
        return values;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return json.is_null() ? std::string() : Json::JsonBinding<std::string>::Read(json, path);
    } else if constexpr (std::is_same_v<T, InstallationContext>) {
        auto fields = Read<StateJson::ContextFields>(json, path);
        return InstallationContext(std::move(fields.Scope), std::move(fields.Principal),
                                   std::move(fields.InterpreterPath), std::move(fields.ProjectPath),
                                   std::move(fields.ManifestPath), std::move(fields.Architecture));
    } else if constexpr (IsRecord<T>) {
        // Unlike a list or a string, a record does not accept null: it is a mismatch unless the
        // field is optional.
        if (!json.is_object()) {
            Json::ThrowJsonMismatch(path, "an object");
        }
        const auto& object = json.get_object();
        T record{};
        boost::mp11::mp_for_each<MembersOf<T>>([&](auto member) {
            using Field = std::remove_cvref_t<decltype(record.*member.pointer)>;
            const std::string& name = NameOf(member);
            // A missing key leaves the field at its default from `record{}`, and a key that
            // matches no member is ignored. The search is case-sensitive, so "ExitCode" would not
            // fill the member written as "exitCode".
            if (const auto found = object.find(name); found != object.end()) {
                const JsonPath child = path->MemberOf(name);
                record.*member.pointer = Read<Field>(found->value(), &child);
            }
        });
        return record;
    } else {
        return Json::JsonBinding<T>::Read(json, path);
    }
}

// Parses the text and hands the document to `bind`; none for the JSON null. Every failure of the
// reader becomes a CliJsonError.
template <class Bind>
auto ReadDocument(std::string_view text, Bind bind)
    -> std::optional<std::invoke_result_t<Bind, const boost::json::value&>> {
    try {
        const auto document = StateJson::Parse(text);
        if (document.is_null()) {
            return std::nullopt;
        }
        // `document` dies with this function, so `bind` has to return a value that refers to
        // nothing inside it.
        return bind(document);
    } catch (const Lumapak::Core::InvalidDataError& error) {
        // The reader's error stays attached as the nested exception. Exceptions of other types
        // pass through unchanged.
        std::throw_with_nested(CliJsonError(error.what()));
    }
}

} // namespace

std::string CliJsonContext::WriteStringArray(std::span<const std::string> arguments) {
    boost::json::array array;
    array.reserve(arguments.size());
    for (const auto& argument : arguments) {
        array.emplace_back(argument);
    }
    return StateJson::Write(boost::json::value(std::move(array)));
}

std::optional<std::vector<std::optional<std::string>>> CliJsonContext::ReadStringArray(std::string_view json) {
    return ReadDocument(json, [](const boost::json::value& document) {
        const JsonPath root;
        if (!document.is_array()) {
            Json::ThrowJsonMismatch(&root, "an array of texts");
        }
        std::vector<std::optional<std::string>> arguments;
        arguments.reserve(document.get_array().size());
        for (std::size_t i = 0; i < document.get_array().size(); ++i) {
            const JsonPath element = root.ElementOf(i);
            // A null element is kept as nullopt instead of being dropped or read as empty text, so
            // positions hold and the caller can refuse it: ["a", null] gives two elements, the
            // second without a value.
            arguments.push_back(Read<std::optional<std::string>>(document.get_array()[i], &element));
        }
        return arguments;
    });
}

std::string CliJsonContext::WriteReply(const CliReply& reply) { return StateJson::Write(Write(reply)); }

std::optional<CliReply> CliJsonContext::ReadReply(std::string_view json) {
    return ReadDocument(json, [](const boost::json::value& document) {
        const JsonPath root;
        // The output has no default: a reply without one is no reply.
        if (const auto* object = document.if_object(); object && !object->contains("output")) {
            // An "output" key set to null passes this test and is refused by Read, which wants an
            // object there. A document that is no object skips the test and fails in Read at the
            // root.
            const JsonPath output = root.MemberOf("output");
            Json::ThrowJsonMismatch(&output, "an object");
        }
        return Read<CliReply>(document, &root);
    });
}

std::string CliJsonContext::WriteOutput(const CliOutput& output) { return StateJson::Write(Write(output)); }

std::optional<CliOutput> CliJsonContext::ReadOutput(std::string_view json) {
    return ReadDocument(json, [](const boost::json::value& document) {
        const JsonPath root;
        return Read<CliOutput>(document, &root);
    });
}

} // namespace VKZ::UpdateManager::Core
