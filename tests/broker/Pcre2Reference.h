#pragma once
// A fixed pattern's text run by PCRE2 itself: the reference the engine's regex facility must agree
// with wherever the broker formats give a pattern.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>
#include <string_view>
#include <vector>

namespace BrokerTest {

class Pcre2Reference {
public:
    explicit Pcre2Reference(std::string_view pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ =
            pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
        if (code_ != nullptr) {
            data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
        }
    }
    ~Pcre2Reference() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    Pcre2Reference(const Pcre2Reference&) = delete;
    Pcre2Reference& operator=(const Pcre2Reference&) = delete;

    bool Compiled() const { return code_ != nullptr; }
    bool Matches(std::string_view text) const {
        return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data_, nullptr) >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

// Every text one edit away from the seeds (a character replaced or inserted from `alphabet`).
template <class F> std::size_t ForEachVariant(const std::vector<std::string>& seeds, std::string_view alphabet, F&& f) {
    std::size_t count = 0;
    for (const auto& seed : seeds) {
        for (std::size_t at = 0; at <= seed.size(); ++at) {
            for (const char c : alphabet) {
                std::string inserted = seed;
                inserted.insert(at, 1, c);
                f(inserted);
                ++count;
                if (at < seed.size()) {
                    std::string replaced = seed;
                    replaced[at] = c;
                    f(replaced);
                    ++count;
                }
            }
        }
    }
    return count;
}

} // namespace BrokerTest
