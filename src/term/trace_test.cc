// The trace file byte for byte: header, data and resize records, times, and sink errors.
#include "term/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "base/test_clock.h"

namespace tarvic::term {
namespace {

using namespace std::chrono_literals;

// Keeps what was flushed; fails the n-th write or flush when asked.
class MemorySink final : public TraceSink {
  public:
    // The file string belongs to the test, because the writer owns the sink and the contents are
    // read from outside. The default of -1 matches no call, as counting starts at 0.
    explicit MemorySink(std::string& file, int fail_at = -1) : m_file(file), m_fail_at(fail_at) {}
    Result<Ok, std::error_code> write(std::string_view bytes) override {
        // Writes and flushes share one zero-based count, and each fails with its own code, so a
        // test can tell which step failed.
        if (m_calls++ == m_fail_at) return err(std::make_error_code(std::errc::no_space_on_device));
        m_buffer.append(bytes);
        return Ok{};
    }
    Result<Ok, std::error_code> flush() override {
        if (m_calls++ == m_fail_at) return err(std::make_error_code(std::errc::io_error));
        // Bytes reach the file only here, so a record that was never flushed would be missing from
        // it. The exchange empties the buffer, or the next flush would repeat it.
        m_file += std::exchange(m_buffer, {});
        return Ok{};
    }

  private:
    std::string& m_file;
    std::string m_buffer;
    int m_calls = 0;
    int m_fail_at;
};

// Building from numbers keeps zero bytes, at which a string made from a plain literal would end.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(Trace, AnEmptySessionIsTheNineByteHeader) {
    std::string file;
    TestClock clock(TimePoint{std::chrono::seconds(1'700'000'000)});
    auto writer = TraceWriter::open(std::make_unique<MemorySink>(file), 80, 24, clock);
    ASSERT_TRUE(writer.ok());
    EXPECT_EQ(file, "TTPT" + bytes({1, 80, 0, 24, 0}));
}

TEST(Trace, RecordsAreFlushedWithTimesSinceTheHeader) {
    std::string file;
    TestClock clock(TimePoint{std::chrono::seconds(1'700'000'000)});
    auto writer = TraceWriter::open(std::make_unique<MemorySink>(file), 80, 24, clock);
    ASSERT_TRUE(writer.ok());
    // 2,000,000,005 ns is 0x77359405, hence the time bytes 05 94 35 77 and four zeros below.
    clock.set(clock.now() + std::chrono::seconds(2) + 5ns);
    ASSERT_TRUE(writer->data("hi").ok());
    std::size_t header = 9;
    EXPECT_EQ(file.substr(header),
              bytes({1, 0x05, 0x94, 0x35, 0x77, 0, 0, 0, 0, 2, 0, 0, 0}) + "hi");
    // The data record before it took 15 bytes: a 13-byte head and "hi".
    ASSERT_TRUE(writer->resize(120, 40).ok());
    EXPECT_EQ(file.substr(header + 15),
              bytes({2, 0x05, 0x94, 0x35, 0x77, 0, 0, 0, 0, 120, 0, 40, 0}));
    // An empty chunk still makes a record, just the head with length 0.
    ASSERT_TRUE(writer->data("").ok());
    EXPECT_EQ(file.size(), header + 15 + 13 + 13);
    // Same instant, same time; a clock that steps back never makes time go back.
    EXPECT_EQ(file.substr(header + 28, 9), file.substr(header + 15, 9).replace(0, 1, 1, '\x01'));
    // The clock now reads 1,000,000,005 ns after the start, less than the last record's time,
    // which is therefore used again.
    clock.set(clock.now() - 1s);
    ASSERT_TRUE(writer->resize(1, 1).ok());
    // The third record ends at 15 + 13 + 13 = 41, and the extra 1 skips the tag.
    EXPECT_EQ(file.substr(header + 41 + 1, 8), file.substr(header + 1, 8));
}

TEST(Trace, SinkErrorsComeBackUnchanged) {
    std::string file;
    TestClock clock(TimePoint{std::chrono::seconds(1'700'000'000)});
    // Call 0 is the header's write, so open() itself fails.
    auto failed = TraceWriter::open(std::make_unique<MemorySink>(file, 0), 80, 24, clock);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, std::make_error_code(std::errc::no_space_on_device));

    // Calls 0 and 1 go to the header, 2 and 3 to the record's head and body, and 4 is its flush.
    auto writer = TraceWriter::open(std::make_unique<MemorySink>(file, 4), 80, 24, clock);
    ASSERT_TRUE(writer.ok());
    // The header took a write and a flush; this record fails at its flush.
    auto result = writer->data("abc");
    ASSERT_TRUE(result.ok() == false);
    EXPECT_EQ(result.error().code, std::make_error_code(std::errc::io_error));
}

}  // namespace
}  // namespace tarvic::term
