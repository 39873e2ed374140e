#pragma once
// Puts the duplicate-name guard in front of one record type's binding: every incoming value of the
// record is scanned for repeated member names, then read by the record's own binding, then handed
// to an optional check (the serializers' semantic validation). Writing runs the check first, so a
// refused value writes nothing. Nested records are read by their plain bindings inside: the outer
// scan has covered the whole value, so no part of it is scanned twice.

#include "Vestrel/Ilvane/Policy/Model/ExactJson.h"
#include "Vestrel/Ilvane/Policy/Model/PolicyJsonInput.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace Vestrel::Ilvane::Policy::Model {

// The mark every wrapper bears, whatever its record, so a converter list can tell wrappers apart.
class IDuplicatePropertyNameRejectingConverter {
public:
    virtual ~IDuplicatePropertyNameRejectingConverter() = default;
};

template <class T>
class DuplicatePropertyNameRejectingConverter final : public IDuplicatePropertyNameRejectingConverter {
public:
    // The record's binding: reads a value at a path, writes a value.
    using Reader = std::function<T(const ExactJsonValue&, std::string_view path)>;
    using Writer = std::function<ExactJsonValue(const T&)>;
    // May raise PolicyJsonError; its refusal stops the read or write.
    using Check = std::function<void(const T&)>;

    DuplicatePropertyNameRejectingConverter(Reader read, Writer write, Check check = {})
        : read_(std::move(read)), write_(std::move(write)), check_(std::move(check)) {}

    // JSON null never reaches a wrapper: the binding that holds the record decides what null means.
    T Read(const ExactJsonValue& value, std::string_view path = "$") const {
        PolicyJsonInput::RejectDuplicatePropertyNames(value, path);
        T result = read_(value, path);
        if (check_) {
            check_(result);
        }
        return result;
    }

    ExactJsonValue Write(const T& value) const {
        if (check_) {
            check_(value);
        }
        return write_(value);
    }

private:
    Reader read_;
    Writer write_;
    Check check_;
};

} // namespace Vestrel::Ilvane::Policy::Model
