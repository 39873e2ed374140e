/*
 * Checks how errors are named, how time-outs are recognised and how file failures become typed
 * errors. The time-out tables hold ready-made exception pointers, which lets errors of unrelated
 * types share one column. Err makes a single error and Nested wraps one inside another, so that
 * IsTimeout has a chain to follow.
 */
#include "Lumapak/Core/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace Core = Lumapak::Core;

// E is deduced from the argument, so the pointer holds an object of exactly that type and nothing
// is sliced off.
template <class E> std::exception_ptr Err(E error) { return std::make_exception_ptr(std::move(error)); }

// A template in an unnamed namespace, so that its type name has both parts that are hard to
// demangle.
template <class T> struct Wrapper : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The project's own errors are named without their namespace, while other types give their full
// demangled name. The vector case therefore spells out the default allocator and the blank between
// the closing brackets.
TEST(ErrorTypeName, OwnErrorsByTheirNameOthersByTheirDemangledType) {
    EXPECT_EQ(Core::ErrorTypeName(Core::InvalidDataError("x")), "InvalidDataError");
    EXPECT_EQ(Core::ErrorTypeName(Core::FileNotFoundError("x", "/p")), "FileNotFoundError");
    EXPECT_EQ(Core::ErrorTypeName(std::runtime_error("x")), "std::runtime_error");
    EXPECT_EQ(Core::ErrorTypeName(Wrapper<std::vector<int>>("x")),
              "(anonymous namespace)::Wrapper<std::vector<int, std::allocator<int> > >");
    EXPECT_EQ(Core::DescribeException(std::logic_error("bad")), "std::logic_error: bad");
}

// Result codes as a Windows error category would carry them.
class ResultCodeCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "result"; }
    std::string message(int) const override { return "result code"; }
};
// Error categories are compared by address and an error_code only points to its category, so there
// is one object and it lives as long as the program.
const ResultCodeCategory kResultCodes;

// Returns an InvalidOperationError that carries the inner error.
std::exception_ptr Nested(std::exception_ptr inner, const std::string& outer) {
    try {
        // throw_with_nested picks up the exception being handled at that moment, so the inner one
        // has to be rethrown and caught before the outer one is thrown.
        std::rethrow_exception(inner);
    } catch (...) {
        try {
            std::throw_with_nested(Core::InvalidOperationError(outer));
        } catch (...) {
            return std::current_exception();
        }
    }
}

TEST(IsTimeout, TimeOutsAreRecognisedAlongTheErrorChain) {
    // Codes with the top bit set become negative ints. Their category is not the system one, so
    // IsTimeout has to recognise them by the code's own layout.
    const auto hresult = [](std::uint32_t code) {
        return Err(std::system_error(static_cast<int>(code), kResultCodes, "com"));
    };
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool timeout;
    };
    // The outer InvalidOperationError is no time-out itself, so the nested rows pass only if the
    // chain is followed, through two levels in "deeply nested". A thrown int and a null pointer
    // must both give false. The code 258 is 0x102: 0x80070102 carries it in facility 7 and counts,
    // 0x80080102 carries it in facility 8 and does not.
    const Case cases[] = {
        {"our time-out error", Err(Core::TimeoutError("The package manager exceeded its 60 second time budget")), true},
        {"errno ETIMEDOUT", Err(Core::SystemError("connect", ETIMEDOUT)), true},
        {"system_error ETIMEDOUT", Err(std::system_error(ETIMEDOUT, std::system_category())), true},
        {"socket time-out 10060", Err(std::system_error(10060, std::system_category())), true},
        {"wait time-out 258", Err(Core::SystemError("wait", 258)), true},
        {"result code 258 wrapped", hresult(0x80070102), true},
        {"RPC_E_TIMEOUT", hresult(0x8001011F), true},
        {"nested socket time-out", Nested(Err(std::system_error(10060, std::system_category())), "listing"), true},
        {"deeply nested", Nested(Nested(Err(Core::TimeoutError("t")), "a"), "b"), true},
        {"plain error", Err(std::runtime_error("no")), false},
        {"canceled", Err(Core::OperationCanceledError("stop")), false},
        {"other errno", Err(Core::SystemError("open", ENOENT)), false},
        {"other result code", hresult(0x80070103), false},
        {"258 in another facility", hresult(0x80080102), false},
        {"nested non-time-out", Nested(Err(Core::IoError("eof")), "listing"), false},
        {"not an exception", std::make_exception_ptr(42), false},
        {"no error", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Core::IsTimeout(c.error), c.timeout);
    }
}

TEST(IsTimeout, TimeoutResultCodes) {
    struct Case {
        std::uint32_t code;
        bool timeout;
    };
    // The whole code decides, not its low half: 0x00000102 has the same low 16 bits as 0x80070102
    // but is no time-out.
    const Case cases[] = {
        {0x8001011F, true},  {0x80070102, true},  {0x800705B4, true},  {0x80072EE2, true}, {0x80070103, false},
        {0x8001011E, false}, {0x00000102, false}, {0x80080102, false}, {0, false},         {0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The function takes a signed code, as result codes are passed on Windows, so 0x80070102
        // arrives as -2147024638.
        EXPECT_EQ(Core::IsTimeoutResultCode(static_cast<std::int32_t>(c.code)), c.timeout);
    }
}

// A denied access right is told apart from every other file failure, which keeps its cause and path.
TEST(ThrowFileFailure, DeniedAccessIsAnAccessErrorOtherCausesAFileError) {
    // Access errors have a fixed text with the path and leave out the caller's "Could not open". A
    // FileError puts the system's cause in brackets after the caller's text and the path at the
    // end. A read-only file system is not a denied right and stays a FileError.
    const struct {
        std::errc cause;
        const char* type;
        std::string message;
    } cases[] = {
        {std::errc::permission_denied, "AccessError", "Access to the path '/w/f' is denied."},
        {std::errc::operation_not_permitted, "AccessError", "Access to the path '/w/f' is denied."},
        {std::errc::no_such_file_or_directory, "FileError", "Could not open (No such file or directory): /w/f"},
        {std::errc::read_only_file_system, "FileError", "Could not open (Read-only file system): /w/f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            Core::ThrowFileFailure("/w/f", std::make_error_code(c.cause), "Could not open");
            // Reached only if the call returns. Without it a call that threw nothing would pass
            // the row.
            ADD_FAILURE() << "nothing raised";
        } catch (const Core::Error& error) {
            EXPECT_STREQ(error.TypeName(), c.type);
            EXPECT_EQ(error.what(), c.message);
            // The path is checked only where the raised error is a FileError, which the reference
            // to the base class still reveals.
            if (const auto* file = dynamic_cast<const Core::FileError*>(&error)) {
                EXPECT_EQ(file->Path(), "/w/f");
            }
        }
    }
}

} // namespace
