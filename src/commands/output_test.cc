// Output formats parse in any case and refuse anything else with the text as typed.
#include "commands/output.h"

#include <gtest/gtest.h>

namespace tarvic::commands {
namespace {

// Checks both directions of the format names: mixed-case words parse to their format, a format
// gives its word back, and refused texts come back unchanged inside the error.
TEST(OutputFormat, ParsesTheThreeWordsInAnyCase) {
    const std::vector<std::pair<std::string, OutputFormat>> cases = {
        {"human", OutputFormat::Human}, {"HUMAN", OutputFormat::Human},
        {"json", OutputFormat::Json},   {"JsOn", OutputFormat::Json},
        {"raw", OutputFormat::Raw},     {"Raw", OutputFormat::Raw},
    };
    for (const auto& [text, want] : cases) {
        auto parsed = OutputFormat::from_str(text);
        // Stops the test on a refusal, because the next line dereferences the result.
        ASSERT_TRUE(parsed.ok()) << text;
        EXPECT_EQ(*parsed, want) << text;
    }
    EXPECT_EQ(OutputFormat(OutputFormat::Json).as_str(), "json");
}

TEST(OutputFormat, RefusesOtherTextsQuotingThemAsTyped) {
    for (std::string text : {" json", "json ", "XML", "", "hum\u0130n"}) {
        auto parsed = OutputFormat::from_str(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error(),
                  "Invalid output format '" + text + "'. Expected 'human', 'json', or 'raw'.");
    }
}

}  // namespace
}  // namespace tarvic::commands
