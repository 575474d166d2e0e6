/*
 * Tests of core::Error: the empty value as success, and the lookups As and Is, which both search
 * through wrapped causes.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace error_test {
namespace {

class NotFound : public core::ErrorBase {
 public:
  explicit NotFound(std::string what) : what_(std::move(what)) {}
  std::string Message() const override { return "not found: " + what_; }
  std::string what_;
};

TEST(Error, EmptyMeansSuccess) {
  core::Error e;
  EXPECT_FALSE(e);
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.Message(), "");
  EXPECT_EQ(e.As<NotFound>(), nullptr);
}

TEST(Error, KindLookupThroughWrappedCauses) {
  auto cause = core::Error::Make<NotFound>("unit 7");
  // The wrapper's text spells out the cause because Message returns it exactly as given, adding
  // nothing.
  auto wrapped = core::Error::Make<core::WrappedError>("loading: not found: unit 7", cause);
  ASSERT_NE(wrapped.As<NotFound>(), nullptr);
  EXPECT_EQ(wrapped.As<NotFound>()->what_, "unit 7");
  EXPECT_EQ(wrapped.Message(), "loading: not found: unit 7");
  // Neither link of the chain, WrappedError or NotFound, is a TextError, so the search ends with
  // null.
  EXPECT_EQ(wrapped.As<core::TextError>(), nullptr);
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  static const core::Error sentinel = core::NewError("sql: no rows in result set");
  auto same_text = core::NewError("sql: no rows in result set");
  EXPECT_TRUE(sentinel.Is(sentinel));
  // Equal text is not enough: each NewError call makes a distinct error.
  EXPECT_FALSE(same_text.Is(sentinel));
  EXPECT_TRUE(core::Error::Make<core::WrappedError>("x", sentinel).Is(sentinel));
  EXPECT_EQ(core::Errorf("{} + {}", 1, 2).Message(), "1 + 2");
}

}  // namespace
}  // namespace error_test
