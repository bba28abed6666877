// OutputFormat: how a command shows its result (text for people, JSON, or the stored text).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::commands {

class OutputFormat {
  public:
    enum Value { Human, Json, Raw };

    constexpr OutputFormat(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // "human", "json" or "raw" in any mix of case (full Unicode lower-casing, nothing trimmed);
    // anything else is refused with a message quoting the text as typed.
    static Result<OutputFormat, std::string> from_str(std::string_view text);

    // "human", "json" or "raw".
    std::string_view as_str() const;

  private:
    Value m_value;
};

}  // namespace tarvic::commands
