// Matches: the values the parser found for one command, and for the subcommand matched below it;
// conversion into command values takes them out one by one.
#pragma once

#include <any>
#include <cassert>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tarvic::cli::args {

class Matches {
  public:
    Matches();
    ~Matches();
    Matches(Matches&&) noexcept;
    Matches& operator=(Matches&&) noexcept;

    // Filled by the parser.
    void add_value(const std::string& id, std::any value);
    void set_default(const std::string& id, std::any value);
    void set_subcommand(std::string name, Matches matches);

    // Whether the argument was given on the command line (a default does not count).
    bool given(std::string_view id) const;
    // Whether the argument has a value, given or by default.
    bool contains(std::string_view id) const;
    // The values of an argument without taking them; nullptr when it has none.
    const std::vector<std::any>* values(std::string_view id) const;
    const std::string* subcommand_name() const;
    Matches* subcommand_matches();

    // Conversion. Each takes the argument's values out of the matches.
    template <class T>
    std::optional<T> take_optional(std::string_view id) {
        std::vector<std::any> values = take_values(id);
        if (values.empty()) return std::nullopt;
        return cast<T>(std::move(values.front()));
    }
    // An argument that is required or has a default: its value, or "the following required
    // argument was not provided: {id}".
    template <class T>
    Result<T, std::string> take_required(std::string_view id) {
        std::vector<std::any> values = take_values(id);
        if (values.empty()) return err(missing_argument(id));
        return cast<T>(std::move(values.front()));
    }
    // Every value of a repeatable argument, in command-line order.
    template <class T>
    std::vector<T> take_many(std::string_view id) {
        std::vector<T> out;
        for (std::any& value : take_values(id)) out.push_back(cast<T>(std::move(value)));
        return out;
    }
    // The matched subcommand's name and matches, or "a subcommand is required but one was not
    // provided".
    Result<std::pair<std::string, Matches>, std::string> take_subcommand();

    static std::string missing_argument(std::string_view id);
    static std::string unrecognized_subcommand(std::string_view name);

  private:
    struct Entry {
        std::vector<std::any> values;
        bool given = false;
    };
    struct Sub;

    template <class T>
    static T cast(std::any value) {
        T* typed = std::any_cast<T>(&value);
        assert(typed != nullptr && "argument read with the wrong type");
        return std::move(*typed);
    }
    std::vector<std::any> take_values(std::string_view id);

    std::map<std::string, Entry, std::less<>> m_entries;
    std::unique_ptr<Sub> m_sub;
};

}  // namespace tarvic::cli::args
