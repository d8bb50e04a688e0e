// StreamAdapterRLE.cpp - run-length encoder and decoder.
//
// The encoder works on whole stretches instead of single bytes: it measures a run of equal bytes
// or a stretch of bytes that each differ from the next with 8-byte compares and emits the groups
// the byte-by-byte rule gives (runs of two or more become repeat groups of at most 128, the
// bytes between runs literal groups of at most 128). A literal group is built in place in the
// output buffer (from _nIOOpen on); its control byte is filled in when the group closes.
//
// The decoder copies whole groups straight into the caller's buffer in 16-byte pieces while both
// the waiting input and the caller's room hold a largest group; near either end it decodes one
// group at a time through _buffer.
#include <torvane/StreamAdapterRLE.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace torvane {

namespace {

const char kName[] = "StreamAdapterRLE";
const unsigned char kKind = 0;
const unsigned int kGroupBytes = 128;      // longest group
const unsigned int kDirectInput = 1 + kGroupBytes;  // largest encoded group

const uint64_t kOnes = 0x0101010101010101ull;
const uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// First position in [p, end) whose byte is not v.
inline const unsigned char* runEnd(const unsigned char* p, const unsigned char* end, unsigned char v) {
  const uint64_t pattern = v * kOnes;
  while (end - p >= 8) {
    const uint64_t x = load64(p) ^ pattern;
    if (x != 0) return p + (__builtin_ctzll(x) >> 3);
    p += 8;
  }
  while (p < end && *p == v) ++p;
  return p;
}

// The smallest k >= 1 with p[k] == p[k - 1] inside [p, end), or end - p when there is none.
inline size_t literalEnd(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
  while (end - q >= 9) {
    const uint64_t x = load64(q) ^ load64(q + 1);
    // Lowest zero byte of x: q[i] == q[i + 1].
    const uint64_t zero = (x - kOnes) & ~x & kHighs;
    if (zero != 0) return static_cast<size_t>(q - p) + (__builtin_ctzll(zero) >> 3) + 1;
    q += 8;
  }
  for (; q + 1 < end; ++q) {
    if (q[0] == q[1]) return static_cast<size_t>(q - p) + 1;
  }
  return static_cast<size_t>(end - p);
}

}  // namespace

StreamAdapterRLE::StreamAdapterRLE() : _nLast(0), _ptr(0), _repeat(0), _nDecoded(0) {}

StreamAdapterRLE::~StreamAdapterRLE() { flush(); }

void StreamAdapterRLE::attach(Stream* stream, bool own) {
  StreamAdapter::attach(stream, own);
  _ptr = _repeat = _nDecoded = 0;
  exchangeHeader(kKind, kName);
}

bool StreamAdapterRLE::isTerminated() const {
  if (getAdapterState() == kADAPTER_OK && getStreamMode() == kREAD && _ptr < _nDecoded) return false;
  return StreamAdapter::isTerminated();
}

// ---- encoder -----------------------------------------------------------------------------------

unsigned int StreamAdapterRLE::_write(const unsigned char* buffer, unsigned int n) {
  if (!isAvailable() || getStreamMode() != kWRITE) return 0;
  prepareIOBuffer();
  // The encoder's state in locals: stores through the byte pointers below could otherwise alias
  // the members and force them to be reloaded after every byte written.
  unsigned char* const io = _pIOBuffer;
  unsigned int used = _nIOEnd;
  unsigned int open = _nIOOpen;  // control byte of the open literal group
  unsigned int literals = _ptr;  // bytes in the open literal group
  unsigned int repeat = _repeat;
  unsigned char last = _nLast;
  auto room = [&](unsigned int need) {
    if (kIO_SIZE - used < need) {
      _nIOEnd = used;
      sendOutput(kName);
      used = _nIOEnd;
    }
  };
  auto closeLiterals = [&]() {
    io[open] = static_cast<unsigned char>(literals - 1);
    literals = 0;
    open = kIO_NONE;
  };
  auto addLiterals = [&](const unsigned char* from, unsigned int count, const unsigned char* fromEnd) {
    while (count != 0) {
      if (literals == 0) {
        // Room for the control byte, 128 bytes and the tail of a 16-byte piece.
        room(1 + kGroupBytes + 16);
        open = used++;
      }
      unsigned int take = kGroupBytes - literals;
      if (take > count) take = count;
      unsigned char* to = io + used;
      if (fromEnd - from >= static_cast<std::ptrdiff_t>(take) + 16) {
        for (unsigned int i = 0; i < take; i += 16) std::memcpy(to + i, from + i, 16);
      } else {
        std::memcpy(to, from, take);
      }
      used += take;
      literals += take;
      from += take;
      count -= take;
      if (literals == kGroupBytes) closeLiterals();
    }
  };
  auto repeatGroup = [&](unsigned int count) {
    room(2);
    io[used] = static_cast<unsigned char>(1 - static_cast<int>(count));
    io[used + 1] = last;
    used += 2;
  };

  const unsigned char* p = buffer;
  const unsigned char* const end = buffer + n;
  while (p < end) {
    if (repeat == 0) {
      last = *p++;
      repeat = 1;
    } else if (*p == last) {
      // The run goes on: the literal bytes before it form their group, the run is cut into
      // repeat groups of 128 with what is left (1 to 128) still open.
      if (literals != 0) closeLiterals();
      const unsigned char* q = runEnd(p, end, last);
      size_t total = repeat + static_cast<size_t>(q - p);
      while (total > kGroupBytes) {
        repeatGroup(kGroupBytes);
        total -= kGroupBytes;
      }
      repeat = static_cast<unsigned int>(total);
      p = q;
    } else if (repeat >= 2) {
      repeatGroup(repeat);
      last = *p++;
      repeat = 1;
    } else {
      // The last byte stands alone, and so does every following byte that differs from its
      // successor: all but the final one of the stretch become literal bytes. Inside the buffer
      // the last byte is p[-1].
      const size_t k = literalEnd(p, end);
      if (p > buffer) {
        addLiterals(p - 1, static_cast<unsigned int>(k), end);
      } else {
        const unsigned char alone = last;
        addLiterals(&alone, 1, &alone + 1);
        addLiterals(p, static_cast<unsigned int>(k - 1), end);
      }
      last = p[k - 1];
      p += k;
    }
  }
  _nIOEnd = used;
  _nIOOpen = open;
  _ptr = literals;
  _repeat = repeat;
  _nLast = last;
  return getAdapterState() == kADAPTER_OK ? n : 0;
}

void StreamAdapterRLE::appendLiterals(const unsigned char* bytes, unsigned int count, const unsigned char* bytesEnd) {
  while (count != 0) {
    if (_ptr == 0) {
      // Open a group: room for its control byte, 128 bytes and the tail of a 16-byte piece.
      if (kIO_SIZE - _nIOEnd < 1 + kGroupBytes + 16) sendOutput(kName);
      _nIOOpen = _nIOEnd++;
    }
    unsigned int take = kGroupBytes - _ptr;
    if (take > count) take = count;
    unsigned char* out = _pIOBuffer + _nIOEnd;
    if (bytesEnd - bytes >= static_cast<std::ptrdiff_t>(take) + 16) {
      for (unsigned int i = 0; i < take; i += 16) std::memcpy(out + i, bytes + i, 16);
    } else {
      std::memcpy(out, bytes, take);
    }
    _nIOEnd += take;
    _ptr += take;
    bytes += take;
    count -= take;
    if (_ptr == kGroupBytes) writeLiteralGroup();
  }
}

void StreamAdapterRLE::writeLiteralGroup() {
  KESH_ASSERT(_pStream != 0);
  KESH_ASSERT(_ptr > 0 && _ptr <= 128);
  _pIOBuffer[_nIOOpen] = static_cast<unsigned char>(_ptr - 1);
  _nIOOpen = kIO_NONE;
  _ptr = 0;
}

void StreamAdapterRLE::writeRepeatGroup() {
  KESH_ASSERT(_pStream != 0);
  KESH_ASSERT(_repeat > 0 && _repeat <= 128);
  if (kIO_SIZE - _nIOEnd < 2) sendOutput(kName);
  unsigned char* out = _pIOBuffer + _nIOEnd;
  out[0] = static_cast<unsigned char>(1 - static_cast<int>(_repeat));
  out[1] = _nLast;
  _nIOEnd += 2;
  _repeat = 0;
}

void StreamAdapterRLE::_flush() {
  if (_pStream == nullptr || getStreamMode() != kWRITE) return;
  if (isAvailable()) {
    prepareIOBuffer();
    if (_repeat == 1) {
      appendLiterals(&_nLast, 1, &_nLast + 1);
      if (_ptr != 0) writeLiteralGroup();
    } else if (_repeat > 1) {
      if (_ptr != 0) writeLiteralGroup();
      writeRepeatGroup();
    }
    sendOutput(kName);
  }
  _ptr = _repeat = 0;
  _nIOOpen = kIO_NONE;
  _pStream->flush();
}

// ---- decoder -----------------------------------------------------------------------------------

unsigned int StreamAdapterRLE::_read(unsigned char* buffer, unsigned int n) {
  if (!isAvailable() || getStreamMode() != kREAD) return 0;
  unsigned int delivered = 0;
  while (delivered < n && getAdapterState() == kADAPTER_OK) {
    const unsigned int room = n - delivered;
    if (_ptr < _nDecoded) {
      unsigned int take = _nDecoded - _ptr;
      if (take > room) take = room;
      std::memcpy(buffer + delivered, _buffer + _ptr, take);
      _ptr += take;
      delivered += take;
      continue;
    }
    if (room >= kGroupBytes) {
      const unsigned int produced = decodeDirect(buffer + delivered, room);
      if (produced != 0) {
        delivered += produced;
        continue;
      }
    }
    if (!decodeGroup()) break;
  }
  return delivered;
}

unsigned int StreamAdapterRLE::decodeDirect(unsigned char* out, unsigned int room) {
  if (_pStream->canReadAhead()) fetchInput(kDirectInput);
  if (_nIOEnd - _nIOBegin < kDirectInput) return 0;
  const unsigned char* in = _pIOBuffer + _nIOBegin;
  // Each step reads at most kDirectInput bytes from `in` and writes at most kGroupBytes to `out`
  // (whole 16-byte pieces, never more than the group's 128).
  const unsigned char* const inLast = _pIOBuffer + _nIOEnd - kDirectInput;
  unsigned char* const start = out;
  unsigned char* const outLast = out + (room - kGroupBytes);
  while (in <= inLast && out <= outLast) {
    const unsigned int c = in[0];
    if (c < 0x80) {
      const unsigned int length = c + 1;
      for (unsigned int i = 0; i < length; i += 16) std::memcpy(out + i, in + 1 + i, 16);
      in += 1 + length;
      out += length;
    } else if (c > 0x80) {
      const unsigned int length = 257 - c;
      const uint64_t pattern = in[1] * kOnes;
      for (unsigned int i = 0; i < length; i += 16) {
        std::memcpy(out + i, &pattern, 8);
        std::memcpy(out + i + 8, &pattern, 8);
      }
      in += 2;
      out += length;
    } else {
      fail(kName, "control byte 0x80 in the data");
      break;
    }
  }
  _nIOBegin = static_cast<unsigned int>(in - _pIOBuffer);
  return static_cast<unsigned int>(out - start);
}

bool StreamAdapterRLE::decodeGroup() {
  if (fetchInput(1) == 0) return false;
  const unsigned char* in = _pIOBuffer + _nIOBegin;
  const unsigned int c = in[0];
  if (c == 0x80) {
    fail(kName, "control byte 0x80 in the data");
    return false;
  }
  const unsigned int need = c < 0x80 ? c + 2 : 2;
  const unsigned int waiting = fetchInput(need);
  if (waiting < need) {
    diagnosis(kesh::kWARNING, "%s : the data ends inside a group; %u bytes dropped\n", kName, waiting);
    dropInput();
    return false;
  }
  in = _pIOBuffer + _nIOBegin;
  if (c < 0x80) {
    _nDecoded = c + 1;
    std::memcpy(_buffer, in + 1, _nDecoded);
  } else {
    _nDecoded = 257 - c;
    std::memset(_buffer, in[1], _nDecoded);
  }
  _ptr = 0;
  _nIOBegin += need;
  return true;
}

}  // namespace torvane
