#include "src/common/console_ring.h"

#include <cstdlib>
#include <cstring>
#include <new>

void ConsoleRing::Free::operator()(char* bytes) const { std::free(bytes); }

ConsoleRing::ConsoleRing(size_t capacity)
    : capacity_(capacity), mask_(capacity - 1), bytes_(static_cast<char*>(std::calloc(capacity, 1))) {
  if (!bytes_) throw std::bad_alloc();
}

bool ConsoleRing::push(int fd, std::string_view text) {
  const uint64_t size = recordSize(text.size());
  if (size > capacity_) return false;
  uint64_t position = claimed_.load(std::memory_order_relaxed);
  do {
    // Acquire: the reader has finished with the room freed up to here before it is written. A
    // position read before the latest claims may lie behind what is freed; the exchange then
    // fails and reads it again.
    if (position + size > freed_.load(std::memory_order_acquire) + capacity_) return false;
  } while (!claimed_.compare_exchange_weak(position, position + size));
  copyIn(position + 8, text.data(), text.size());
  const uint64_t word = (static_cast<uint64_t>(text.size()) << 32) | (static_cast<uint64_t>(fd & 0xFF) << 1) | 1;
  header(position).store(word, std::memory_order_release);
  return true;
}

void ConsoleRing::copyIn(uint64_t position, const char* text, size_t length) {
  const size_t offset = static_cast<size_t>(position & mask_);
  const size_t toEnd = capacity_ - offset;
  if (length <= toEnd) {
    std::memcpy(bytes_.get() + offset, text, length);
    return;
  }
  std::memcpy(bytes_.get() + offset, text, toEnd);
  std::memcpy(bytes_.get(), text + toEnd, length - toEnd);
}

void ConsoleRing::clear(uint64_t from, uint64_t to) {
  if (to - from >= capacity_) {
    std::memset(bytes_.get(), 0, capacity_);
    return;
  }
  const size_t offset = static_cast<size_t>(from & mask_);
  const size_t length = static_cast<size_t>(to - from);
  const size_t toEnd = capacity_ - offset;
  if (length <= toEnd) {
    std::memset(bytes_.get() + offset, 0, length);
    return;
  }
  std::memset(bytes_.get() + offset, 0, toEnd);
  std::memset(bytes_.get(), 0, length - toEnd);
}

void ConsoleRing::onDrained(uint64_t from, uint64_t to) {
  if (to == from) return;
  clear(from, to);
  freed_.store(to, std::memory_order_release);
}
