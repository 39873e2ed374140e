#pragma once
// A stream buffer that collects text and hands it on at each flush, retrying short writes; each
// system's half supplies the write to its own descriptor or handle.

#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>
#include <utility>

namespace Lumapak::Platform::Detail {

class PendingOutputBuffer : public std::streambuf {
public:
    // Writes a part of `size` bytes at `data`: answers how many it wrote (0 to be called again, as
    // after an interrupted call), or a negative count when writing failed.
    using Write = std::function<std::ptrdiff_t(const char* data, std::size_t size)>;

    explicit PendingOutputBuffer(Write write) : write_(std::move(write)) {}
    ~PendingOutputBuffer() override { (void)sync(); }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending_.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending_.append(text, static_cast<std::size_t>(count));
        return count;
    }
    // Keeps what a failed write left, so a later flush tries it again.
    int sync() override {
        std::size_t done = 0;
        while (done < pending_.size()) {
            const std::ptrdiff_t wrote = write_(pending_.data() + done, pending_.size() - done);
            if (wrote < 0) {
                pending_.erase(0, done);
                return -1;
            }
            done += static_cast<std::size_t>(wrote);
        }
        pending_.clear();
        return 0;
    }

private:
    Write write_;
    std::string pending_;
};

} // namespace Lumapak::Platform::Detail
