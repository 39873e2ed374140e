#pragma once
// Activation of component-object classes by class ID, in the shape of the Windows call that has an
// out-of-process server create an object (CoCreateInstance with a local-server class context), and
// the result codes (HRESULT values) such calls answer. Linux has no such servers: the system factory
// answers "class not registered" for every class and names no server. Tests install a factory of
// their own with ScopedComActivationFactoryOverride.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace Lumapak::Platform {

// A class or interface identifier: its sixteen bytes in the order its text form shows them.
using ComGuid = std::array<std::uint8_t, 16>;

// Result codes the activation and the API's calls answer (negative values are failures).
namespace ComResult {
inline constexpr std::int32_t Code(std::uint32_t value) { return static_cast<std::int32_t>(value); }

inline constexpr std::int32_t Ok = 0;
inline constexpr std::int32_t False = 1; // S_FALSE, a success
inline constexpr std::int32_t NoInterface = Code(0x80004002); // E_NOINTERFACE
inline constexpr std::int32_t Unspecified = Code(0x80004005); // E_FAIL
inline constexpr std::int32_t TypeNotFoundInMetadata = Code(0x8000000F); // RO_E_METADATA_NAME_NOT_FOUND
inline constexpr std::int32_t ClassNotRegistered = Code(0x80040154); // REGDB_E_CLASSNOTREG
inline constexpr std::int32_t FileNotFound = Code(0x80070002); // ERROR_FILE_NOT_FOUND
inline constexpr std::int32_t AccessDenied = Code(0x80070005); // E_ACCESSDENIED
inline constexpr std::int32_t OutOfMemory = Code(0x8007000E); // E_OUTOFMEMORY
inline constexpr std::int32_t ElementNotFound = Code(0x80070490); // ERROR_NOT_FOUND
inline constexpr std::int32_t RpcServerUnavailable = Code(0x800706BA); // RPC_S_SERVER_UNAVAILABLE
inline constexpr std::int32_t ServerExecutionFailed = Code(0x80080005); // CO_E_SERVER_EXEC_FAILURE
} // namespace ComResult

// Class contexts of an activation.
inline constexpr std::uint32_t ClassContextLocalServer = 0x4;
// Lets the activation use a class registration of lower trust than the caller's (one that a
// process of lower integrity, such as the same user's unelevated one, could have written).
inline constexpr std::uint32_t ClassContextAllowLowerTrustRegistration = 0x4000000;

// An object a server created. Which of the API's interfaces it offers is learnt by casting it.
class IComObject {
public:
    virtual ~IComObject() = default;
};

struct ComActivationResult {
    std::int32_t HResult = ComResult::ClassNotRegistered;
    // Set when HResult is not negative.
    std::shared_ptr<IComObject> Object;
};

class IComActivationFactory {
public:
    virtual ~IComActivationFactory() = default;
    // One activation of `clsid` as `iid`, with no outer object. Never raises: a failure is a negative
    // HResult and no object; a non-negative HResult (a success code such as S_FALSE too) comes with
    // the object.
    virtual ComActivationResult CreateInstance(const ComGuid& clsid, std::uint32_t classContext,
                                               const ComGuid& iid) = 0;
    // The program file of the local server that an activation of `clsid` with `classContext` would
    // start, as the class registrations that context admits name it; none when none names one.
    virtual std::optional<std::filesystem::path> LocalServerImage(const ComGuid& clsid, std::uint32_t classContext) = 0;
};

// The system's factory. Linux: every activation answers ClassNotRegistered, and no class has a server.
std::shared_ptr<IComActivationFactory> SystemComActivationFactory();
// The factory in effect: the innermost override, else the system's.
std::shared_ptr<IComActivationFactory> CurrentComActivationFactory();

// Makes CurrentComActivationFactory answer `factory` for the object's lifetime (tests). Overrides
// nest; each must end innermost first.
class ScopedComActivationFactoryOverride {
public:
    explicit ScopedComActivationFactoryOverride(std::shared_ptr<IComActivationFactory> factory);
    ~ScopedComActivationFactoryOverride();
    ScopedComActivationFactoryOverride(const ScopedComActivationFactoryOverride&) = delete;
    ScopedComActivationFactoryOverride& operator=(const ScopedComActivationFactoryOverride&) = delete;

private:
    std::shared_ptr<IComActivationFactory> previous_;
};

// The operating system's message text for a result code, without its line end; none when the
// system has none. Linux has no message tables: it answers the texts Windows gives for the codes
// above that activations meet (access denied, no interface, unspecified, out of memory, the server
// failures), none for the rest.
std::optional<std::string> SystemResultCodeMessage(std::int32_t code);

// Platform calls into the API's objects raise std::system_error with this category and the result
// code as its value.
const std::error_category& ComResultCategory();
[[noreturn]] void ThrowComResult(std::int32_t code, const std::string& what);

} // namespace Lumapak::Platform
