// The receive queue of one USB device: the bytes its IN endpoints delivered, in the order their
// transfers completed. It takes no lock itself; the device's fifoMutex guards it.
#pragma once

#include <cstdint>
#include <vector>

class ApduFifo {
 public:
  static constexpr int32_t CAPACITY = 65536;
  static constexpr int32_t MAX_HELD = 65535;

  ApduFifo() : data_(CAPACITY) {}

  // Appends n bytes. When they would raise the count above MAX_HELD, prints the overflow
  // message, empties the queue, drops the new bytes and returns false.
  bool put(const uint8_t* bytes, int32_t n);

  // Moves n bytes (n not above count()) from the front into `destination`.
  void take(uint8_t* destination, int32_t n);

  int32_t count() const { return count_; }

  // Set by the reader threads when the device is gone; the bytes still held stay readable.
  bool gone = false;

 private:
  std::vector<uint8_t> data_;
  int32_t head_ = 0;   // read offset
  int32_t tail_ = 0;   // write offset
  int32_t count_ = 0;  // bytes held
};
