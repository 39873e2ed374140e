#include "Lumapak/Platform/StandardOutputRedirect.h"

#include "UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace Lumapak::Platform {

namespace {

// Collects text and writes it to a descriptor at each flush, retrying short writes.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) {}
    ~DescriptorBuffer() override { (void)sync(); }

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
    int sync() override {
        std::size_t done = 0;
        while (done < pending_.size()) {
            const auto wrote = ::write(fd_, pending_.data() + done, pending_.size() - done);
            if (wrote < 0) {
                if (errno == EINTR) {
                    continue;
                }
                pending_.erase(0, done);
                return -1;
            }
            done += static_cast<std::size_t>(wrote);
        }
        pending_.clear();
        return 0;
    }

private:
    int fd_;
    std::string pending_;
};

} // namespace

struct StandardOutputRedirect::State {
    detail::UniqueFd saved;
    std::streambuf* previousCout = nullptr;
    std::unique_ptr<DescriptorBuffer> buffer;
    std::unique_ptr<std::ostream> stream;
};

StandardOutputRedirect::StandardOutputRedirect() : state_(new State) {
    std::cout.flush();
    std::fflush(stdout);
    state_->saved.Reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!state_->saved) {
        throw std::system_error(errno, std::generic_category(), "dup of standard output");
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        throw std::system_error(errno, std::generic_category(), "dup2 of standard error");
    }
    state_->buffer = std::make_unique<DescriptorBuffer>(state_->saved.Get());
    state_->stream = std::make_unique<std::ostream>(state_->buffer.get());
    state_->previousCout = std::cout.rdbuf(std::cerr.rdbuf());
}

StandardOutputRedirect::~StandardOutputRedirect() {
    state_->stream->flush();
    std::cout.flush();
    std::fflush(stdout);
    std::cout.rdbuf(state_->previousCout);
    (void)::dup2(state_->saved.Get(), STDOUT_FILENO);
}

std::ostream& StandardOutputRedirect::SavedOutput() noexcept { return *state_->stream; }

} // namespace Lumapak::Platform
