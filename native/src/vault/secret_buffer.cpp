/*
 * Keeps bytes in guarded libsodium memory whose pages are closed except while a view is open.
 * Views count themselves in the owner's readers_ and writers_, and those counts choose the page
 * protection whenever a view comes or goes. A view refers to its owner, so the buffer must stay in
 * place until the view is gone.
 */
#include "vault/secret_buffer.hpp"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace quon::vault {

bool sodium_ready() {
  // sodium_init returns 0 the first time, 1 when already initialized and -1 on failure, hence the
  // test for at least 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

SecretBuffer::~SecretBuffer() {
  // sodium_free lifts the protection, wipes and unmaps.
  if (data_) sodium_free(data_);
}

// The source is left null and empty, so its destructor does not free the same memory again.
SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      readers_(std::exchange(other.readers_, 0)),
      writers_(std::exchange(other.writers_, 0)) {}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    if (data_) sodium_free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    readers_ = std::exchange(other.readers_, 0);
    writers_ = std::exchange(other.writers_, 0);
  }
  return *this;
}

std::expected<SecretBuffer, std::string> SecretBuffer::allocate(std::size_t size) {
  if (!sodium_ready()) return std::unexpected(std::string("the cryptography library could not start"));
  // A zero-sized request still gets its own guarded page, so every buffer has an address.
  void* memory = sodium_malloc(size == 0 ? 1 : size);
  if (!memory) return std::unexpected("could not allocate " + std::to_string(size) + " bytes of guarded memory");
  std::memset(memory, 0, size == 0 ? 1 : size);
  SecretBuffer buffer;
  buffer.data_ = static_cast<std::uint8_t*>(memory);
  // Keeps the requested size: a request for 0 bytes owns one allocated byte but reports empty.
  buffer.size_ = size;
  sodium_mprotect_noaccess(memory);
  return buffer;
}

std::expected<SecretBuffer, std::string> SecretBuffer::copy_of(std::span<const std::uint8_t> bytes) {
  auto buffer = allocate(bytes.size());
  if (!buffer) return buffer;
  {
    // The inner scope ends the write view, closing the pages before the buffer is returned.
    auto view = buffer->write();
    if (!bytes.empty()) std::memcpy(view.bytes().data(), bytes.data(), bytes.size());
  }
  return buffer;
}

void SecretBuffer::open_for_read() const {
  // With a writer active the pages stay writable; narrowing them to read-only would make its next
  // write crash.
  if (readers_++ == 0 && writers_ == 0) sodium_mprotect_readonly(data_);
}

void SecretBuffer::open_for_write() {
  if (writers_++ == 0) sodium_mprotect_readwrite(data_);
}

// Runs after the count was lowered. If a writer leaves while one reader remains, the counts are 1
// and 0 and the pages become read-only.
void SecretBuffer::close_one() const {
  if (readers_ == 0 && writers_ == 0)
    sodium_mprotect_noaccess(data_);
  else if (writers_ == 0)
    sodium_mprotect_readonly(data_);
}

SecretBuffer::ReadView::ReadView(const SecretBuffer& owner) : owner_(owner) {
  // A default-made or moved-from buffer has no pages to open, and its view is an empty span.
  if (owner_.data_) owner_.open_for_read();
}

SecretBuffer::ReadView::~ReadView() {
  if (!owner_.data_) return;
  --owner_.readers_;
  owner_.close_one();
}

SecretBuffer::WriteView::WriteView(SecretBuffer& owner) : owner_(owner) {
  if (owner_.data_) owner_.open_for_write();
}

SecretBuffer::WriteView::~WriteView() {
  if (!owner_.data_) return;
  --owner_.writers_;
  owner_.close_one();
}

bool SecretBuffer::equals(const SecretBuffer& other) const {
  if (size_ != other.size_) return false;
  if (size_ == 0) return true;
  auto mine = read();
  auto theirs = other.read();
  return sodium_memcmp(mine.bytes().data(), theirs.bytes().data(), size_) == 0;
}

void wipe(std::string& text) {
  // sodium_memzero is not optimized away, whereas clear alone would leave the characters in
  // memory.
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

}  // namespace quon::vault
