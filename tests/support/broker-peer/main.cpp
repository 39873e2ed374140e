// The tests' stand-in for the package broker's side of its pipe: it listens on a machine pipe and
// serves one connection per block of a script, then exits.
//
//   vkz-broker-peer <pipe name> <script file> <log file> [--uid <uid>]
//
// Script lines (one step each; "#" starts a comment line):
//   connection [pipe] starts the block of the next connection, on the pipe named there (an
//                    operation's event pipe, served by the same process) or else on the one of the
//                    command line; every pipe of the script listens from the start
//   read-request     reads one request (its head and the body its Content-Length declares) and
//                    appends it to the log, each one after a line "=== request"
//   send <text>      writes the text; \r \n \t \\ and \xHH stand for their bytes
//   sleep <ms>       waits
//   drain            reads until the client closes its end (so the server outlives the client's
//                    checks of who serves the pipe)
//   close            closes the connection (also done at the end of a block)
// With --uid the peer gives up root for that uid before it listens, so the system records another
// account as the pipe's server (Linux only: Windows has no such switch of account).

#include "Lumapak/Platform/MachinePipe.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace Platform = Lumapak::Platform;

namespace {

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x':
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
            break;
        default: out += next; break;
        }
    }
    return out;
}

// Reads the request's head and declared body; what arrived is logged even when it is cut short.
std::string ReadRequest(Platform::LocalSocket& socket) {
    std::string data;
    std::size_t bodyEnd = std::string::npos;
    std::byte buffer[4096];
    while (bodyEnd == std::string::npos || data.size() < bodyEnd) {
        const auto got = socket.Read(buffer);
        if (!got || *got == 0) {
            break;
        }
        data.append(reinterpret_cast<const char*>(buffer), *got);
        const auto headEnd = data.find("\r\n\r\n");
        if (bodyEnd == std::string::npos && headEnd != std::string::npos) {
            std::size_t length = 0;
            const auto at = data.find("Content-Length: ");
            if (at != std::string::npos && at < headEnd) {
                length = std::stoul(data.substr(at + 16));
            }
            bodyEnd = headEnd + 4 + length;
        }
    }
    return data;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::cerr << "usage: vkz-broker-peer <pipe name> <script file> <log file> [--uid <uid>]\n";
        return 2;
    }
    std::ifstream scriptFile(argv[2]);
    struct Block {
        std::string pipe;
        std::vector<std::string> steps;
    };
    std::vector<Block> blocks;
    for (std::string line; std::getline(scriptFile, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line == "connection") {
            blocks.push_back({argv[1], {}});
        } else if (line.rfind("connection ", 0) == 0) {
            blocks.push_back({line.substr(11), {}});
        } else if (!blocks.empty()) {
            blocks.back().steps.push_back(line);
        }
    }
    std::ofstream log(argv[3], std::ios::app | std::ios::binary);
    if (argc == 6) {
#ifdef _WIN32
        std::cerr << "vkz-broker-peer: --uid is not available on Windows\n";
        return 3;
#else
        const auto uid = static_cast<uid_t>(std::stoul(argv[5]));
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
            std::perror("setuid");
            return 3;
        }
#endif
    }
    try {
        std::map<std::string, Platform::MachinePipeListener> listeners;
        listeners.emplace(argv[1], Platform::MachinePipeListener::Listen(argv[1]));
        for (const auto& block : blocks) {
            if (!listeners.contains(block.pipe)) {
                listeners.emplace(block.pipe, Platform::MachinePipeListener::Listen(block.pipe));
            }
        }
        for (const auto& block : blocks) {
            auto socket = listeners.at(block.pipe).AcceptOne();
            if (!socket) {
                return 4;
            }
            for (const auto& step : block.steps) {
                const auto space = step.find(' ');
                const std::string verb = step.substr(0, space);
                const std::string argument = space == std::string::npos ? "" : step.substr(space + 1);
                try {
                    if (verb == "read-request") {
                        // A client that sent nothing (it refused the server) leaves no entry.
                        if (const std::string request = ReadRequest(*socket); !request.empty()) {
                            log << "=== request\n" << request << "\n";
                            log.flush();
                        }
                    } else if (verb == "send") {
                        const std::string bytes = Unescape(argument);
                        socket->Write(std::as_bytes(std::span(bytes.data(), bytes.size())));
                    } else if (verb == "drain") {
                        std::byte ignored[256];
                        for (auto got = socket->Read(ignored); got && *got > 0; got = socket->Read(ignored)) {
                        }
                    } else if (verb == "sleep") {
                        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argument)));
                    } else if (verb == "close") {
                        socket->Close();
                    }
                } catch (const std::system_error&) {
                    // The client went away; the block goes on as scripted.
                }
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "vkz-broker-peer: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
