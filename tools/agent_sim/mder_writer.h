// Appends MDER encodings to a byte vector: big-endian integers of fixed width, octet strings
// with their 16-bit length, and lists and nested values whose 16-bit length is filled in when
// they are complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace agent_sim {

class MderWriter {
 public:
  void u8(uint32_t value) { bytes_.push_back(static_cast<uint8_t>(value & 0xFF)); }
  void u16(uint32_t value) {
    u8(value >> 8);
    u8(value);
  }
  void u32(uint32_t value) {
    u16(value >> 16);
    u16(value & 0xFFFF);
  }
  void raw(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

  // An OCTET STRING (or ANY): its length, then its bytes.
  void octets(std::span<const uint8_t> data) {
    u16(static_cast<uint32_t>(data.size()));
    raw(data);
  }

  // Reserves a 16-bit length; endLength writes the number of bytes appended since.
  size_t beginLength() {
    u16(0);
    return bytes_.size();
  }
  void endLength(size_t mark) {
    const size_t length = bytes_.size() - mark;
    bytes_[mark - 2] = static_cast<uint8_t>(length >> 8);
    bytes_[mark - 1] = static_cast<uint8_t>(length & 0xFF);
  }

  // A list: its element count, its byte length, then the elements that `write` appends.
  template <typename WriteElements>
  void list(uint32_t count, WriteElements write) {
    u16(count);
    const size_t mark = beginLength();
    write();
    endLength(mark);
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace agent_sim
