#pragma once
// A broker stream over fixed bytes that gives them in reads of at most `piece` bytes, for the
// targets that check a reader gives the same outcome however the bytes are cut. Writes go nowhere.

#include "Vestrel/Ilvane/Policy/Client/BrokerStream.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace VkzFuzz {

class PiecesStream : public Vestrel::Ilvane::Policy::Client::IBrokerStream {
public:
    PiecesStream(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
    std::size_t Read(std::span<std::byte> buffer, const Lumapak::Core::Runtime::CancellationToken&) override {
        const std::size_t count = std::min({buffer.size(), piece_, bytes_.size() - offset_});
        std::memcpy(buffer.data(), bytes_.data() + offset_, count);
        offset_ += count;
        return count;
    }
    void Write(std::span<const std::byte>, const Lumapak::Core::Runtime::CancellationToken&) override {}
    void Flush(const Lumapak::Core::Runtime::CancellationToken&) override {}

private:
    std::string bytes_;
    std::size_t piece_;
    std::size_t offset_ = 0;
};

} // namespace VkzFuzz
