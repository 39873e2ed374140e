#pragma once
// What every fuzz target shares: the entry points libFuzzer calls, a reader that turns the input
// bytes into the values a target needs, a per-input folder inside the process's sandbox, and the
// check that stops the run when a property fails.
//
// Every target runs inside the sandbox of tests/support/Sandbox.h (made before main), so whatever
// the code under test writes lands in a temporary folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional; called once before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace VkzFuzz {

// Consumes the input from the front; once it is used up every value reads as zero or empty, so
// each input decodes to exactly one set of values.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data, size) {}

    bool Empty() const { return offset_ >= data_.size(); }
    std::uint8_t Byte();
    bool Bool() { return (Byte() & 1) != 0; }
    std::uint32_t U32();
    // A number from 0 to count - 1 (0 when count is 0).
    std::size_t Below(std::size_t count) { return count == 0 ? 0 : Byte() % count; }
    // A text of up to maxLength bytes: a length byte, then that many bytes (fewer at the end).
    std::string Text(std::size_t maxLength = 255);
    // Everything not yet consumed.
    std::string Rest();
    std::span<const std::uint8_t> RestBytes();

private:
    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

// An empty folder of its own for the current input, inside the sandbox; the previous input's
// folder is removed first, so no input sees what an earlier one left.
const std::filesystem::path& FreshFolder();

// Writes the bytes as the whole content of the file.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// Prints the failed property and aborts, which the fuzzer and the replay report as a crash.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

} // namespace VkzFuzz

#define VKZ_FUZZ_CHECK(condition, detail)                                                                              \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ::VkzFuzz::Fail(#condition, (detail));                                                                     \
        }                                                                                                              \
    } while (false)
