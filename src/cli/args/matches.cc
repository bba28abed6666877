// Storage of matched values and the messages of a failed conversion.
#include "cli/args/matches.h"

namespace tarvic::cli::args {

// Holds a Matches by value, which is still incomplete inside its own class, so the header only
// declares Sub and owns it through a pointer.
struct Matches::Sub {
    std::string name;
    Matches matches;
};

// Defaulted here because destroying the unique_ptr needs the complete Sub.
Matches::Matches() = default;
Matches::~Matches() = default;
Matches::Matches(Matches&&) noexcept = default;
Matches& Matches::operator=(Matches&&) noexcept = default;

// Appends, so a value added after set_default would join the default; the parser fills defaults
// last and only for arguments not given.
void Matches::add_value(const std::string& id, std::any value) {
    Entry& entry = m_entries[id];
    entry.given = true;
    entry.values.push_back(std::move(value));
}

// Leaves given as it is, false for a new entry, so given() can tell a default from user input.
void Matches::set_default(const std::string& id, std::any value) {
    Entry& entry = m_entries[id];
    entry.values.clear();
    entry.values.push_back(std::move(value));
}

void Matches::set_subcommand(std::string name, Matches matches) {
    m_sub = std::make_unique<Sub>(Sub{std::move(name), std::move(matches)});
}

bool Matches::given(std::string_view id) const {
    auto it = m_entries.find(id);
    return it != m_entries.end() && it->second.given;
}

bool Matches::contains(std::string_view id) const {
    auto it = m_entries.find(id);
    return it != m_entries.end() && !it->second.values.empty();
}

const std::vector<std::any>* Matches::values(std::string_view id) const {
    auto it = m_entries.find(id);
    return it == m_entries.end() || it->second.values.empty() ? nullptr : &it->second.values;
}

const std::string* Matches::subcommand_name() const { return m_sub ? &m_sub->name : nullptr; }

Matches* Matches::subcommand_matches() { return m_sub ? &m_sub->matches : nullptr; }

// Moving m_sub out leaves it null, so a second call gets the error.
Result<std::pair<std::string, Matches>, std::string> Matches::take_subcommand() {
    if (!m_sub) return err(std::string("a subcommand is required but one was not provided"));
    std::unique_ptr<Sub> sub = std::move(m_sub);
    return std::pair<std::string, Matches>(std::move(sub->name), std::move(sub->matches));
}

std::string Matches::missing_argument(std::string_view id) {
    return "the following required argument was not provided: " + std::string(id);
}

std::string Matches::unrecognized_subcommand(std::string_view name) {
    return "the subcommand '" + std::string(name) + "' wasn't recognized";
}

// Erases the entry, so a second take of the same id finds nothing and take_required reports it
// missing.
std::vector<std::any> Matches::take_values(std::string_view id) {
    auto it = m_entries.find(id);
    if (it == m_entries.end()) return {};
    std::vector<std::any> values = std::move(it->second.values);
    m_entries.erase(it);
    return values;
}

}  // namespace tarvic::cli::args
