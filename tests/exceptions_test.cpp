// The four exception types: plain, data-free, unrelated classes on top of
// std::exception, and the helper that tells them apart.
#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

#include "exceptions.h"
#include "table_test_support.h"

namespace {

using dbtable_test::throws_exactly;

template <class T>
void check_shape() {
  static_assert(std::is_base_of_v<std::exception, T>);
  static_assert(std::is_convertible_v<T*, std::exception*>, "public base");
  static_assert(std::is_nothrow_default_constructible_v<T>);
  static_assert(std::is_copy_constructible_v<T>);
  static_assert(std::has_virtual_destructor_v<T>);
  static_assert(sizeof(T) == sizeof(std::exception), "no data members");
  // what() is the base class's own text.
  T e;
  std::exception base;
  EXPECT_STREQ(e.what(), base.what());
}

template <class A, class B>
constexpr bool unrelated() {
  return !std::is_base_of_v<A, B> && !std::is_base_of_v<B, A>;
}

TEST(Exceptions, EachIsADataFreeStdException) {
  check_shape<invalid_column_name>();
  check_shape<invalid_index>();
  check_shape<invalid_value>();
  check_shape<invalid_condition>();
}

TEST(Exceptions, NoTypeDerivesFromAnother) {
  static_assert(unrelated<invalid_column_name, invalid_index>());
  static_assert(unrelated<invalid_column_name, invalid_value>());
  static_assert(unrelated<invalid_column_name, invalid_condition>());
  static_assert(unrelated<invalid_index, invalid_value>());
  static_assert(unrelated<invalid_index, invalid_condition>());
  static_assert(unrelated<invalid_value, invalid_condition>());
}

// The tests lean on throws_exactly to tell the four types apart, so check
// that it does.
TEST(Exceptions, ThrowsExactlyAcceptsOnlyTheNamedType) {
  EXPECT_TRUE(throws_exactly<invalid_index>([] { throw invalid_index(); }));
  EXPECT_FALSE(throws_exactly<invalid_index>([] { throw invalid_value(); }));
  EXPECT_FALSE(throws_exactly<invalid_index>([] { throw invalid_column_name(); }));
  EXPECT_FALSE(throws_exactly<invalid_index>([] { throw invalid_condition(); }));
  EXPECT_FALSE(throws_exactly<invalid_index>([] { throw std::exception(); }));
  EXPECT_FALSE(throws_exactly<invalid_index>([] { throw 1; }));
  EXPECT_FALSE(throws_exactly<invalid_index>([] {}));
}

}  // namespace
