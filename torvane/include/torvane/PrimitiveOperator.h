// PrimitiveOperator.h - PrimitiveOperator, the encoder and decoder of single values.
//
// Every primitive field writes itself by shifting its value into an operator and reads itself by
// shifting out of one; the format processors write their own headers the same way. The base fixes
// the value types and the calling protocol; each format supplies the encoding (the binary ones in
// PrimitiveOperatorLE / PrimitiveOperatorBE). An operator works in one direction at a time:
// writing appends to an in-memory write buffer that the processor hands to its stream in one
// piece; reading pulls bytes from a read stream. The operator never writes to a stream itself.
//
// Failures are kept in one error code that stays set once set (until setError or destruction), so
// a field's dump or restore after an earlier failure also reports failure. A reader checks it
// before acting on anything it read.
#pragma once

#include <torvane/Extensible.h>
#include <torvane/NonCopyable.h>
#include <torvane/String.h>

#include <string>

namespace torvane {

class ObjectDatabase;
class Stream;

// One entry of an enumeration's name table; a table ends with an entry whose name is null. The
// binary encodings ignore the table.
struct EnumTag {
  int value;
  const char* name;
};

class TORVANE_API PrimitiveOperator : public NonCopyable {
 public:
  enum ERROR_PRIMITIVE_OPERATOR {
    kERROR_NONE = 0,           // no error (initial value)
    kERROR_INVALID_VALUE = 1,  // a value cannot be read as its type (a text, a count, a string)
    kERROR_UNKNOWN_ENUM = 2,   // an enumeration value or name is not in its table
    kERROR_MISSING_VALUE = 3,  // the expected value is absent
    kERROR_SHORT_READ = 4,     // the source ended (or a read limit was reached) inside a value
    kERROR_OUT_OF_RANGE = 5    // a value does not fit its encoding (a 64-bit long beyond 32 bits,
                               // a text beyond its count field); nothing of it was written
  };

  // The plain value types whose runs move through writeRun / readRun (RunTypeOf maps a C++ type
  // to its run type; `long` and `unsigned long`, whose values are checked one by one, have none).
  enum RUN_TYPE {
    kRUN_BOOL = 0,
    kRUN_FLOAT,
    kRUN_U8,
    kRUN_S8,
    kRUN_U16,
    kRUN_S16,
    kRUN_U32,
    kRUN_S32,
    kRUN_DOUBLE,
    kRUN_S64,
    kRUN_U64
  };
  template <class T>
  struct RunTypeOf {
    static constexpr bool kPlain = false;
  };

  // No error, no read stream, no database, empty write buffer.
  PrimitiveOperator();

  // ---- virtual operations, in the order of their slots ------------------------------------------
  // Open and close the encoding of one value named by its type name ("Image", ...); the base
  // does nothing.
  virtual void beginWritePrimitive(const char* typeName);
  virtual void endWritePrimitive();
  virtual void beginReadPrimitive(const char* typeName);
  virtual void endReadPrimitive();
  virtual void writeEnum(const EnumTag* table, int value) = 0;
  virtual void readEnum(const EnumTag* table, int& value) = 0;
  // Writes `count` bytes with their count.
  virtual void writeRawData(const void* data, unsigned int count) = 0;
  // Reads one block written by writeRawData: returns it (from the platform allocator, owned by
  // the caller, released with the platform's free) and sets `count`; null with count 0 for an
  // empty block and on any failure.
  virtual void* readRawData(unsigned int& count) = 0;
  virtual PrimitiveOperator& operator<<(const String& value) = 0;
  virtual PrimitiveOperator& operator<<(const bool& value) = 0;
  virtual PrimitiveOperator& operator<<(const float& value) = 0;
  virtual PrimitiveOperator& operator<<(const unsigned char& value) = 0;
  virtual PrimitiveOperator& operator<<(const signed char& value) = 0;
  virtual PrimitiveOperator& operator<<(const unsigned short& value) = 0;
  virtual PrimitiveOperator& operator<<(const short& value) = 0;
  virtual PrimitiveOperator& operator<<(const unsigned int& value) = 0;
  virtual PrimitiveOperator& operator<<(const int& value) = 0;
  virtual PrimitiveOperator& operator>>(String& value) = 0;
  virtual PrimitiveOperator& operator>>(bool& value) = 0;
  virtual PrimitiveOperator& operator>>(float& value) = 0;
  virtual PrimitiveOperator& operator>>(unsigned char& value) = 0;
  virtual PrimitiveOperator& operator>>(signed char& value) = 0;
  virtual PrimitiveOperator& operator>>(unsigned short& value) = 0;
  virtual PrimitiveOperator& operator>>(short& value) = 0;
  virtual PrimitiveOperator& operator>>(unsigned int& value) = 0;
  virtual PrimitiveOperator& operator>>(int& value) = 0;
  // Runs of `n` plain values of one type (array elements): writeRun encodes them and readRun
  // decodes them exactly as n single shifts of the same type in index order would, with the same
  // bytes, values and errors. The base shifts them one by one; an encoding may move a run in one
  // piece (writeElements / readElements below pick the type).
  virtual void writeRun(RUN_TYPE type, const void* elements, unsigned int n);
  virtual void readRun(RUN_TYPE type, void* elements, unsigned int n);
  // The 64-bit values: double (its IEEE 754 bits), long long and unsigned long long (two's
  // complement), 8 bytes in either binary form; each encoding writes all 64 bits.
  virtual PrimitiveOperator& operator<<(const double& value) = 0;
  virtual PrimitiveOperator& operator<<(const long long& value) = 0;
  virtual PrimitiveOperator& operator<<(const unsigned long long& value) = 0;
  virtual PrimitiveOperator& operator>>(double& value) = 0;
  virtual PrimitiveOperator& operator>>(long long& value) = 0;
  virtual PrimitiveOperator& operator>>(unsigned long long& value) = 0;
  // A std::string is encoded as the String of the same characters: the same bytes in every
  // format, so either kind of member reads what the other wrote. A text holding a zero byte is no
  // String: kERROR_INVALID_VALUE, nothing written. The base goes through a String; an encoding may
  // move the characters directly.
  virtual PrimitiveOperator& operator<<(const std::string& value);
  virtual PrimitiveOperator& operator>>(std::string& value);
  // Releases the write buffer.
  virtual ~PrimitiveOperator();

  // `n` elements of a primitive type, as `n` shifts in index order would write / read them: runs
  // of a plain type in one call of writeRun / readRun, other types one by one.
  template <class T>
  void writeElements(const T* elements, unsigned int n) {
    if constexpr (RunTypeOf<T>::kPlain) {
      if (n != 0) writeRun(RunTypeOf<T>::kType, elements, n);
    } else {
      for (unsigned int i = 0; i < n; ++i) *this << elements[i];
    }
  }
  template <class T>
  void readElements(T* elements, unsigned int n) {
    if constexpr (RunTypeOf<T>::kPlain) {
      if (n != 0) readRun(RunTypeOf<T>::kType, elements, n);
    } else {
      for (unsigned int i = 0; i < n; ++i) *this >> elements[i];
    }
  }

  // ---- long and unsigned long -------------------------------------------------------------------
  // Streams hold them in 32 bits with the encoding of int / unsigned int. A value that does not
  // fit 32 bits (long is 64 bits here) is not cut: kERROR_OUT_OF_RANGE is set and nothing is
  // written. Reading sign-extends (long) or zero-extends (unsigned long). An encoding switched to
  // 64-bit long values (isLong64) writes and reads all 64 bits through write64 / read64.
  PrimitiveOperator& operator<<(const long& value);
  PrimitiveOperator& operator>>(long& value);
  PrimitiveOperator& operator<<(const unsigned long& value);
  PrimitiveOperator& operator>>(unsigned long& value);

  // ---- state ------------------------------------------------------------------------------------
  ERROR_PRIMITIVE_OPERATOR getLastError() const { return _eError; }
  // True when long and unsigned long take 64 bits (the wide binary form); false initially.
  bool isLong64() const { return _bLong64; }
  // What an error code means, for diagnoses ("the stream ends inside a value", ...).
  static const char* getErrorText(ERROR_PRIMITIVE_OPERATOR error);
  void setTargetDatabase(ObjectDatabase* pDatabase) { _pDatabase = pDatabase; }
  const ObjectDatabase* getTargetDatabase() const { return _pDatabase; }
  // The stream reads come from (not owned); null while the operator writes.
  void setReadStream(Stream* pStream) { _readStream = pStream; }
  Stream* getReadStream() const { return _readStream; }

  // ---- write buffer -----------------------------------------------------------------------------
  unsigned int getWriteSize() const { return _writeBuffer.getSize(); }
  // The write buffer holds at most `bytes` bytes (initially 4 GiB - 8 KiB, the most one block
  // holds). A value that would pass the limit is not written: kERROR_OUT_OF_RANGE is set and
  // isWriteLimitReached() is true until trunc().
  void setWriteLimit(unsigned int bytes) { _nWriteLimit = bytes; }
  unsigned int getWriteLimit() const { return _nWriteLimit; }
  bool isWriteLimitReached() const { return _bWriteLimitReached; }
  // The first buffered byte (the processor patches sizes through it); null when empty. Requires
  // an operator without read stream ("_readStream == 0").
  unsigned char* getWriteBuffer();
  // Discards the buffered bytes and leaves a single zero byte (write size 1).
  void trunc();
  // Discards the buffered bytes (write size 0) and keeps the buffer's room, for a writer that
  // hands its stream on in pieces. The write limit and its reached mark stay as they are.
  void discardWrite() { _writeBuffer.setSize(0); }
  // Makes room for `n` bytes in the write buffer without writing anything.
  void reserveWrite(unsigned int n) { _writeBuffer.setReserve(n); }
  // Hands the buffered bytes over to `out` (which gets the block; its old contents go) and leaves
  // the write buffer empty.
  void takeWriteBuffer(Extensible<unsigned char, 64>& out) {
    out.setSize(0);
    out = std::move(_writeBuffer);
  }

 protected:
  void setError(ERROR_PRIMITIVE_OPERATOR error) { _eError = error; }
  // Switches long and unsigned long to 64 bits; an encoding that does so overrides write64 and
  // read64.
  void setLong64(bool on) { _bLong64 = on; }
  // One 64-bit value (two's complement for long). The base has no 64-bit encoding: it sets
  // kERROR_OUT_OF_RANGE and writes nothing / reads 0.
  virtual void write64(unsigned long long value);
  virtual unsigned long long read64();

  // Grows the write buffer by `n` bytes and returns the first of them (unspecified contents);
  // null, with the limit marked reached, when that would pass the write limit.
  unsigned char* _appendWrite(unsigned int n) {
    const unsigned int size = _writeBuffer.getSize();
    if (size > _nWriteLimit || n > _nWriteLimit - size) return _refuseWrite();
    _writeBuffer.setSize(size + n);
    return _writeBuffer.getPtr(size);
  }
  unsigned char* _refuseWrite();

 private:
  ERROR_PRIMITIVE_OPERATOR _eError;
  bool _bLong64;
  bool _bWriteLimitReached;
  unsigned int _nWriteLimit;
  Stream* _readStream;         // not owned
  ObjectDatabase* _pDatabase;  // not owned
  Extensible<unsigned char, 64> _writeBuffer;
};

#define TORVANE_RUN_TYPE_(T, runType)                           \
  template <>                                                   \
  struct PrimitiveOperator::RunTypeOf<T> {                      \
    static constexpr bool kPlain = true;                        \
    static constexpr PrimitiveOperator::RUN_TYPE kType = runType; \
  };
TORVANE_RUN_TYPE_(bool, kRUN_BOOL)
TORVANE_RUN_TYPE_(float, kRUN_FLOAT)
TORVANE_RUN_TYPE_(unsigned char, kRUN_U8)
TORVANE_RUN_TYPE_(signed char, kRUN_S8)
TORVANE_RUN_TYPE_(unsigned short, kRUN_U16)
TORVANE_RUN_TYPE_(short, kRUN_S16)
TORVANE_RUN_TYPE_(unsigned int, kRUN_U32)
TORVANE_RUN_TYPE_(int, kRUN_S32)
TORVANE_RUN_TYPE_(double, kRUN_DOUBLE)
TORVANE_RUN_TYPE_(long long, kRUN_S64)
TORVANE_RUN_TYPE_(unsigned long long, kRUN_U64)
#undef TORVANE_RUN_TYPE_

}  // namespace torvane
