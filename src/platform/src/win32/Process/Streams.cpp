#include "Lumapak/Platform/Process.h"

#include <system_error>

// Not available on Windows yet: the streams exist only for a started process, and none starts
// here (Process.cpp), so making one raises.

namespace Lumapak::Platform {

namespace {

[[noreturn]] void NotAvailable() {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "A program's streams are not available on this system yet");
}

} // namespace

struct ProcessOutputReader::Impl {};
struct ProcessInputWriter::Impl {};

ProcessOutputReader::ProcessOutputReader(NativeHandle, std::string_view) { NotAvailable(); }
ProcessOutputReader::~ProcessOutputReader() = default;
ReadStatus ProcessOutputReader::Read(std::string&, std::size_t, std::stop_token, std::size_t*) { NotAvailable(); }
void ProcessOutputReader::Close() {}

ProcessInputWriter::ProcessInputWriter(NativeHandle, std::string_view) { NotAvailable(); }
ProcessInputWriter::~ProcessInputWriter() = default;
bool ProcessInputWriter::Write(std::string_view, std::stop_token) { NotAvailable(); }
void ProcessInputWriter::Close() {}
bool ProcessInputWriter::IsClosed() const { return true; }

} // namespace Lumapak::Platform
