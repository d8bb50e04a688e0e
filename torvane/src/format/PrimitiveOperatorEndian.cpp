// PrimitiveOperatorEndian.cpp - the value encodings of both byte orders.
#include <torvane/PrimitiveOperatorEndian.h>

#include <torvane/ObjectStreamFormat.h>

namespace torvane {

// The binary encodings ignore the tag table. An enumeration is stored as its int value, four bytes
// in the stream's order, and readEnum reads those four bytes back the same way.
template <bool kBig>
void PrimitiveOperatorEndian<kBig>::writeEnum(const EnumTag*, int value) { *this << value; }

template <bool kBig>
void PrimitiveOperatorEndian<kBig>::readEnum(const EnumTag*, int& value) { *this >> value; }

// Both text types, this String and the std::string overload further down, go through writeString.
// Their stored form is therefore decided there, not in this template.
template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const String& value) {
  // The count includes the terminating zero; its width is the form's.
  writeString(value);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const bool& value) {
  // A bool takes one byte, 0xFF for true and 0x00 for false. If _appendWrite returns null, nothing
  // is written.
  if (unsigned char* out = _appendWrite(1)) *out = value ? 0xFF : 0x00;
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const float& value) {
  // The float is copied by its bits into an unsigned int, so NaN payloads and the sign of zero
  // survive. It is then written as 32 bits in the stream's order.
  unsigned int bits;
  __builtin_memcpy(&bits, &value, 4);
  _write32(bits, kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const unsigned char& value) {
  // One byte goes straight into the write buffer, with no byte order involved.
  if (unsigned char* out = _appendWrite(1)) *out = value;
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const signed char& value) {
  // The two's-complement byte is stored as is: -1 becomes 0xFF.
  if (unsigned char* out = _appendWrite(1)) *out = static_cast<unsigned char>(value);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const unsigned short& value) {
  _write16(value, kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const short& value) {
  // The cast keeps the 16 bits, so -2 is written as 0xFFFE and read back as -2 by the matching
  // reader.
  _write16(static_cast<unsigned short>(value), kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const unsigned int& value) {
  _write32(value, kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const int& value) {
  _write32(static_cast<unsigned int>(value), kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(String& value) {
  readString(value);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(bool& value) {
  unsigned char byte = 0;
  // Any nonzero byte reads as true, not only the 0xFF that is written. On a short read the byte
  // stays zero, so the value becomes false.
  _readBytes(&byte, 1);
  value = byte != 0;
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(float& value) {
  // This is the reverse of the float writer: 32 bits in the stream's order, then copied by bits
  // into the float.
  const unsigned int bits = _read32(kBig);
  __builtin_memcpy(&value, &bits, 4);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(unsigned char& value) {
  _readBytes(&value, 1);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(signed char& value) {
  // The byte is copied as is, so 0xFF reads back as -1.
  _readBytes(&value, 1);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(unsigned short& value) {
  value = _read16(kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(short& value) {
  // The 16 bits are reinterpreted as a short: 0xFFFE gives -2.
  value = static_cast<short>(_read16(kBig));
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(unsigned int& value) {
  value = _read32(kBig);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(int& value) {
  value = static_cast<int>(_read32(kBig));
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const double& value) {
  // Doubles are stored by their 64 bits through writeU64, as the 64-bit integers are.
  unsigned long long bits;
  __builtin_memcpy(&bits, &value, 8);
  writeU64(bits);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const long long& value) {
  // The cast keeps the bit pattern, so -1 is written as all ones.
  writeU64(static_cast<unsigned long long>(value));
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const unsigned long long& value) {
  writeU64(value);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(double& value) {
  const unsigned long long bits = readU64();
  __builtin_memcpy(&value, &bits, 8);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(long long& value) {
  value = static_cast<long long>(readU64());
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(unsigned long long& value) {
  value = readU64();
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator<<(const std::string& value) {
  writeString(value);
  return *this;
}

template <bool kBig>
PrimitiveOperator& PrimitiveOperatorEndian<kBig>::operator>>(std::string& value) {
  readString(value);
  return *this;
}

namespace {

// Bytes of one value of a run type in a binary stream.
unsigned int runWidth(PrimitiveOperator::RUN_TYPE type) {
  // Every type not listed here, kRUN_BOOL among them, counts one byte. Bools are therefore
  // converted one value per byte in writeRun and readRun.
  switch (type) {
    case PrimitiveOperator::kRUN_U16:
    case PrimitiveOperator::kRUN_S16:
      return 2;
    case PrimitiveOperator::kRUN_FLOAT:
    case PrimitiveOperator::kRUN_U32:
    case PrimitiveOperator::kRUN_S32:
      return 4;
    case PrimitiveOperator::kRUN_DOUBLE:
    case PrimitiveOperator::kRUN_S64:
    case PrimitiveOperator::kRUN_U64:
      return 8;
    default:
      return 1;
  }
}

// The stream's byte order is the host's.
template <bool kBig>
constexpr bool hostOrder() {
  // When this holds, runs of any width are copied as they lie in memory. Otherwise each value is
  // byte-swapped.
  return kBig == (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
}

}  // namespace

template <bool kBig>
void PrimitiveOperatorEndian<kBig>::writeRun(RUN_TYPE type, const void* elements, unsigned int n) {
  // The product is taken in 64 bits so it cannot wrap. For example, 600 million doubles make 4.8e9
  // bytes, which is over 0x7FFFFFFF, so they go to the base class one value at a time.
  const unsigned int width = runWidth(type);
  // Runs that could not be one block of the write buffer go value by value (and fail there).
  if (static_cast<unsigned long long>(n) * width > 0x7FFFFFFFull) {
    PrimitiveOperator::writeRun(type, elements, n);
    return;
  }
  // One contiguous block of n * width bytes is taken. When no block is given, nothing is written.
  unsigned char* out = _appendWrite(n * width);
  if (out == nullptr) return;
  // Bools are normalized to 0xFF and 0x00, the same bytes the single-bool writer produces.
  if (type == kRUN_BOOL) {
    const bool* p = static_cast<const bool*>(elements);
    for (unsigned int i = 0; i < n; ++i) out[i] = p[i] ? 0xFF : 0x00;
  } else if (width == 1 || hostOrder<kBig>()) {
    // Example: PrimitiveOperatorEndian<false> on a little-endian host copies the whole run with
    // one memcpy.
    __builtin_memcpy(out, elements, n * width);
  } else if (width == 2) {
    const unsigned short* p = static_cast<const unsigned short*>(elements);
    for (unsigned int i = 0; i < n; ++i) {
      // Each value is swapped, then copied by memcpy, because the destination in the buffer may
      // not be aligned for the type.
      const unsigned short v = __builtin_bswap16(p[i]);
      __builtin_memcpy(out + 2 * i, &v, 2);
    }
  } else if (width == 4) {
    const unsigned int* p = static_cast<const unsigned int*>(elements);
    for (unsigned int i = 0; i < n; ++i) {
      const unsigned int v = __builtin_bswap32(p[i]);
      __builtin_memcpy(out + 4 * i, &v, 4);
    }
  } else {
    const unsigned long long* p = static_cast<const unsigned long long*>(elements);
    for (unsigned int i = 0; i < n; ++i) {
      const unsigned long long v = __builtin_bswap64(p[i]);
      __builtin_memcpy(out + 8 * i, &v, 8);
    }
  }
}

// Runs are read the same way they are written: bools per byte, host-order and single-byte runs by
// copy, and the rest by swapping.
template <bool kBig>
void PrimitiveOperatorEndian<kBig>::readRun(RUN_TYPE type, void* elements, unsigned int n) {
  const unsigned int width = runWidth(type);
  // _takeRun yields the next n * width bytes where they already lie. When it gives null, the base
  // class readRun reads value by value instead.
  const unsigned char* in = _takeRun(static_cast<unsigned long long>(n) * width);
  if (in == nullptr) {
    PrimitiveOperator::readRun(type, elements, n);
    return;
  }
  if (type == kRUN_BOOL) {
    bool* p = static_cast<bool*>(elements);
    // Any nonzero byte becomes true, matching the single-bool reader.
    for (unsigned int i = 0; i < n; ++i) p[i] = in[i] != 0;
  } else if (width == 1 || hostOrder<kBig>()) {
    __builtin_memcpy(elements, in, static_cast<size_t>(n) * width);
  } else if (width == 2) {
    unsigned short* p = static_cast<unsigned short*>(elements);
    for (unsigned int i = 0; i < n; ++i) {
      unsigned short v;
      // The source bytes may be unaligned, so each value is first copied into a local and then
      // swapped.
      __builtin_memcpy(&v, in + 2 * i, 2);
      p[i] = __builtin_bswap16(v);
    }
  } else if (width == 4) {
    unsigned int* p = static_cast<unsigned int*>(elements);
    for (unsigned int i = 0; i < n; ++i) {
      unsigned int v;
      __builtin_memcpy(&v, in + 4 * i, 4);
      p[i] = __builtin_bswap32(v);
    }
  } else {
    unsigned long long* p = static_cast<unsigned long long*>(elements);
    for (unsigned int i = 0; i < n; ++i) {
      unsigned long long v;
      __builtin_memcpy(&v, in + 8 * i, 8);
      p[i] = __builtin_bswap64(v);
    }
  }
}

// These two explicit instantiations, little-endian (false) and big-endian (true), are what make
// the template definitions in this file usable elsewhere.
template class PrimitiveOperatorEndian<false>;
template class PrimitiveOperatorEndian<true>;

}  // namespace torvane
