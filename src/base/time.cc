// RFC 3339 formatting and parsing on the std::chrono calendar types, and the system clock.
#include "base/time.h"

#include <fmt/core.h>

#include <limits>

namespace tarvic {

namespace rfc3339 {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// The seconds' fraction in the fewest of 0, 3, 6 or 9 digits that show it exactly.
std::string format_fraction(std::int64_t nanos) {
    if (nanos == 0) return "";
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

// A cursor over the text that reads fixed-width fields.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool at_end() const { return m_pos == m_text.size(); }

    // Exactly `width` decimal digits.
    std::optional<int> digits(std::size_t width) {
        if (m_text.size() - m_pos < width) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        m_pos += width;
        return value;
    }

    // One of the given characters; which one, or nothing.
    std::optional<char> one_of(std::string_view choices) {
        if (at_end() || choices.find(m_text[m_pos]) == std::string_view::npos) return std::nullopt;
        return m_text[m_pos++];
    }

    // "." and one or more digits, kept to nanoseconds; 0 when there is no fraction.
    std::optional<std::int64_t> fraction() {
        if (!one_of(".")) return 0;
        std::int64_t nanos = 0;
        std::size_t count = 0;
        while (!at_end() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            if (count < 9) nanos = nanos * 10 + (m_text[m_pos] - '0');
            ++count;
            ++m_pos;
        }
        if (count == 0) return std::nullopt;
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
        return nanos;
    }

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// "Z" or "z" (0), or "+HH:MM" / "-HH:MM" as signed seconds east of UTC.
std::optional<std::int64_t> read_offset(Reader& reader) {
    const auto sign = reader.one_of("Zz+-");
    if (!sign) return std::nullopt;
    if (*sign == 'Z' || *sign == 'z') return 0;
    const auto hours = reader.digits(2);
    if (!hours || !reader.one_of(":")) return std::nullopt;
    const auto minutes = reader.digits(2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    const std::int64_t offset = *hours * 3600 + *minutes * 60;
    return *sign == '-' ? -offset : offset;
}

}  // namespace

std::string format(TimePoint time, Offset offset) {
    const auto day = std::chrono::floor<days>(time);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<nanoseconds> clock{time - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                       format_fraction(clock.subseconds().count()),
                       offset == Offset::Z ? "Z" : "+00:00");
}

std::optional<TimePoint> parse(std::string_view text) {
    Reader reader(text);
    const auto year = reader.digits(4);
    if (!year || !reader.one_of("-")) return std::nullopt;
    const auto month = reader.digits(2);
    if (!month || !reader.one_of("-")) return std::nullopt;
    const auto day = reader.digits(2);
    if (!day || !reader.one_of("Tt ")) return std::nullopt;
    const auto hour = reader.digits(2);
    if (!hour || !reader.one_of(":")) return std::nullopt;
    const auto minute = reader.digits(2);
    if (!minute || !reader.one_of(":")) return std::nullopt;
    const auto second = reader.digits(2);
    if (!second) return std::nullopt;
    const auto nanos = reader.fraction();
    if (!nanos) return std::nullopt;
    const auto offset = read_offset(reader);
    if (!offset || !reader.at_end()) return std::nullopt;

    // A leap second (60) is refused: it has no place on the UTC time line we count on.
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

    const std::int64_t whole_seconds = std::chrono::sys_days{date}.time_since_epoch() / seconds{1} +
                                       *hour * 3600 + *minute * 60 + *second - *offset;
    // Nanoseconds in 64 bits reach only from 1677 to 2262.
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / NANOS_PER_SECOND - 1;
    if (whole_seconds > limit || whole_seconds < -limit) return std::nullopt;
    return TimePoint{nanoseconds{whole_seconds * NANOS_PER_SECOND + *nanos}};
}

}  // namespace rfc3339

namespace {

class SystemClock final : public Clock {
  public:
    TimePoint now() const override {
        return std::chrono::time_point_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now());
    }
};

}  // namespace

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace tarvic
