// Shortest text that reads back as the same double.
#pragma once

#include <string>

namespace tarvic {

// Shortest round-trip text in plain decimal notation, no exponent: 5 -> "5", 2.5 -> "2.5",
// 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000". Non-finite values give "inf", "-inf", "NaN".
std::string format_plain_decimal(double value);

// Shortest round-trip text as JSON and YAML writers want it: whole values keep ".0" ("3.0"),
// large and small magnitudes use exponent form ("1e+300"), like serde's writers.
std::string format_float(double value);

}  // namespace tarvic
