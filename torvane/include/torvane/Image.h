// Image.h - Image, the binary-blob value type of primitive fields.
//
// An image is a byte count and a block of that many bytes from the platform allocator, owned by
// the image: its destructor releases the block, a copy gets a block of its own, a move hands the
// block over. An empty image has size 0 and no block. Encoders store it as raw data (count, then
// bytes); reading one replaces the old block.
#pragma once

#include <torvane/Core.h>

namespace torvane {

class PrimitiveOperator;

class TORVANE_API Image : public Core {
 public:
  // Empty.
  Image() : _nSize(0), _pData(nullptr) {}
  Image(const Image& other);
  Image(Image&& other) noexcept : _nSize(other._nSize), _pData(other._pData) {
    other._nSize = 0;
    other._pData = nullptr;
  }
  Image& operator=(const Image& other);
  Image& operator=(Image&& other) noexcept;
  // Releases the block.
  ~Image();

  unsigned int getSize() const { return _nSize; }
  // The bytes; null for an empty image.
  const void* getData() const { return _pData; }
  void* getData() { return _pData; }

  // Replaces the blob with a copy of the `size` bytes at `data` (empty for size 0).
  void set(const void* data, unsigned int size);
  // Replaces the blob with `block`, a block of `size` bytes from the platform allocator, which
  // the image owns from now on (null or size 0 make it empty and release the block).
  void adopt(void* block, unsigned int size);
  // Releases the block: size 0, no data.
  void clear();

  // Same size and bytes.
  bool operator==(const Image& other) const;
  bool operator!=(const Image& other) const { return !(*this == other); }

 private:
  unsigned int _nSize;  // byte count
  void* _pData;         // owned; null when empty
};

// beginWritePrimitive("Image"), the bytes as raw data, endWritePrimitive().
TORVANE_API PrimitiveOperator& operator<<(PrimitiveOperator& encoder, const Image& image);
// beginReadPrimitive("Image"); releases the image's block; takes the block of one raw-data read
// (empty when the stored count is 0 or the read fails); endReadPrimitive().
TORVANE_API PrimitiveOperator& operator>>(PrimitiveOperator& decoder, Image& image);

}  // namespace torvane
