// Image.cpp - the owned block of Image and its encoder operators.
#include <torvane/Image.h>

#include <torvane/PrimitiveOperator.h>

#include <cstring>

namespace torvane {

// The copy starts empty so that set() has no old block to free, then copies the source's bytes
// into a block of its own; an empty source leaves the copy empty.
Image::Image(const Image& other) : _nSize(0), _pData(nullptr) { set(other._pData, other._nSize); }

Image& Image::operator=(const Image& other) {
  if (this != &other) set(other._pData, other._nSize);
  return *this;
}

// Takes over the other image's block and size, after freeing its own, and leaves the other empty
// so that its destructor frees nothing.
Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    clear();
    _nSize = other._nSize;
    _pData = other._pData;
    other._nSize = 0;
    other._pData = nullptr;
  }
  return *this;
}

Image::~Image() { clear(); }

// A null source or a zero size leaves the image empty; otherwise the bytes are copied into a new
// block before adopt() releases the old one.
void Image::set(const void* data, unsigned int size) {
  void* block = nullptr;
  if (size > 0 && data != nullptr) {
    block = KESH_MALLOC(size, "(Image)");
    memcpy(block, data, size);
  }
  adopt(block, size);
}

// Takes ownership of the block and releases it later with free(); a zero size empties the image
// and frees any block handed over with it.
void Image::adopt(void* block, unsigned int size) {
  if (block == nullptr || size == 0) {
    free(block);
    block = nullptr;
    size = 0;
  }
  free(_pData);
  _pData = block;
  _nSize = size;
}

void Image::clear() { adopt(nullptr, 0); }

// Two empty images compare equal without reading either pointer.
bool Image::operator==(const Image& other) const {
  return _nSize == other._nSize && (_nSize == 0 || memcmp(_pData, other._pData, _nSize) == 0);
}

PrimitiveOperator& operator<<(PrimitiveOperator& encoder, const Image& image) {
  encoder.beginWritePrimitive("Image");
  encoder.writeRawData(image.getData(), image.getSize());
  encoder.endWritePrimitive();
  return encoder;
}

PrimitiveOperator& operator>>(PrimitiveOperator& decoder, Image& image) {
  decoder.beginReadPrimitive("Image");
  image.clear();
  unsigned int count = 0;
  // The block returned by readRawData() is handed to adopt(), so the image owns it.
  void* block = decoder.readRawData(count);
  image.adopt(block, count);
  decoder.endReadPrimitive();
  return decoder;
}

}  // namespace torvane
