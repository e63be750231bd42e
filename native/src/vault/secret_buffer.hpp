#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quon::vault {

// Initializes libsodium once; false when the library cannot start (no entropy source).
bool sodium_ready();

// Bytes that must never reach swap, a core file or a stray read: allocated with guard pages,
// locked in memory, and closed to all access while nobody looks at them. Freed memory is wiped.
// Not thread-safe: one owner (the vault holds its lock while it touches a buffer).
class SecretBuffer {
 public:
  SecretBuffer() = default;
  ~SecretBuffer();
  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  static std::expected<SecretBuffer, std::string> allocate(std::size_t size);
  static std::expected<SecretBuffer, std::string> copy_of(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Opens the pages for as long as the view lives; the last view to go closes them again.
  class ReadView {
   public:
    explicit ReadView(const SecretBuffer& owner);
    ~ReadView();
    ReadView(const ReadView&) = delete;
    ReadView& operator=(const ReadView&) = delete;
    std::span<const std::uint8_t> bytes() const { return {owner_.data_, owner_.size_}; }

   private:
    const SecretBuffer& owner_;
  };

  class WriteView {
   public:
    explicit WriteView(SecretBuffer& owner);
    ~WriteView();
    WriteView(const WriteView&) = delete;
    WriteView& operator=(const WriteView&) = delete;
    std::span<std::uint8_t> bytes() const { return {owner_.data_, owner_.size_}; }

   private:
    SecretBuffer& owner_;
  };

  ReadView read() const { return ReadView(*this); }
  WriteView write() { return WriteView(*this); }

  // Constant-time comparison of contents.
  bool equals(const SecretBuffer& other) const;

 private:
  void open_for_read() const;
  void open_for_write();
  void close_one() const;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  mutable int readers_ = 0;
  int writers_ = 0;
};

// Overwrites a string's characters before it goes back to the ordinary heap.
void wipe(std::string& text);

}  // namespace quon::vault
