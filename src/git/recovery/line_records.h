// The journal and the mark of a checkout are records of lines appended as a command goes, each a
// word and, after a space, what it names ("write {blob} {path}", "took {file} {identity}",
// "from {id}"). A command cut off may leave its last line without the '\n' that ends it: that
// line was never recorded.
#pragma once

#include <optional>
#include <string_view>

namespace tarvic::git::line_records {

// A record's lines, read one after the other.
class Lines {
  public:
    explicit Lines(std::string_view text) : m_rest(text) {}

    // The next line, without its '\n'; none at the end, or where the last line has no '\n'.
    std::optional<std::string_view> next() {
        const std::size_t end = m_rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = m_rest.substr(0, end);
        m_rest.remove_prefix(end + 1);
        return line;
    }
    // What next() has not given yet, an unfinished last line included.
    std::string_view rest() const { return m_rest; }

  private:
    std::string_view m_rest;
};

// A line, or what follows its word, cut at its first space.
struct Split {
    std::string_view word;
    std::string_view rest;
};

// `text` cut at its first space; none when it holds no space.
inline std::optional<Split> split(std::string_view text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return Split{text.substr(0, space), text.substr(space + 1)};
}

// What follows `prefix` (a word and its space, "write ") in a line that begins with it; none in
// any other line.
inline std::optional<std::string_view> after(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    return line.substr(prefix.size());
}

}  // namespace tarvic::git::line_records
