// PrimitiveOperatorBinary.cpp - raw data, raw strings and the bounded byte source of the binary
// encodings.
#include <torvane/PrimitiveOperatorBinary.h>

#include <torvane/Stream.h>

#include <climits>

namespace torvane {

namespace {

// First chunk of raw data read from a source of unknown size; each next chunk doubles the block.
const unsigned int kFirstUnsizedChunk = 64 * 1024;

}  // namespace

PrimitiveOperatorBinary::PrimitiveOperatorBinary(bool bigOrder)
    : _pReadData(nullptr), _nReadLeft(0), _nReadCount(0), _bReadLimit(false), _bBigOrder(bigOrder), _bWide(false) {}

PrimitiveOperatorBinary::~PrimitiveOperatorBinary() {}

void PrimitiveOperatorBinary::setReadMemory(const unsigned char* data, unsigned int size) {
  _pReadData = data;
  _nReadLeft = data != nullptr ? size : 0;
  _bReadLimit = data != nullptr;
}

void PrimitiveOperatorBinary::setReadLimit(unsigned int n) {
  _nReadLeft = n;
  _bReadLimit = true;
}

void PrimitiveOperatorBinary::clearReadLimit() {
  KESH_ASSERT(_pReadData == 0);
  _nReadLeft = 0;
  _bReadLimit = false;
}

bool PrimitiveOperatorBinary::_readBytesSlow(void* destination, unsigned int n) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  unsigned int wanted = n;
  if (_bReadLimit && wanted > _nReadLeft) wanted = _nReadLeft;
  unsigned int got = 0;
  if (_pReadData != nullptr) {
    __builtin_memcpy(out, _pReadData, wanted);
    _pReadData += wanted;
    got = wanted;
  } else if (getReadStream() != nullptr) {
    // A stream may deliver fewer bytes than asked while more are coming (sockets, adapters).
    while (got < wanted) {
      const unsigned int k = getReadStream()->read(out + got, wanted - got);
      if (k == 0) break;
      got += k;
    }
  }
  if (_bReadLimit) _nReadLeft -= got;
  _nReadCount += got;
  if (got == n) return true;
  __builtin_memset(out + got, 0, n - got);
  setError(kERROR_SHORT_READ);
  return false;
}

bool PrimitiveOperatorBinary::skipRead(unsigned int n) {
  if (_pReadData != nullptr) {
    if (n > _nReadLeft) {
      _nReadCount += _nReadLeft;
      _pReadData += _nReadLeft;
      _nReadLeft = 0;
      setError(kERROR_SHORT_READ);
      return false;
    }
    _pReadData += n;
    _nReadLeft -= n;
    _nReadCount += n;
    return true;
  }
  unsigned char scratch[256];
  while (n > 0) {
    const unsigned int k = n < sizeof(scratch) ? n : static_cast<unsigned int>(sizeof(scratch));
    if (!_readBytes(scratch, k)) return false;
    n -= k;
  }
  return true;
}

void PrimitiveOperatorBinary::_writeWideText(const char* text, unsigned int n) {
  if (n > static_cast<unsigned int>(ObjectStreamFormat::kMaxWideText) + 1u) {
    setError(kERROR_OUT_OF_RANGE);
    return;
  }
  _write32(n, _bBigOrder);
  _writeText(text, n);
}

void PrimitiveOperatorBinary::write64(unsigned long long value) { writeU64(value); }

unsigned long long PrimitiveOperatorBinary::read64() { return readU64(); }

namespace {

// The two kinds of text a stored text is read into: a String holds its terminating zero (and
// nothing for the empty text), a std::string does not.
void clearText(String& text) { text.truncate(); }
void clearText(std::string& text) { text.clear(); }
void assignText(String& text, const unsigned char* in, unsigned int size) {
  text.setSize(size);
  __builtin_memcpy(text.getPtr(0), in, size);
}
void assignText(std::string& text, const unsigned char* in, unsigned int size) {
  text.assign(reinterpret_cast<const char*>(in), size - 1);
}
void growText(String& text, unsigned int size) { text.setSize(size); }
void growText(std::string& text, unsigned int size) { text.resize(size); }
char* textData(String& text) { return text.getPtr(0); }
char* textData(std::string& text) { return &text[0]; }
// The whole stored text (size > 1) is in the text: keep its characters only.
void finishText(String&, unsigned int) {}
void finishText(std::string& text, unsigned int size) { text.resize(size - 1); }

}  // namespace

bool PrimitiveOperatorBinary::_readText(String& text, int n) { return _readTextInto(text, n); }

bool PrimitiveOperatorBinary::_readText(std::string& text, int n) {
  return _readTextInto(text, n);
}

template <class Text>
bool PrimitiveOperatorBinary::_readTextInto(Text& text, int n) {
  if (n <= 0) {
    clearText(text);
    if (n == 0) return true;
    setError(kERROR_INVALID_VALUE);
    return false;
  }
  const unsigned int size = static_cast<unsigned int>(n);
  if (_bReadLimit && size > _nReadLeft) {
    skipRead(_nReadLeft);
    clearText(text);
    setError(kERROR_SHORT_READ);
    return false;
  }
  // The stored size counts the terminating zero, which must be the text's only zero byte.
  const unsigned char* in = _takeRun(size);
  if (in != nullptr) {
    // In memory: checked where it is, then copied once into a block of the right size.
    bool bValid = in[size - 1] == 0;
    if (size <= 64) {
      for (unsigned int i = 0; i + 1 < size && bValid; ++i) bValid = in[i] != 0;
    } else if (bValid) {
      bValid = ::memchr(in, 0, size - 1) == nullptr;
    }
    if (!bValid || size == 1) {  // an empty text holds no lone terminator
      clearText(text);
      if (bValid) return true;
      setError(kERROR_INVALID_VALUE);
      return false;
    }
    assignText(text, in, size);
    return true;
  }
  // From the read stream (whose limit, if any, is only what a header claims) the text grows as its
  // bytes arrive (from 64 KiB, doubling), so that a count alone never allocates much more than
  // the bytes that came.
  unsigned int capacity = size <= kFirstUnsizedChunk ? size : kFirstUnsizedChunk;
  unsigned int got = 0;
  for (;;) {
    growText(text, capacity);
    if (!_readBytes(textData(text) + got, capacity - got)) {
      clearText(text);
      return false;
    }
    got = capacity;
    if (got == size) break;
    capacity = size - got > got ? 2 * got : size;
  }
  const char* p = textData(text);
  if (p[size - 1] != 0 || strlen(p) != size - 1) {
    clearText(text);
    setError(kERROR_INVALID_VALUE);
    return false;
  }
  if (size == 1) {  // an empty text holds no lone terminator
    clearText(text);
  } else {
    finishText(text, size);
  }
  return true;
}

void PrimitiveOperatorBinary::writeRawData(const void* data, unsigned int count) {
  if (count > static_cast<unsigned int>(INT_MAX)) {
    setError(kERROR_OUT_OF_RANGE);
    return;
  }
  const int n = static_cast<int>(count);
  *this << n;
  if (count > 0) _writeBytes(data, count);
}

void* PrimitiveOperatorBinary::readRawData(unsigned int& count) {
  count = 0;
  int n = 0;
  *this >> n;
  if (getLastError() != kERROR_NONE) return nullptr;
  if (n < 0) {
    setError(kERROR_INVALID_VALUE);
    return nullptr;
  }
  if (n == 0) return nullptr;
  const unsigned int size = static_cast<unsigned int>(n);
  if (!_bReadLimit) {
    void* block = _readRawDataUnsized(size);
    if (block != nullptr) count = size;
    return block;
  }
  if (size > _nReadLeft) {
    skipRead(_nReadLeft);
    setError(kERROR_SHORT_READ);
    return nullptr;
  }
  void* block = KESH_MALLOC(size, "(raw data)");
  if (!_readBytes(block, size)) {
    free(block);
    return nullptr;
  }
  count = size;
  return block;
}

void* PrimitiveOperatorBinary::_readRawDataUnsized(unsigned int count) {
  // The block grows only after the bytes it holds have arrived: a forged count costs no more
  // memory than twice what the source really delivers.
  unsigned int capacity = count < kFirstUnsizedChunk ? count : kFirstUnsizedChunk;
  unsigned char* block = static_cast<unsigned char*>(KESH_MALLOC(capacity, "(raw data)"));
  unsigned int got = 0;
  for (;;) {
    if (block == nullptr) return nullptr;
    if (!_readBytes(block + got, capacity - got)) {
      free(block);
      return nullptr;
    }
    got = capacity;
    if (got == count) return block;
    const unsigned int next = count - got > got ? got * 2 : count;
    unsigned char* grown = static_cast<unsigned char*>(realloc(block, next));
    if (grown == nullptr) free(block);
    block = grown;
    capacity = next;
  }
}

void PrimitiveOperatorBinary::writeRawString(const char* text, bool byteCount) {
  const size_t length = text != nullptr ? strlen(text) : 0;
  const size_t n = text != nullptr ? length + 1 : 0;
  const bool fits = _bWide      ? length <= static_cast<size_t>(ObjectStreamFormat::kMaxWideText)
                    : byteCount ? ObjectStreamFormat::originalHoldsName(length)
                                : ObjectStreamFormat::originalHoldsText(length);
  if (!fits) {
    setError(kERROR_OUT_OF_RANGE);
    return;
  }
  if (_bWide) {
    _write32(static_cast<unsigned int>(n), _bBigOrder);
  } else if (byteCount) {
    const signed char count = static_cast<signed char>(n);
    *this << count;
  } else {
    const short count = static_cast<short>(n);
    *this << count;
  }
  _writeText(text, static_cast<unsigned int>(n));
}

unsigned int PrimitiveOperatorBinary::readRawString(String& text, bool byteCount) {
  int n = 0;
  if (_bWide) {
    n = readS32();
  } else if (byteCount) {
    signed char count = 0;
    *this >> count;
    n = count;
  } else {
    short count = 0;
    *this >> count;
    n = count;
  }
  if (getLastError() != kERROR_NONE) {
    text.truncate();
    return 0;
  }
  if (!_readText(text, n)) return 0;
  return static_cast<unsigned int>(n);
}

}  // namespace torvane
