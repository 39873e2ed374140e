#include "Lumapak/Core/Logging/SecretRedaction.h"

#include "Lumapak/Core/Text/Strings.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Lumapak::Core::Logging {

namespace {

struct Prepared {
    std::string text;
    std::size_t length = 0; // in UTF-16 code units, the order of replacement
    std::string asciiFolded; // the upper-cased form when it is pure ASCII, else empty
    std::vector<std::uint16_t> bigrams; // distinct adjacent byte pairs of asciiFolded
};

// Which adjacent pairs of ASCII bytes a text holds: a secret can only occur in the text when
// every pair of the secret does, which rules out most secrets without a search.
class BigramSet {
public:
    explicit BigramSet(std::string_view text) { Add(text); }
    void Reset(std::string_view text) {
        bits_.reset();
        Add(text);
    }
    bool HasAll(const std::vector<std::uint16_t>& bigrams) const {
        return std::all_of(bigrams.begin(), bigrams.end(), [&](std::uint16_t b) { return bits_.test(b); });
    }
    static std::uint16_t Index(char a, char b) {
        return static_cast<std::uint16_t>((static_cast<unsigned char>(a) << 7) | static_cast<unsigned char>(b));
    }

private:
    void Add(std::string_view text) {
        for (std::size_t i = 1; i < text.size(); ++i) {
            bits_.set(Index(text[i - 1], text[i]));
        }
    }
    std::bitset<128 * 128> bits_;
};

using Snapshot = std::vector<Prepared>;

struct Registry {
    std::mutex lock;
    std::unordered_set<std::string> members;
    std::vector<Prepared> inOrder; // registration order, which breaks ties of length
    std::shared_ptr<const Snapshot> sorted = std::make_shared<Snapshot>();
};

Registry& TheRegistry() {
    static Registry& registry = *new Registry; // never destroyed, like the log itself
    return registry;
}

Prepared Prepare(std::string text) {
    Prepared p;
    p.length = Text::Utf16Length(text);
    for (char32_t cp : Text::ToCodePoints(text)) {
        const char32_t up = Text::ToUpperInvariant(cp);
        if (up >= 0x80) {
            p.asciiFolded.clear();
            break;
        }
        p.asciiFolded.push_back(static_cast<char>(up));
    }
    for (std::size_t i = 1; i < p.asciiFolded.size(); ++i) {
        p.bigrams.push_back(BigramSet::Index(p.asciiFolded[i - 1], p.asciiFolded[i]));
    }
    std::sort(p.bigrams.begin(), p.bigrams.end());
    p.bigrams.erase(std::unique(p.bigrams.begin(), p.bigrams.end()), p.bigrams.end());
    p.text = std::move(text);
    return p;
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

// Replaces every occurrence of `needle` (already upper-case ASCII) in the ASCII text, keeping the
// upper-cased copy `folded` in step. Same left-to-right, non-overlapping rule as the general path.
// True when anything was replaced.
bool ReplaceAscii(std::string& text, std::string& folded, std::string_view needle) {
    std::size_t at = folded.find(needle);
    if (at == std::string::npos) {
        return false;
    }
    static const std::string foldedMask = Text::ToUpperAscii(SecretRedaction::Mask);
    std::string outText;
    std::string outFolded;
    std::size_t copied = 0;
    while (at != std::string::npos) {
        outText.append(text, copied, at - copied).append(SecretRedaction::Mask);
        outFolded.append(folded, copied, at - copied).append(foldedMask);
        copied = at + needle.size();
        at = folded.find(needle, copied);
    }
    outText.append(text, copied);
    outFolded.append(folded, copied);
    text = std::move(outText);
    folded = std::move(outFolded);
    return true;
}

} // namespace

std::string SecretRedaction::PercentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (Text::IsAsciiLetterOrDigit(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            AppendEscaped(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::string SecretRedaction::FormUrlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (Text::IsAsciiLetterOrDigit(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '*' || c == '(' ||
            c == ')') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            AppendEscaped(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

void SecretRedaction::Register(std::string_view secret) {
    if (secret.empty()) {
        return;
    }
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    bool added = false;
    for (std::string form : {std::string(secret), PercentEncode(secret), FormUrlEncode(secret)}) {
        if (r.members.insert(form).second) {
            r.inOrder.push_back(Prepare(std::move(form)));
            added = true;
        }
    }
    if (!added) {
        return;
    }
    auto sorted = std::make_shared<Snapshot>(r.inOrder);
    std::stable_sort(sorted->begin(), sorted->end(),
                     [](const Prepared& a, const Prepared& b) { return a.length > b.length; });
    r.sorted = std::move(sorted);
}

std::string SecretRedaction::Redact(std::string_view text) {
    std::shared_ptr<const Snapshot> secrets;
    {
        Registry& r = TheRegistry();
        std::lock_guard guard(r.lock);
        secrets = r.sorted;
    }
    std::string out(text);
    if (secrets->empty() || out.empty()) {
        return out;
    }
    if (Text::IsAscii(out)) {
        // Fast path for the common case: fold once and search bytes. Only secrets whose
        // upper-cased form is ASCII can match ASCII text; the mask keeps the text ASCII.
        std::string folded = Text::ToUpperAscii(out);
        BigramSet present(folded);
        for (const Prepared& secret : *secrets) {
            // Registered secrets are never empty, so an empty folded form means "not ASCII".
            if (!secret.asciiFolded.empty() && secret.asciiFolded.size() <= folded.size() &&
                present.HasAll(secret.bigrams) && ReplaceAscii(out, folded, secret.asciiFolded)) {
                // The mask brings pairs of its own (and new ones at its edges).
                present.Reset(folded);
            }
        }
        return out;
    }
    for (const Prepared& secret : *secrets) {
        out = Text::ReplaceAllIgnoreCase(out, secret.text, Mask);
    }
    return out;
}

} // namespace Lumapak::Core::Logging
