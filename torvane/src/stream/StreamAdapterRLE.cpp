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

// The encoder's state in locals while it runs: stores through the byte pointers below could
// otherwise alias the adapter's members and force them to be reloaded after every byte written.
// _write and _flush both emit their groups through it; store() hands the state back. Its steps
// are inlined into their caller, where the encoder is a local whose address is never taken, so
// that its state stays in registers.
#define KESH_RLE_STEP __attribute__((always_inline)) inline
class StreamAdapterRLE::Encoder {
 public:
  explicit Encoder(StreamAdapterRLE& adapter)
      : _adapter(adapter),
        _pIO(adapter._pIOBuffer),
        _nUsed(adapter._nIOEnd),
        _nOpen(adapter._nIOOpen),
        _nLiterals(adapter._ptr),
        _nRepeat(adapter._repeat),
        _nLast(adapter._nLast) {}

  KESH_RLE_STEP void store() {
    _adapter._nIOEnd = _nUsed;
    _adapter._nIOOpen = _nOpen;
    _adapter._ptr = _nLiterals;
    _adapter._repeat = _nRepeat;
    _adapter._nLast = _nLast;
  }

  // Sends the output down when fewer than `need` bytes are free (no literal group is open then).
  KESH_RLE_STEP void room(unsigned int need) {
    if (kIO_SIZE - _nUsed < need) {
      _adapter._nIOEnd = _nUsed;
      _adapter.sendOutput(kName);
      _nUsed = _adapter._nIOEnd;
    }
  }

  // Closes the open literal group: its bytes are in the output already, its control byte is set.
  KESH_RLE_STEP void closeLiterals() {
    _pIO[_nOpen] = static_cast<unsigned char>(_nLiterals - 1);
    _nLiterals = 0;
    _nOpen = kIO_NONE;
  }

  // Adds the `count` bytes at `from` (readable up to `fromEnd`) to the open literal group,
  // opening one as needed and closing each that fills; copies in 16-byte pieces where the
  // source allows reading past the bytes taken.
  KESH_RLE_STEP void addLiterals(const unsigned char* from, unsigned int count, const unsigned char* fromEnd) {
    while (count != 0) {
      if (_nLiterals == 0) {
        // Room for the control byte, 128 bytes and the tail of a 16-byte piece.
        room(1 + kGroupBytes + 16);
        _nOpen = _nUsed++;
      }
      unsigned int take = kGroupBytes - _nLiterals;
      if (take > count) take = count;
      unsigned char* to = _pIO + _nUsed;
      if (fromEnd - from >= static_cast<std::ptrdiff_t>(take) + 16) {
        for (unsigned int i = 0; i < take; i += 16) std::memcpy(to + i, from + i, 16);
      } else {
        std::memcpy(to, from, take);
      }
      _nUsed += take;
      _nLiterals += take;
      from += take;
      count -= take;
      if (_nLiterals == kGroupBytes) closeLiterals();
    }
  }

  // A repeat group of `count` (2 to 128) copies of the last byte.
  KESH_RLE_STEP void repeatGroup(unsigned int count) {
    room(2);
    _pIO[_nUsed] = static_cast<unsigned char>(1 - static_cast<int>(count));
    _pIO[_nUsed + 1] = _nLast;
    _nUsed += 2;
  }

  // Encodes the bytes [p, end) of a buffer starting at `buffer`.
  KESH_RLE_STEP void encode(const unsigned char* buffer, const unsigned char* p, const unsigned char* const end) {
    while (p < end) {
      if (_nRepeat == 0) {
        _nLast = *p++;
        _nRepeat = 1;
      } else if (*p == _nLast) {
        // The run goes on: the literal bytes before it form their group, the run is cut into
        // repeat groups of 128 with what is left (1 to 128) still open.
        if (_nLiterals != 0) closeLiterals();
        const unsigned char* q = runEnd(p, end, _nLast);
        size_t total = _nRepeat + static_cast<size_t>(q - p);
        while (total > kGroupBytes) {
          repeatGroup(kGroupBytes);
          total -= kGroupBytes;
        }
        _nRepeat = static_cast<unsigned int>(total);
        p = q;
      } else if (_nRepeat >= 2) {
        repeatGroup(_nRepeat);
        _nLast = *p++;
        _nRepeat = 1;
      } else {
        // The last byte stands alone, and so does every following byte that differs from its
        // successor: all but the final one of the stretch become literal bytes. Inside the
        // buffer the last byte is p[-1].
        const size_t k = literalEnd(p, end);
        if (p > buffer) {
          addLiterals(p - 1, static_cast<unsigned int>(k), end);
        } else {
          const unsigned char alone = _nLast;
          addLiterals(&alone, 1, &alone + 1);
          addLiterals(p, static_cast<unsigned int>(k - 1), end);
        }
        _nLast = p[k - 1];
        p += k;
      }
    }
  }

  // Ends the pending run: a lone last byte joins the literal group, a run becomes a repeat
  // group; the open literal group closes.
  KESH_RLE_STEP void finish() {
    if (_nRepeat == 1) {
      const unsigned char alone = _nLast;
      addLiterals(&alone, 1, &alone + 1);
    }
    if (_nLiterals != 0) closeLiterals();
    if (_nRepeat > 1) repeatGroup(_nRepeat);
    _nRepeat = 0;
  }

 private:
  StreamAdapterRLE& _adapter;
  unsigned char* const _pIO;
  unsigned int _nUsed;
  unsigned int _nOpen;       // control byte of the open literal group
  unsigned int _nLiterals;   // bytes in the open literal group
  unsigned int _nRepeat;
  unsigned char _nLast;
};
#undef KESH_RLE_STEP

unsigned int StreamAdapterRLE::_write(const unsigned char* buffer, unsigned int n) {
  if (!isAvailable() || getStreamMode() != kWRITE) return 0;
  prepareIOBuffer();
  Encoder encoder(*this);
  encoder.encode(buffer, buffer, buffer + n);
  encoder.store();
  return getAdapterState() == kADAPTER_OK ? n : 0;
}

void StreamAdapterRLE::_flush() {
  if (_pStream == nullptr || getStreamMode() != kWRITE) return;
  if (isAvailable()) {
    prepareIOBuffer();
    Encoder encoder(*this);
    encoder.finish();
    encoder.store();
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
