// The console's queue: messages of many threads in one fixed block of memory, in the order the
// threads claimed their room, with no lock. A thread claims room for its message with one atomic
// step, copies the message in and then marks it complete; the one reader takes complete messages
// in order and stops at the first one still being copied in. Under load a lock here made every
// printing thread sleep and wake the next: most of the console's cost.
//
// Each message takes 8 bytes of bookkeeping (its length, stream and completeness) and is padded
// to a multiple of 8 bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class ConsoleRing {
 public:
  // `capacity` bytes, a power of two of at least 16. Throws std::bad_alloc without the memory.
  explicit ConsoleRing(size_t capacity);
  ConsoleRing(const ConsoleRing&) = delete;
  ConsoleRing& operator=(const ConsoleRing&) = delete;

  // Copies a message for stream `fd` (0 to 255) in; any thread. False when it does not fit in the
  // room left, in which case nothing is kept.
  bool push(int fd, std::string_view text);

  // The reader only: calls take(fd, first, rest) for each complete message in order, the text
  // being first followed by rest (rest is empty unless the message wraps around the block's end),
  // and frees their room. Stops at the first message still being copied in.
  template <typename Take>
  void drain(Take&& take);

  // Nothing claimed is left, complete or not.
  bool empty() const { return claimed_.load() == freed_.load(); }
  // Room claimed since the start: a message given before this call ends before the position.
  uint64_t claimedUpTo() const { return claimed_.load(); }
  // Room freed since the start (by drain).
  uint64_t freedUpTo() const { return freed_.load(std::memory_order_acquire); }

 private:
  static uint64_t recordSize(size_t length) { return 8 + ((static_cast<uint64_t>(length) + 7) & ~uint64_t{7}); }
  char* at(uint64_t position) const { return bytes_.get() + (position & mask_); }
  // The record's first 8 bytes: 0 while it is being copied in (and for free room).
  std::atomic_ref<uint64_t> header(uint64_t position) const {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(at(position)));
  }
  // Copies `length` bytes of text into the block at `position`, wrapping at its end.
  void copyIn(uint64_t position, const char* text, size_t length);
  // Zeroes [from, to), so that no old text is taken for a complete header later.
  void clear(uint64_t from, uint64_t to);
  // Frees [from, to) for new messages.
  void onDrained(uint64_t from, uint64_t to);

  const size_t capacity_;
  const uint64_t mask_;
  struct Free {
    void operator()(char* bytes) const;
  };
  // Zeroed by calloc, so pages no message has reached yet take no memory; 8-aligned.
  std::unique_ptr<char[], Free> bytes_;
  alignas(64) std::atomic<uint64_t> claimed_{0};
  alignas(64) std::atomic<uint64_t> freed_{0};
};

template <typename Take>
void ConsoleRing::drain(Take&& take) {
  const uint64_t start = freed_.load(std::memory_order_relaxed);  // only the reader moves it
  const uint64_t end = claimed_.load(std::memory_order_acquire);
  uint64_t position = start;
  while (position < end) {
    const uint64_t word = header(position).load(std::memory_order_acquire);
    if ((word & 1) == 0) break;  // still being copied in
    const size_t length = static_cast<size_t>(word >> 32);
    const int fd = static_cast<int>((word >> 1) & 0xFF);
    const uint64_t text = position + 8;
    const size_t toEnd = capacity_ - static_cast<size_t>(text & mask_);
    const size_t first = length < toEnd ? length : toEnd;
    take(fd, std::string_view(at(text), first), std::string_view(bytes_.get(), length - first));
    position += recordSize(length);
  }
  onDrained(start, position);
}
