/*
 * Checks how a SecretBuffer hands out its bytes: contents are reached through views from read(),
 * equals() needs the same length and bytes, and the memory is unreadable once no view is open. The
 * death tests touch a raw address in a child process, so the crash they expect does not end the
 * test run.
 */
#include "vault/secret_buffer.hpp"

#include <gtest/gtest.h>

using quon::vault::SecretBuffer;

namespace {

TEST(SecretBufferTest, CopiesAndComparesContents) {
  const std::vector<std::uint8_t> a = {1, 2, 3};
  auto first = SecretBuffer::copy_of(a).value();
  auto same = SecretBuffer::copy_of(a).value();
  auto other = SecretBuffer::copy_of(std::vector<std::uint8_t>{1, 2, 4}).value();
  EXPECT_TRUE(first.equals(same));
  EXPECT_FALSE(first.equals(other));
  EXPECT_FALSE(first.equals(SecretBuffer::allocate(2).value()));
  {
    auto view = first.read();
    EXPECT_EQ(std::vector<std::uint8_t>(view.bytes().begin(), view.bytes().end()), a);
  }
}

TEST(SecretBufferTest, NestedViewsKeepThePagesOpenUntilTheLastCloses) {
  auto buffer = SecretBuffer::copy_of(std::vector<std::uint8_t>{7}).value();
  // The inner view closes while outer is alive; if that closed the pages, reading outer's byte
  // would crash.
  auto outer = buffer.read();
  { auto inner = buffer.read(); }
  EXPECT_EQ(outer.bytes()[0], 7);
}

using SecretBufferDeathTest = ::testing::Test;

TEST_F(SecretBufferDeathTest, IdleMemoryCannotBeRead) {
  auto buffer = SecretBuffer::copy_of(std::vector<std::uint8_t>{42}).value();
  const volatile std::uint8_t* address = nullptr;
  {
    auto view = buffer.read();
    address = view.bytes().data();
    EXPECT_EQ(*address, 42);
  }
  EXPECT_DEATH({ [[maybe_unused]] std::uint8_t leaked = *address; }, "");
}

TEST_F(SecretBufferDeathTest, ReadOnlyViewsCannotWrite) {
  auto buffer = SecretBuffer::copy_of(std::vector<std::uint8_t>{42}).value();
  auto view = buffer.read();
  auto* address = const_cast<volatile std::uint8_t*>(view.bytes().data());
  EXPECT_DEATH({ *address = 1; }, "");
}

}  // namespace
