// The parser's parameter, intermediate and OSC collection.
#include "term/parser/parser.h"

namespace tarvic::term {

void Parser::clear() {
    // Entries past the count are never read: each is written whole when its parameter ends.
    m_param_count = 0;
    m_value = 0;
    m_digits_seen = false;
    m_sep = ParamSeparator::Initial;
    m_intermediates = {};
}

void Parser::param(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') {
        std::uint32_t digit = byte - '0';
        std::uint32_t value = m_digits_seen ? std::uint32_t{m_value} * 10 + digit : digit;
        m_value = static_cast<std::uint16_t>(value > 65535 ? 65535 : value);
        m_digits_seen = true;
        return;
    }
    finish_param();
    m_value = 0;
    m_digits_seen = false;
    m_sep = byte == ':' ? ParamSeparator::Colon : ParamSeparator::Semicolon;
}

void Parser::finish_param() {
    if (m_param_count >= MAX_CSI_PARAMS) return;
    m_params[m_param_count].value =
        m_digits_seen ? std::optional<std::uint16_t>(m_value) : std::nullopt;
    m_params[m_param_count].sep = m_sep;
    ++m_param_count;
}

void Parser::osc_put(std::uint8_t byte) {
    if (m_osc_overflow) return;
    if (m_osc.size() < MAX_OSC_PAYLOAD) {
        m_osc.push_back(static_cast<char>(byte));
    } else {
        m_osc_overflow = true;
    }
}

}  // namespace tarvic::term
