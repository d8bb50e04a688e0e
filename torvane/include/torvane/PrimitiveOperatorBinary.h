// PrimitiveOperatorBinary.h - PrimitiveOperatorBinary, what the binary encodings share.
//
// Length-prefixed raw data and raw strings, and the reading side of both byte orders: every byte
// a binary operator reads passes _readBytes, which reads either from the read stream or from a
// memory window the processor hands over, and never beyond a read limit. The two byte orders
// (PrimitiveOperatorLE, PrimitiveOperatorBE) supply the value encodings.
//
// Safety contract of the reading side: bytes come from files and sockets and are not trusted.
// A read never touches memory outside its destination and the memory window; a read that cannot
// be completed leaves zero in the missing bytes of its destination and sets kERROR_SHORT_READ; a
// count read from the source (raw data, raw strings, texts) that is negative sets
// kERROR_INVALID_VALUE, and one larger than the bytes left below the limit sets
// kERROR_SHORT_READ before anything is allocated. Without a limit (a source of unknown size) raw
// data is read in growing chunks, so that no block is ever more than twice the bytes actually
// delivered; texts are bounded by their 16-bit counts, and the 32-bit counts of the wide form
// grow their text as its bytes arrive.
#pragma once

#include <torvane/ObjectStreamFormat.h>
#include <torvane/PrimitiveOperator.h>

#include <cstring>
#include <string>

namespace torvane {

class TORVANE_API PrimitiveOperatorBinary : public PrimitiveOperator {
 public:
  // `bigOrder`: the byte order of the encoding (most significant byte first), which the inline
  // readers below use.
  explicit PrimitiveOperatorBinary(bool bigOrder = false);
  ~PrimitiveOperatorBinary() override;

  // ---- values without a virtual call ------------------------------------------------------------
  // For a reader that knows it holds a binary operator: the same bytes, values and errors as
  // operator>> of the type, inline.
  unsigned char readU8() {
    unsigned char value = 0;
    _readBytes(&value, 1);
    return value;
  }
  signed char readS8() {
    signed char value = 0;
    _readBytes(&value, 1);
    return value;
  }
  short readS16() { return static_cast<short>(_read16(_bBigOrder)); }
  int readS32() { return static_cast<int>(_read32(_bBigOrder)); }
  unsigned int readU32() { return _read32(_bBigOrder); }
  // The writing side: the same bytes and errors as operator<< of the type.
  void writeU8(unsigned char value) {
    if (unsigned char* out = _appendWrite(1)) *out = value;
  }
  void writeS16(short value) { _write16(static_cast<unsigned short>(value), _bBigOrder); }
  void writeU32(unsigned int value) { _write32(value, _bBigOrder); }
  // patch32 without the virtual call.
  void patchU32(unsigned int position, unsigned int value) { _patch32(position, value, _bBigOrder); }
  // A String: s16 count (s32 in the wide form), then the text with its terminating zero; a text
  // of more than ObjectStreamFormat::kMaxLongText (32,766; wide: kMaxWideText) characters sets
  // kERROR_OUT_OF_RANGE and writes nothing.
  void writeString(const String& value) { _writeStoredText(value.getPtr(0), value.getSize()); }
  // A String: s16 count (s32 in the wide form), then the text with its terminating zero (see
  // operator>>(String&)).
  void readString(String& text) {
    const int n = _bWide ? readS32() : readS16();
    if (getLastError() != kERROR_NONE) {
      text.truncate();
      return;
    }
    _readText(text, n);
  }
  // A std::string as the String of the same characters; a text holding a zero byte sets
  // kERROR_INVALID_VALUE and writes nothing.
  void writeString(const std::string& value) {
    const size_t length = value.size();
    if (length > ObjectStreamFormat::kMaxWideText) {  // beyond every form (and 32 bits)
      setError(kERROR_OUT_OF_RANGE);
      return;
    }
    if (length != 0 && ::memchr(value.data(), 0, length) != nullptr) {
      setError(kERROR_INVALID_VALUE);
      return;
    }
    _writeStoredText(value.c_str(), length != 0 ? static_cast<unsigned int>(length) + 1 : 0);
  }
  // A String's bytes into a std::string; on failure the text is empty and the error set.
  void readString(std::string& text) {
    const int n = _bWide ? readS32() : readS16();
    if (getLastError() != kERROR_NONE) {
      text.clear();
      return;
    }
    _readText(text, n);
  }
  // 64-bit values in the encoding's byte order, without the virtual call.
  void writeU64(unsigned long long value) {
    const unsigned long long ordered = _order64(value, _bBigOrder);
    _writeBytes(&ordered, 8);
  }
  unsigned long long readU64() {
    unsigned long long ordered = 0;
    _readBytes(&ordered, 8);
    return _order64(ordered, _bBigOrder);
  }

  // ---- the wide form ----------------------------------------------------------------------------
  // Switches the encoding to the wide binary form (docs/binary-format.md): every text count (of
  // String values and raw strings, whatever their byte-count flag) becomes an s32, and long and
  // unsigned long take 64 bits. Everything else stays. False initially.
  void setWide(bool on) {
    _bWide = on;
    setLong64(on);
  }
  bool isWide() const { return _bWide; }

  // The count as int, then the bytes. More than 2^31 - 1 bytes set kERROR_OUT_OF_RANGE.
  void writeRawData(const void* data, unsigned int count) override;
  // See the class comment for what a bad or short count does; a negative or short count returns
  // null with count 0 and allocates nothing that survives the call.
  void* readRawData(unsigned int& count) override;

  // Writes a zero-terminated text with its count N = strlen + 1 (0 for null): one signed char
  // when `byteCount` (a text of at most ObjectStreamFormat::kMaxShortText characters), else one
  // short (at most kMaxLongText), then the N bytes; in the wide form always an int (at most
  // kMaxWideText). A longer text sets kERROR_OUT_OF_RANGE and writes nothing.
  void writeRawString(const char* text, bool byteCount);
  // Reads one such string into `text` and returns its count (0: no text, the end of a list). A
  // count of 1 gives the empty text. A negative count, a text that does not end with its zero
  // byte or holds another one, or a short read sets the error and returns 0 with `text` empty.
  unsigned int readRawString(String& text, bool byteCount);
  // Stores `value` in this encoder's byte order over the four bytes at `position` of the write
  // buffer, which must already hold them (a size or CRC filled in after what it describes).
  virtual void patch32(unsigned int position, unsigned int value) = 0;
  // 64-bit values in this encoder's byte order (long and unsigned long of the wide form).
  void write64(unsigned long long value) override;
  unsigned long long read64() override;

  // ---- reading limits ---------------------------------------------------------------------------
  // Reads take their bytes from the `size` bytes at `data` (not copied, not owned; they must stay
  // valid while read) instead of the read stream; the limit becomes `size`. A null `data` returns
  // reading to the read stream without limit.
  void setReadMemory(const unsigned char* data, unsigned int size);
  // From now on at most `n` more bytes may be read; reads beyond are short.
  void setReadLimit(unsigned int n);
  // No limit: the source's size is unknown.
  void clearReadLimit();
  bool hasReadLimit() const { return _bReadLimit; }
  // Bytes that may still be read under the limit (meaningless without one).
  unsigned int getReadLeft() const { return _nReadLeft; }
  // Bytes read since construction (wraps at 2^32).
  unsigned int getReadCount() const { return _nReadCount; }
  // Reads and discards `n` bytes; false with kERROR_SHORT_READ when fewer were there.
  bool skipRead(unsigned int n);

 protected:
  // Values are a few bytes: they are copied with the compiler's inline copy, not with the
  // platform's memcpy (which every class here inherits), an out-of-line copy for large blocks.

  // The next `n` bytes of the memory window, consumed, when the window holds them all; otherwise
  // null and nothing is consumed (the caller then reads value by value, with the short-read
  // behaviour of single values).
  const unsigned char* _takeRun(unsigned long long n) {
    if (_pReadData == nullptr || n > _nReadLeft) return nullptr;
    const unsigned char* run = _pReadData;
    _pReadData += n;
    _nReadLeft -= static_cast<unsigned int>(n);
    _nReadCount += static_cast<unsigned int>(n);
    return run;
  }

  // Reads exactly `n` bytes into `destination`; see the class comment for a short read.
  bool _readBytes(void* destination, unsigned int n) {
    if (_pReadData != nullptr && n <= _nReadLeft) {
      __builtin_memcpy(destination, _pReadData, n);
      _pReadData += n;
      _nReadLeft -= n;
      _nReadCount += n;
      return true;
    }
    return _readBytesSlow(destination, n);
  }

  // Appends the n bytes of a value (already in file order).
  void _writeBytes(const void* source, unsigned int n) {
    if (unsigned char* out = _appendWrite(n)) __builtin_memcpy(out, source, n);
  }

  // A text of stored size `n` (length + 1, 0 for the empty text) with its count: s16, in the wide
  // form s32; a text beyond the form's longest sets kERROR_OUT_OF_RANGE and writes nothing.
  void _writeStoredText(const char* text, unsigned int n) {
    if (_bWide) {
      _writeWideText(text, n);
      return;
    }
    if (n > 0 && !ObjectStreamFormat::originalHoldsText(n - 1u)) {
      setError(kERROR_OUT_OF_RANGE);
      return;
    }
    _write16(static_cast<unsigned short>(n), _bBigOrder);
    _writeText(text, n);
  }
  // Appends `n` text bytes after a count already written.
  void _writeText(const char* text, unsigned int n) {
    if (n > 0) _writeBytes(text, n);
  }
  // Reads a text of stored size `n` (length + 1, or 0 for the empty text) into `text`; on any
  // failure `text` is empty and the error is set. Returns false on failure. From the read stream
  // a long text grows as its bytes arrive, so that a count alone allocates little.
  bool _readText(String& text, int n);
  bool _readText(std::string& text, int n);

  // Host value <-> file order of the given byte order (big: true for big-endian).
  static unsigned short _order16(unsigned short value, bool big) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return big ? __builtin_bswap16(value) : value;
#else
    return big ? value : __builtin_bswap16(value);
#endif
  }
  static unsigned int _order32(unsigned int value, bool big) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return big ? __builtin_bswap32(value) : value;
#else
    return big ? value : __builtin_bswap32(value);
#endif
  }
  static unsigned long long _order64(unsigned long long value, bool big) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return big ? __builtin_bswap64(value) : value;
#else
    return big ? value : __builtin_bswap64(value);
#endif
  }
  void _write16(unsigned short value, bool big) {
    const unsigned short ordered = _order16(value, big);
    _writeBytes(&ordered, 2);
  }
  void _write32(unsigned int value, bool big) {
    const unsigned int ordered = _order32(value, big);
    _writeBytes(&ordered, 4);
  }
  void _patch32(unsigned int position, unsigned int value, bool big) {
    // A place the buffer does not hold (its size word was refused at the write limit) stays
    // unwritten: the write has failed already.
    const unsigned int size = getWriteSize();
    if (position > size || size - position < 4) return;
    const unsigned int ordered = _order32(value, big);
    __builtin_memcpy(getWriteBuffer() + position, &ordered, 4);
  }
  unsigned short _read16(bool big) {
    unsigned short ordered = 0;
    _readBytes(&ordered, 2);
    return _order16(ordered, big);
  }
  unsigned int _read32(bool big) {
    unsigned int ordered = 0;
    _readBytes(&ordered, 4);
    return _order32(ordered, big);
  }

 private:
  bool _readBytesSlow(void* destination, unsigned int n);
  // _readText for either kind of text.
  template <class Text>
  bool _readTextInto(Text& text, int n);
  void _writeWideText(const char* text, unsigned int n);
  // Raw data of `count` bytes from a source of unknown size, in growing chunks.
  void* _readRawDataUnsized(unsigned int count);

  const unsigned char* _pReadData;  // memory window, null: read from the read stream
  unsigned int _nReadLeft;          // bytes that may still be read (with a limit)
  unsigned int _nReadCount;         // bytes read so far
  bool _bReadLimit;                 // a limit is set (always with a memory window)
  bool _bBigOrder;                  // the encoding's byte order is most significant byte first
  bool _bWide;                      // the wide form: 32-bit text counts, 64-bit long
};

}  // namespace torvane
