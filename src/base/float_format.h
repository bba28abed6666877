// Shortest text that reads back as the same double.
#pragma once

#include <string>

namespace tarvic {

// Shortest round-trip text in plain decimal notation, no exponent: 5 -> "5", 2.5 -> "2.5",
// 1e-7 -> "0.0000001", 1e21 -> "1000000000000000000000", -0.0 -> "-0". Non-finite values give
// "inf", "-inf", "NaN".
std::string format_plain_decimal(double value);

// Shortest round-trip text as JSON and YAML writers want it, laid out the way serde's writers
// (ryu) do. With the shortest digits d1 d2 ... dn and the value = 0.d1...dn x 10^p:
// - when -5 < p <= 16 (magnitudes from 1e-5 up to below 1e16, and zero): plain decimal, with ".0"
//   appended when there is no fraction: 3 -> "3.0", -0.0 -> "-0.0", 2.5 -> "2.5",
//   0.00001 -> "0.00001", 1e15 -> "1000000000000000.0";
// - otherwise exponent form, the point after the first digit and an exponent without a "+" or
//   leading zeros: 1e16 -> "1e16", 1e300 -> "1e300", 1.5e-7 -> "1.5e-7", 1e-6 -> "1e-6".
// Non-finite values give "inf", "-inf", "NaN"; JSON and YAML writers deal with them first.
std::string format_float(double value);

}  // namespace tarvic
