// The client built with a host of its own (see CMakeLists.txt): a port out
// of range, so that every GetUnits fails at once with the address it would
// have asked, and no request leaves the process.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit_directory/unit_directory.h"

namespace built_in_host_test {
namespace {

using ::testing::HasSubstr;

std::string AskedAddress() {
  auto [units, err] = unitDirectory::GetUnits();
  EXPECT_TRUE(err);
  return err.Message();
}

TEST(UnitDirectoryBuiltInHost, IsAskedUnlessAnotherIsSet) {
  EXPECT_EQ(unitDirectory::BuiltInHost(), "127.0.0.1:99999");
  EXPECT_THAT(AskedAddress(), HasSubstr("\"https://127.0.0.1:99999/api/1/units.json\""));

  unitDirectory::SetHost("127.0.0.1:88888");
  EXPECT_THAT(AskedAddress(), HasSubstr("\"https://127.0.0.1:88888/api/1/units.json\""));

  unitDirectory::SetHost("");
  EXPECT_THAT(AskedAddress(), HasSubstr("\"https://127.0.0.1:99999/api/1/units.json\""));
}

}  // namespace
}  // namespace built_in_host_test
