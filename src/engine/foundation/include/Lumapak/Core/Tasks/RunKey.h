#pragma once
// The identity of one recycled run: which work (a function, or a member function of one object)
// and, for work that takes one, the whole argument. Two keys are the same run only when they are
// equal part by part; the hash only picks a bucket, so a hash collision can never make two
// different runs share a result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Lumapak::Core::Tasks {

// Bucket hash of a key part. Defaults to std::hash; a 64-bit integer hashes as its low half XOR
// its high half, a pair by combining both members. Specialise std::hash (or this) for other types.
template <class A, class = void> struct KeyHash {
    std::size_t operator()(const A& value) const { return std::hash<A>{}(value); }
};

namespace detail {
inline std::size_t CombineHashes(std::size_t seed, std::size_t value) noexcept {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
} // namespace detail

template <class A> struct KeyHash<A, std::enable_if_t<std::is_integral_v<A> && sizeof(A) == 8>> {
    std::size_t operator()(A value) const noexcept {
        const auto bits = static_cast<std::uint64_t>(value);
        return static_cast<std::size_t>(static_cast<std::uint32_t>(bits) ^ static_cast<std::uint32_t>(bits >> 32));
    }
};

template <class A, class B> struct KeyHash<std::pair<A, B>> {
    std::size_t operator()(const std::pair<A, B>& value) const {
        return detail::CombineHashes(KeyHash<A>{}(value.first), KeyHash<B>{}(value.second));
    }
};

namespace detail {

// A plain function, compared by address.
template <class F> struct FunctionPart {
    F function;
    bool operator==(const FunctionPart&) const = default;
};

// A member function of one object. When the object is shared (enable_shared_from_this), the key
// also holds a weak reference to its owner, so a later object at the same address is another run.
template <class Obj, class Member> struct MemberPart {
    const void* object;
    Member member;
    std::weak_ptr<const void> owner;
    bool operator==(const MemberPart& other) const {
        return object == other.object && member == other.member && !owner.owner_before(other.owner) &&
               !other.owner.owner_before(owner);
    }
};

template <class Part> struct PartHash {
    std::size_t operator()(const Part& part) const { return KeyHash<Part>{}(part); }
};

template <class F> struct PartHash<FunctionPart<F>> {
    std::size_t operator()(const FunctionPart<F>& part) const {
        return std::hash<std::uintptr_t>{}(reinterpret_cast<std::uintptr_t>(part.function));
    }
};

template <class Obj, class Member> struct PartHash<MemberPart<Obj, Member>> {
    std::size_t operator()(const MemberPart<Obj, Member>& part) const {
        return CombineHashes(std::hash<const void*>{}(part.object), typeid(Member).hash_code());
    }
};

class KeyData {
public:
    virtual ~KeyData() = default;
    virtual bool Equals(const KeyData& other) const = 0;
};

template <class... Parts> class KeyOf final : public KeyData {
public:
    explicit KeyOf(Parts... parts) : parts_(std::move(parts)...) {}
    bool Equals(const KeyData& other) const override {
        if (typeid(other) != typeid(KeyOf)) {
            return false;
        }
        return parts_ == static_cast<const KeyOf&>(other).parts_;
    }
    std::size_t Hash() const {
        return std::apply(
            [](const Parts&... parts) {
                std::size_t seed = 0;
                ((seed = CombineHashes(seed, PartHash<Parts>{}(parts))), ...);
                return seed;
            },
            parts_);
    }

private:
    std::tuple<Parts...> parts_;
};

} // namespace detail

class RunKey {
public:
    template <class F>
        requires std::is_function_v<F>
    static RunKey Of(F* function) {
        return Make(detail::FunctionPart<F*>{function});
    }

    template <class F, class Argument>
        requires std::is_function_v<F>
    static RunKey Of(F* function, Argument argument) {
        return Make(detail::FunctionPart<F*>{function}, std::move(argument));
    }

    template <class Obj, class Member>
        requires std::is_member_function_pointer_v<Member>
    static RunKey Of(const Obj* object, Member member) {
        return Make(MemberOf(object, member));
    }

    template <class Obj, class Member, class Argument>
        requires std::is_member_function_pointer_v<Member>
    static RunKey Of(const Obj* object, Member member, Argument argument) {
        return Make(MemberOf(object, member), std::move(argument));
    }

    bool operator==(const RunKey& other) const { return data_ == other.data_ || data_->Equals(*other.data_); }
    std::size_t Hash() const noexcept { return hash_; }

private:
    template <class Obj, class Member>
    static detail::MemberPart<Obj, Member> MemberOf(const Obj* object, Member member) {
        detail::MemberPart<Obj, Member> part{object, member, {}};
        if constexpr (requires { object->weak_from_this(); }) {
            part.owner = object->weak_from_this();
        }
        return part;
    }

    template <class... Parts> static RunKey Make(Parts... parts) {
        auto data = std::make_shared<const detail::KeyOf<Parts...>>(std::move(parts)...);
        const std::size_t hash = data->Hash();
        return RunKey(std::move(data), hash);
    }

    RunKey(std::shared_ptr<const detail::KeyData> data, std::size_t hash) : data_(std::move(data)), hash_(hash) {}

    std::shared_ptr<const detail::KeyData> data_;
    std::size_t hash_;
};

struct RunKeyHash {
    std::size_t operator()(const RunKey& key) const noexcept { return key.Hash(); }
};

} // namespace Lumapak::Core::Tasks
