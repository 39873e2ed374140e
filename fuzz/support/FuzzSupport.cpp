/*
 * Decodes fuzz input through one offset that only moves forward, so the order of calls decides
 * which bytes each value gets. The file helpers throw when they cannot prepare the input, while a
 * failed property ends the process.
 */
#include "FuzzSupport.h"

#include "Sandbox.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace VkzFuzz {

std::uint8_t ByteReader::Byte() { return Empty() ? 0 : data_[offset_++]; }

// Big-endian: with only 01 02 left the result is 0x01020000, as missing bytes read as zero.
std::uint32_t ByteReader::U32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | Byte();
    }
    return value;
}

std::string ByteReader::Text(std::size_t maxLength) {
    // The cap discards nothing: length byte 200 with maxLength 10 takes 10 bytes and leaves the
    // rest for the next read.
    const std::size_t wanted = std::min<std::size_t>(Byte(), maxLength);
    const std::size_t length = std::min(wanted, data_.size() - std::min(offset_, data_.size()));
    std::string text(reinterpret_cast<const char*>(data_.data()) + offset_, length);
    offset_ += length;
    return text;
}

std::string ByteReader::Rest() {
    const auto rest = RestBytes();
    return std::string(reinterpret_cast<const char*>(rest.data()), rest.size());
}

std::span<const std::uint8_t> ByteReader::RestBytes() {
    const std::size_t start = std::min(offset_, data_.size());
    // Set before returning, so a second call gives an empty span; the span points into the
    // caller's input.
    offset_ = data_.size();
    return data_.subspan(start);
}

const fs::path& FreshFolder() {
    // The path is the same on every call, so a new call empties the folder handed out before.
    static const fs::path folder = VkzSandbox::Root() / "fuzz-input";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    return folder;
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write the fuzz input file " + path.string());
    }
}

void Fail(std::string_view what, std::string_view detail) {
    // The precision is needed because a string_view need not end in a null.
    std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    // Unlike an exception, an abort cannot be swallowed by a target's catch blocks.
    std::abort();
}

} // namespace VkzFuzz
