// The messages of the route failures around the handlers' errors.
#include "cli/route.h"

#include <gtest/gtest.h>

namespace tarvic::cli {
namespace {

TEST(RouteError, NamesACommandThatIsNotAvailable) {
    EXPECT_EQ(RouteError(NotAvailable{"artifact get"}).message(),
              "artifact get is not available yet");
    EXPECT_FALSE(RouteError(NotAvailable{"dev"}).is_cancelled());
    EXPECT_TRUE(RouteError(commands::CliError::cancelled()).is_cancelled());
    EXPECT_FALSE(RouteError(commands::CliError::parse("x")).is_cancelled());
}

}  // namespace
}  // namespace tarvic::cli
