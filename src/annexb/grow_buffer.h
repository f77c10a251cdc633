// Bytes on the heap that grow by realloc: a large block grows in place or
// is moved by the system without a copy, and its pages cost memory only
// once written (a vector would copy and zero-fill them). Bytes beyond what
// was written are undefined.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace cadmere::detail {

class GrowBuffer {
 public:
  GrowBuffer() = default;
  explicit GrowBuffer(size_t size) { resize(size); }
  ~GrowBuffer() { std::free(data_); }
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;
  GrowBuffer(GrowBuffer&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  GrowBuffer& operator=(GrowBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  void resize(size_t size) {
    void* grown = std::realloc(data_, size ? size : 1);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    size_ = size;
  }
  void swap(GrowBuffer& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace cadmere::detail
