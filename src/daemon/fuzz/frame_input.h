// The body of the frame and message fuzz target, shared with the test that replays its corpus.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "daemon/protocol.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::daemon::protocol::fuzz {

// A message that reads must write text that reads back to the same message and writes the same
// text again. Returns an empty text or what broke.
template <class M, class Read>
std::string check_round_trip(std::string_view payload, Read read) {
    auto first = read(payload);
    if (!first.ok()) return first.error().message.empty() ? "empty reader message" : "";
    std::string text = serialize(*first);
    auto second = read(text);
    if (!second.ok()) return "written text does not read: " + second.error().text();
    if (!(*second == *first)) return "read back differs: " + text;
    if (serialize(*second) != text) return "second write differs: " + text;
    if constexpr (std::is_same_v<M, Request>) {
        if (debug_string(*first).empty()) return "empty diagnostic form";
    }
    return {};
}

// The direct reader and the value tree give the same message or the same error.
template <class Read, class ReadByTree>
std::string check_same_reading(std::string_view payload, Read read, ReadByTree read_by_tree) {
    auto direct = read(payload);
    auto tree = read_by_tree(payload);
    if (direct.ok() != tree.ok()) return "the direct reader and the tree disagree on success";
    if (direct.ok() ? !(*direct == *tree) : !(direct.error() == tree.error())) {
        return "the direct reader and the tree disagree";
    }
    return {};
}

inline std::string check_payload(std::string_view payload) {
    std::string broken = check_round_trip<Request>(payload, deserialize_request);
    if (broken.empty()) broken = check_round_trip<Response>(payload, deserialize_response);
    if (broken.empty()) {
        broken = check_same_reading(payload, deserialize_request, deserialize_request_by_tree);
    }
    if (broken.empty()) {
        broken = check_same_reading(payload, deserialize_response, deserialize_response_by_tree);
    }
    return broken;
}

// The input is read as a stream of frames (from a memory file, so that any length fits), and
// every payload, as well as the whole input, is read as a request and as a response.
inline std::string run_frame_input(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string broken = check_payload(input);
    if (!broken.empty()) return broken;

    const platform::Fd file(memfd_create("frames", MFD_CLOEXEC));
    if (!file) return "memfd_create failed";
    const int fd = file.get();
    if (!platform::write_all(fd, input).ok() || ::lseek(fd, 0, SEEK_SET) != 0) {
        return "memory file not written";
    }
    while (broken.empty()) {
        // A length far beyond the input would only make the reader fill megabytes of zeros
        // before its early end; the unit tests cover that, and the fuzzer stays fast.
        off_t offset = ::lseek(fd, 0, SEEK_CUR);
        unsigned char prefix[4];
        if (::pread(fd, prefix, 4, offset) == 4) {
            std::size_t length = std::size_t{prefix[0]} << 24 | std::size_t{prefix[1]} << 16 |
                                 std::size_t{prefix[2]} << 8 | prefix[3];
            std::size_t rest = size - static_cast<std::size_t>(offset) - 4;
            if (length <= MAX_FRAME_SIZE && length > rest + 16) break;
        }
        auto frame = read_frame(fd);
        if (!frame.ok()) {
            if (frame.error().message().empty()) broken = "empty frame error";
            break;
        }
        if (frame->size() > size) broken = "frame larger than its input";
        if (broken.empty()) broken = check_payload(*frame);
    }
    return broken;
}

}  // namespace tarvic::daemon::protocol::fuzz
