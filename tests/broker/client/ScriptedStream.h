/*
 * Lets a test decide where each read ends and when the stream fails. Read works on the front
 * chunk: an error or an end is used up by one read, while bytes stay until the last of them is
 * handed out. After the script is empty, reads keep returning 0. Writes are gathered into one
 * string, and the two fail flags make writing or flushing throw for as long as they are set.
 */
#pragma once
// A broker stream that answers reads from a script of chunks (bytes, an input/output error or the
// end of the stream) and records what was written and how much each read asked for.

#include "Lumapak/Core/Errors.h"
#include "Vestrel/Ilvane/Policy/Client/BrokerStream.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace BrokerClientTest {

struct Chunk {
    enum class What { Bytes, IoFailure, End } what = What::Bytes;
    std::string bytes;
    static Chunk Data(std::string bytes) { return {What::Bytes, std::move(bytes)}; }
    static Chunk Fail() { return {What::IoFailure, {}}; }
    static Chunk End() { return {What::End, {}}; }
};

class ScriptedStream : public Vestrel::Ilvane::Policy::Client::IBrokerStream {
public:
    explicit ScriptedStream(std::vector<Chunk> reads = {}) : reads_(reads.begin(), reads.end()) {}

    std::size_t Read(std::span<std::byte> buffer, const Lumapak::Core::Runtime::CancellationToken& token) override {
        token.ThrowIfCancellationRequested();
        // Noted after the cancellation check and before the script is looked at, so failing reads
        // count and canceled ones do not.
        asked.push_back(buffer.size());
        if (reads_.empty()) {
            return 0;
        }
        Chunk& next = reads_.front();
        if (next.what == Chunk::What::IoFailure) {
            reads_.pop_front();
            throw Lumapak::Core::IoError("the pipe broke");
        }
        if (next.what == Chunk::What::End) {
            reads_.pop_front();
            return 0;
        }
        // A read never crosses into the next chunk: 10 bytes read through a 4-byte buffer come as
        // 4, 4 and 2.
        const std::size_t count = std::min(buffer.size(), next.bytes.size());
        std::memcpy(buffer.data(), next.bytes.data(), count);
        next.bytes.erase(0, count);
        if (next.bytes.empty()) {
            reads_.pop_front();
        }
        return count;
    }

    void Write(std::span<const std::byte> data, const Lumapak::Core::Runtime::CancellationToken& token) override {
        token.ThrowIfCancellationRequested();
        // Counted before the failure check, so a refused write raises writes but leaves written
        // unchanged.
        ++writes;
        if (failWrite) {
            throw Lumapak::Core::IoError("the pipe broke");
        }
        written.append(reinterpret_cast<const char*>(data.data()), data.size());
    }

    void Flush(const Lumapak::Core::Runtime::CancellationToken&) override {
        if (failFlush) {
            throw Lumapak::Core::IoError("the pipe broke");
        }
    }

    std::string written;
    int writes = 0;
    std::vector<std::size_t> asked;
    bool failWrite = false;
    bool failFlush = false;

private:
    std::deque<Chunk> reads_;
};

} // namespace BrokerClientTest
