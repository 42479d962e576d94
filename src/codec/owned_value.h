// An owning handle for one codec value: whatever path a caller takes, the value is released
// with its type's freeValue.
#pragma once

#include <type_traits>
#include <utility>

#include "src/codec/mder.h"

template <typename T>
class OwnedValue {
 public:
  explicit OwnedValue(const TypeDescriptor& type) : type_(&type) {}
  OwnedValue(const TypeDescriptor& type, void* value) : type_(&type), value_(value) {}
  ~OwnedValue() { reset(); }
  OwnedValue(OwnedValue&& other) noexcept
      : type_(other.type_), value_(std::exchange(other.value_, nullptr)) {}
  OwnedValue& operator=(OwnedValue&& other) noexcept {
    if (this != &other) {
      reset();
      type_ = other.type_;
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;

  // Decodes into the held value (a new one when empty). The value is kept whatever the result,
  // since a failed decoding may leave a partly filled value that must still be released.
  DecodeResult decode(const void* bytes, size_t size, const CodecContext* context = nullptr) {
    return mderDecode(context, type_, &value_, bytes, size);
  }

  T* get() const { return static_cast<T*>(value_); }
  T* operator->() const { return get(); }
  std::add_lvalue_reference_t<T> operator*() const { return *get(); }
  explicit operator bool() const { return value_ != nullptr; }
  const TypeDescriptor* type() const { return type_; }

  void* release() { return std::exchange(value_, nullptr); }
  void reset() {
    freeValue(type_, value_);
    value_ = nullptr;
  }

 private:
  const TypeDescriptor* type_;
  void* value_ = nullptr;
};
