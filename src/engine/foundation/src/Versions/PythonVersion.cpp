/*
 * Parses a Python version text into numbers and labels, then orders and hashes the result.
 * TryParse normalises the text, matches it against the shared pattern and derives a pre-release
 * rank; CompareTo walks the parts from epoch down to local label and lets the first difference
 * decide. GetHashCode rests on the same normal form, so the dropping of trailing zeros and the
 * rank set in parsing must stay in step with both.
 */
#include "Lumapak/Core/Versions/PythonVersion.h"

#include "Pep440Patterns.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>

namespace Lumapak::Core::Versions {

namespace {

// Filled by position in Groups(), so the order of these fields must match the order of the lookups
// there.
struct VersionGroups {
    int epoch, release, preLabel, preNumber, postNumber1, postLabel, postNumber2, dev, devNumber, local;
};

const VersionGroups& Groups() {
    // Looked up by name once, on the first call, and kept for later parses.
    static const VersionGroups groups = [] {
        const auto& p = Detail::Pep440Pattern();
        return VersionGroups{p.GroupNumber("epoch"),   p.GroupNumber("release"), p.GroupNumber("pre_l"),
                             p.GroupNumber("pre_n"),   p.GroupNumber("post_n1"), p.GroupNumber("post_l"),
                             p.GroupNumber("post_n2"), p.GroupNumber("dev"),     p.GroupNumber("dev_n"),
                             p.GroupNumber("local")};
    }();
    return groups;
}

// Epoch, pre-, post- and dev-numbers too large for 32 bits read as 0 rather than failing the parse.
std::int32_t NumberOrZero(const std::optional<std::string_view>& digits) {
    if (!digits) {
        return 0;
    }
    return Text::ParseInt32Digits(*digits).value_or(0);
}

bool IsAscii(unsigned char c) { return c < 0x80; }
bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Version texts are nearly always ASCII; these short cuts give what the general text helpers give.
std::string_view TrimWhiteSpace(std::string_view text) {
    if (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        const auto last = static_cast<unsigned char>(text.back());
        // A non-ASCII end may be white space of another kind, so only two plain ASCII ends let the
        // text through untouched.
        if (IsAscii(first) && IsAscii(last) && !IsAsciiSpace(first) && !IsAsciiSpace(last)) {
            return text;
        }
    }
    return Text::Trim(text);
}

std::string LowerInvariant(std::string_view text) {
    if (Text::IsAscii(text)) {
        return Text::ToLowerAscii(text);
    }
    return Text::ToLowerInvariant(text);
}

int Sign(std::int64_t difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

int CompareLocal(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto na = Text::ParseInt32Digits(a[i]);
        const auto nb = Text::ParseInt32Digits(b[i]);
        if (na && nb) {
            if (*na != *nb) {
                // Widened to 64 bits, the difference of two 32-bit numbers cannot overflow.
                return Sign(std::int64_t{*na} - *nb);
            }
        } else if (na) {
            return 1; // a number sorts after letters
        } else if (nb) {
            return -1;
        } else if (const int c = Text::CompareOrdinal(a[i], b[i]); c != 0) {
            return c;
        }
    }
    // With equal leading pieces the longer label wins: 1.0+a.1 sorts after 1.0+a. Missing pieces
    // do not read as 0 the way missing release numbers do.
    return Sign(static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(b.size()));
}

void HashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Shifts the number up and sets the lowest bit, so a present 0 gives 1 and stays apart from an
// absent value, which gives 0; 3 gives 7.
std::size_t HashOptional(const std::optional<std::int32_t>& value) {
    return value ? (static_cast<std::size_t>(static_cast<std::uint32_t>(*value)) << 1) | 1U : 0U;
}

} // namespace

bool PythonVersion::TryParse(std::string_view text, PythonVersion& result) {
    // `text` may be `result`'s own text (its Original()): `result` changes only once it has been read.
    const auto fail = [&result] {
        result = PythonVersion();
        return false;
    };
    const std::string_view trimmed = TrimWhiteSpace(text);
    if (trimmed.empty()) {
        return fail();
    }
    // Labels are compared in lower case below, and local labels that differ only in case come out
    // equal.
    const std::string lowered = LowerInvariant(trimmed);
    const Text::RegexMatch match = Detail::Pep440Pattern().Match(lowered);
    if (!match) {
        return fail();
    }
    const VersionGroups& g = Groups();

    PythonVersion v;
    v.epoch_ = NumberOrZero(match.Group(g.epoch));

    // A release component that does not fit fails the parse: reading it as 0 would reorder it.
    auto release = Detail::DottedNumbers(match.Group(g.release).value_or(std::string_view()));
    if (!release) {
        return fail();
    }
    v.release_ = std::move(*release);
    // 1.4.0 and 1.4 both become {1, 4}, and 0.0 becomes empty. GetHashCode counts the numbers, so
    // equal versions would hash apart without this.
    while (!v.release_.empty() && v.release_.back() == 0) {
        v.release_.pop_back();
    }

    const bool hasPre = match.Group(g.preLabel).has_value();
    if (hasPre) {
        const std::string_view label = *match.Group(g.preLabel);
        // Labels map to their sort order: alpha 0, beta 1, whatever else the pattern admits 2.
        v.preLabel_ = (label == "a" || label == "alpha") ? 0 : ((label == "b" || label == "beta") ? 1 : 2);
        v.preNumber_ = NumberOrZero(match.Group(g.preNumber));
    }

    // A post-release comes either as a number in a group of its own or as a label whose number may
    // be missing and then reads as 0.
    if (const auto implicitPost = match.Group(g.postNumber1)) {
        v.post_ = NumberOrZero(implicitPost);
    } else if (match.Group(g.postLabel)) {
        v.post_ = NumberOrZero(match.Group(g.postNumber2));
    }

    if (match.Group(g.dev)) {
        v.dev_ = NumberOrZero(match.Group(g.devNumber));
    }

    if (const auto local = match.Group(g.local)) {
        // The three separators are equivalent and empty pieces vanish, so ubuntu-1 and ubuntu.1
        // give the same two pieces.
        std::vector<std::string> pieces;
        std::string current;
        for (const char c : *local) {
            if (c == '.' || c == '-' || c == '_') {
                if (!current.empty()) {
                    pieces.push_back(std::move(current));
                    // A moved-from string has no guaranteed content, so it is emptied before
                    // reuse.
                    current.clear();
                }
            } else {
                current.push_back(c);
            }
        }
        if (!current.empty()) {
            pieces.push_back(std::move(current));
        }
        v.local_ = std::move(pieces);
    }

    // Ranks a lone dev-release lowest, then pre-releases, then the rest: 1.0.dev1 gets -1, 1.0a1
    // gets 0, 1.0 and 1.0.post1.dev2 get 1.
    v.preRank_ = hasPre ? 0 : ((!v.post_ && v.dev_) ? -1 : 1);
    v.original_ = std::string(text);
    result = std::move(v);
    return true;
}

int PythonVersion::CompareTo(const PythonVersion& other) const {
    if (!IsValid() || !other.IsValid()) {
        // Two invalid versions are equal, and an invalid one sorts before a valid one.
        return (IsValid() ? 1 : 0) - (other.IsValid() ? 1 : 0);
    }
    if (epoch_ != other.epoch_) {
        return epoch_ < other.epoch_ ? -1 : 1;
    }
    const std::size_t length = std::max(release_.size(), other.release_.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::int32_t a = i < release_.size() ? release_[i] : 0;
        const std::int32_t b = i < other.release_.size() ? other.release_[i] : 0;
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    if (preRank_ != other.preRank_) {
        return preRank_ < other.preRank_ ? -1 : 1;
    }
    if (preRank_ == 0) {
        if (preLabel_ != other.preLabel_) {
            return preLabel_ < other.preLabel_ ? -1 : 1;
        }
        if (preNumber_ != other.preNumber_) {
            return preNumber_ < other.preNumber_ ? -1 : 1;
        }
    }
    if (post_ != other.post_) {
        // An absent post-release sorts lowest.
        return post_ < other.post_ ? -1 : 1;
    }
    if (dev_ != other.dev_) {
        // An absent dev-release sorts highest.
        if (!dev_ || !other.dev_) {
            return dev_ ? -1 : 1;
        }
        return *dev_ < *other.dev_ ? -1 : 1;
    }
    if (local_.has_value() != other.local_.has_value()) {
        return local_ ? 1 : -1;
    }
    return local_ ? CompareLocal(*local_, *other.local_) : 0;
}

// Pre-release label and number, local label and the release numbers themselves are left out;
// versions differing only there share a hash, and CompareTo tells them apart.
std::size_t PythonVersion::GetHashCode() const {
    if (!IsValid()) {
        return 0;
    }
    std::size_t seed = 0;
    HashCombine(seed, static_cast<std::size_t>(static_cast<std::uint32_t>(epoch_)));
    HashCombine(seed, release_.size());
    HashCombine(seed, static_cast<std::size_t>(static_cast<std::uint32_t>(preRank_)));
    HashCombine(seed, HashOptional(post_));
    HashCombine(seed, HashOptional(dev_));
    return seed;
}

} // namespace Lumapak::Core::Versions
