#include "src/transport/apdu_fifo.h"

#include <cstring>

#include "src/common/console.h"

bool ApduFifo::put(const uint8_t* bytes, int32_t n) {
  if (n <= 0) return true;
  if (count_ + n > MAX_HELD) {
    consoleOut("\nError: APDU FIFO overflow, clearing buffer!!\n");
    head_ = tail_ = count_ = 0;
    return false;
  }
  if (tail_ + n >= MAX_HELD) {
    // Not enough room behind the tail: move what is held to the start.
    std::memmove(data_.data(), data_.data() + head_, static_cast<size_t>(count_));
    head_ = 0;
    tail_ = count_;
  }
  std::memcpy(data_.data() + tail_, bytes, static_cast<size_t>(n));
  tail_ += n;
  count_ += n;
  return true;
}

void ApduFifo::take(uint8_t* destination, int32_t n) {
  if (n <= 0) return;
  std::memcpy(destination, data_.data() + head_, static_cast<size_t>(n));
  head_ += n;
  count_ -= n;
  if (count_ == 0) head_ = tail_ = 0;
}
