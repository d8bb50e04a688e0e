// PrimitiveOperator.cpp - state, write buffer and the 32-bit forms of long of every encoder.
#include <torvane/PrimitiveOperator.h>

#include <torvane/ObjectStreamFormat.h>

namespace torvane {

// A new operator has no error and writes long as 32 bits. Its write limit is the format's largest
// stream size, and it has neither a read stream nor a database.
PrimitiveOperator::PrimitiveOperator()
    : _eError(kERROR_NONE),
      _bLong64(false),
      _bWriteLimitReached(false),
      _nWriteLimit(ObjectStreamFormat::kMaxStreamSize),
      _readStream(nullptr),
      _pDatabase(nullptr) {}

// Records both that the limit was hit and an out-of-range error, and returns null to a caller that
// was asking for room to write.
unsigned char* PrimitiveOperator::_refuseWrite() {
  _bWriteLimitReached = true;
  setError(kERROR_OUT_OF_RANGE);
  return nullptr;
}

PrimitiveOperator::~PrimitiveOperator() {}

// A value outside the listed errors falls through to the general text.
const char* PrimitiveOperator::getErrorText(ERROR_PRIMITIVE_OPERATOR error) {
  switch (error) {
    case kERROR_NONE: return "no error";
    case kERROR_INVALID_VALUE: return "a value cannot be read as its type";
    case kERROR_UNKNOWN_ENUM: return "an enumeration value is unknown";
    case kERROR_MISSING_VALUE: return "a value is missing";
    case kERROR_SHORT_READ: return "the stream ends inside a value";
    case kERROR_OUT_OF_RANGE: return "a value is out of range";
  }
  return "the value cannot be read";
}

// These brackets around a named primitive do nothing in this class.
void PrimitiveOperator::beginWritePrimitive(const char*) {}
void PrimitiveOperator::endWritePrimitive() {}
void PrimitiveOperator::beginReadPrimitive(const char*) {}
void PrimitiveOperator::endReadPrimitive() {}

// In this class a 64-bit value cannot be written or read: each attempt records out-of-range, and
// read64() yields 0.
void PrimitiveOperator::write64(unsigned long long) { setError(kERROR_OUT_OF_RANGE); }

unsigned long long PrimitiveOperator::read64() {
  setError(kERROR_OUT_OF_RANGE);
  return 0;
}

// With _bLong64 the value goes out through write64(). Otherwise it must pass originalHoldsLong();
// if it does not, the error is recorded and nothing is written. If it does, it is narrowed and
// written as an int.
PrimitiveOperator& PrimitiveOperator::operator<<(const long& value) {
  if (_bLong64) {
    write64(static_cast<unsigned long long>(value));
    return *this;
  }
  if (!ObjectStreamFormat::originalHoldsLong(value)) {
    setError(kERROR_OUT_OF_RANGE);
    return *this;
  }
  const int narrow = static_cast<int>(value);
  return *this << narrow;
}

// Without _bLong64 the value is read as an int and widened. It takes whatever the int read leaves
// in narrow, which starts at 0.
PrimitiveOperator& PrimitiveOperator::operator>>(long& value) {
  if (_bLong64) {
    value = static_cast<long>(read64());
    return *this;
  }
  int narrow = 0;
  *this >> narrow;
  value = narrow;
  return *this;
}

// The unsigned counterpart of the long writer, checked with originalHoldsUnsignedLong() before
// narrowing to unsigned int.
PrimitiveOperator& PrimitiveOperator::operator<<(const unsigned long& value) {
  if (_bLong64) {
    write64(value);
    return *this;
  }
  if (!ObjectStreamFormat::originalHoldsUnsignedLong(value)) {
    setError(kERROR_OUT_OF_RANGE);
    return *this;
  }
  const unsigned int narrow = static_cast<unsigned int>(value);
  return *this << narrow;
}

PrimitiveOperator& PrimitiveOperator::operator>>(unsigned long& value) {
  if (_bLong64) {
    value = static_cast<unsigned long>(read64());
    return *this;
  }
  unsigned int narrow = 0;
  *this >> narrow;
  value = narrow;
  return *this;
}

// A string holding a NUL is refused, because the String built from c_str() would end at the first
// NUL: "a\0b" would be written as "a".
PrimitiveOperator& PrimitiveOperator::operator<<(const std::string& value) {
  if (value.find('\0') != std::string::npos) {
    setError(kERROR_INVALID_VALUE);
    return *this;
  }
  const String text(value.c_str());
  return *this << text;
}

// value is assigned only while no error is recorded, so after any error it keeps its old contents.
PrimitiveOperator& PrimitiveOperator::operator>>(std::string& value) {
  String text;
  *this >> text;
  if (getLastError() == kERROR_NONE) value.assign(text.get(), text.getLength());
  return *this;
}

namespace {

// Each element goes through its own typed operator, so it gets that type's encoding and error
// checks.
template <class T>
void writeEach(PrimitiveOperator& encoder, const void* elements, unsigned int n) {
  const T* p = static_cast<const T*>(elements);
  for (unsigned int i = 0; i < n; ++i) encoder << p[i];
}

template <class T>
void readEach(PrimitiveOperator& decoder, void* elements, unsigned int n) {
  T* p = static_cast<T*>(elements);
  for (unsigned int i = 0; i < n; ++i) decoder >> p[i];
}

}  // namespace

// The element type selects the operator used for every element. A type not listed writes nothing.
void PrimitiveOperator::writeRun(RUN_TYPE type, const void* elements, unsigned int n) {
  switch (type) {
    case kRUN_BOOL: writeEach<bool>(*this, elements, n); break;
    case kRUN_FLOAT: writeEach<float>(*this, elements, n); break;
    case kRUN_U8: writeEach<unsigned char>(*this, elements, n); break;
    case kRUN_S8: writeEach<signed char>(*this, elements, n); break;
    case kRUN_U16: writeEach<unsigned short>(*this, elements, n); break;
    case kRUN_S16: writeEach<short>(*this, elements, n); break;
    case kRUN_U32: writeEach<unsigned int>(*this, elements, n); break;
    case kRUN_S32: writeEach<int>(*this, elements, n); break;
    case kRUN_DOUBLE: writeEach<double>(*this, elements, n); break;
    case kRUN_S64: writeEach<long long>(*this, elements, n); break;
    case kRUN_U64: writeEach<unsigned long long>(*this, elements, n); break;
  }
}

// Mirrors writeRun(): each element is read through its typed operator, and a type not listed reads
// nothing.
void PrimitiveOperator::readRun(RUN_TYPE type, void* elements, unsigned int n) {
  switch (type) {
    case kRUN_BOOL: readEach<bool>(*this, elements, n); break;
    case kRUN_FLOAT: readEach<float>(*this, elements, n); break;
    case kRUN_U8: readEach<unsigned char>(*this, elements, n); break;
    case kRUN_S8: readEach<signed char>(*this, elements, n); break;
    case kRUN_U16: readEach<unsigned short>(*this, elements, n); break;
    case kRUN_S16: readEach<short>(*this, elements, n); break;
    case kRUN_U32: readEach<unsigned int>(*this, elements, n); break;
    case kRUN_S32: readEach<int>(*this, elements, n); break;
    case kRUN_DOUBLE: readEach<double>(*this, elements, n); break;
    case kRUN_S64: readEach<long long>(*this, elements, n); break;
    case kRUN_U64: readEach<unsigned long long>(*this, elements, n); break;
  }
}

// Only meaningful while no read stream is set, as the assertion requires.
unsigned char* PrimitiveOperator::getWriteBuffer() {
  KESH_ASSERT(_readStream == 0);
  return _writeBuffer.getPtr(0);
}

// Clears the limit flag and leaves the buffer as a single zero byte; a recorded error is not
// reset.
void PrimitiveOperator::trunc() {
  _bWriteLimitReached = false;
  _writeBuffer.setSize(1);
  *_writeBuffer.getPtr(0) = 0;
}

}  // namespace torvane
