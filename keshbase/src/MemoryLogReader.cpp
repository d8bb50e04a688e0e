// MemoryLogReader.cpp - record layout helpers and the checked reader of memory logs.
#if KESH_TRACKING || KESH_MEMLOG_TOOL
#include "MemoryLogReader.h"

#include <cerrno>
#include <cstring>

namespace kesh {
namespace internal {

namespace {

// Indexed by kind minus one, so kind 1 is "module"; the reader accepts all nine kinds in this
// table, not only the five kinds in the header layout.
const char* const kKindNames[] = {"module", "malloc", "memalign", "realloc", "free",
                                  "new", "delete", "new_array", "delete_array"};
const unsigned kKindCount = sizeof(kKindNames) / sizeof(kKindNames[0]);
// Each refill reads at least 1 MiB. The largest record the reader allows (32 header bytes plus a
// 524304-byte payload for 65536 frames) already fits in it.
const size_t kReadChunk = 1 << 20;

// memcpy allows unaligned offsets; the bytes are taken in host byte order.
uint32_t load32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint64_t load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

}  // namespace

const char* MemoryLogFormat::kindName(unsigned kind) {
  return kind >= 1 && kind <= kKindCount ? kKindNames[kind - 1] : "none";
}

unsigned MemoryLogFormat::kindOf(const char* name) {
  for (unsigned i = 0; i < kKindCount; ++i) {
    if (strcmp(name, kKindNames[i]) == 0) return i + 1;
  }
  return 0;
}

void MemoryLogFormat::encodeHeader(unsigned char* out, unsigned kind, uint32_t serial, uint64_t address,
                                   uint32_t size, uint16_t region) {
  const uint32_t kind32 = kind;
  // Zeroing first leaves bytes 22 to 31 zero, which next demands of every header.
  memset(out, 0, kHeaderSize);
  memcpy(out, &kind32, 4);
  memcpy(out + 4, &serial, 4);
  memcpy(out + 8, &address, 8);
  memcpy(out + 16, &size, 4);
  memcpy(out + 20, &region, 2);
}

// Each snprintf appends at offset n, right after the text before it, so the two or three lines
// come out in order in one buffer.
std::string MemoryLogFormat::symbolLines(uint64_t address, const sys::SymbolLine& line) {
  char text[3 * sizeof(line.function) + 128];
  int n;
  const unsigned long long value = address;
  if (line.hasFunction) {
    n = snprintf(text, sizeof(text), "0x%016llX %s() + 0x%llx\n", value, line.function[0] ? line.function : "(NULL)",
                 static_cast<unsigned long long>(line.offset));
  } else {
    n = snprintf(text, sizeof(text), "0x%016llX\n", value);
  }
  n += snprintf(text + n, sizeof(text) - n, "  %s\n", line.hasModule ? line.module : "<Unknown Module>");
  if (line.hasSource) {
    snprintf(text + n, sizeof(text) - n, "  %s(%lu)\n", line.source[0] ? line.source : "(NULL)", line.line);
  }
  return text;
}

// Frames start after the u32 count: frame 2 is at payload byte 4 + 16 = 20.
uint64_t MemoryLogRecord::frame(uint32_t i) const { return load64(payload + 4 + 8 * static_cast<size_t>(i)); }

uint64_t MemoryLogRecord::moduleBase(uint32_t i) const {
  // Entries are 2056 bytes apart after the count; entry 1's base is at byte 2060.
  return load64(payload + 4 + MemoryLogFormat::kModuleEntrySize * i);
}

std::string MemoryLogRecord::modulePath(uint32_t i) const {
  const char* path = reinterpret_cast<const char*>(payload + 4 + MemoryLogFormat::kModuleEntrySize * i + 8);
  // strnlen stops at 2048 bytes, so a path with no NUL stays inside its own entry.
  return std::string(path, strnlen(path, MemoryLogFormat::kModulePathSize));
}

MemoryLogReader::~MemoryLogReader() {
  if (_pFile != nullptr) fclose(_pFile);
}

bool MemoryLogReader::open(const char* path) {
  // Reopening closes any earlier file and resets the error and the buffer positions, so next
  // starts again at offset 0.
  if (_pFile != nullptr) fclose(_pFile);
  _pFile = fopen(path, "rb");
  _error.clear();
  _nBufferOffset = 0;
  _nPos = _nEnd = 0;
  if (_pFile == nullptr) {
    _error = std::string("cannot open ") + path + ": " + strerror(errno);
    return false;
  }
  // The size comes from seeking to the end; a stream that cannot seek is refused.
  if (fseeko(_pFile, 0, SEEK_END) != 0 || ftello(_pFile) < 0) {
    _error = std::string(path) + " is not a regular file";
    return false;
  }
  _nFileSize = static_cast<uint64_t>(ftello(_pFile));
  fseeko(_pFile, 0, SEEK_SET);
  return true;
}

bool MemoryLogReader::fail(uint64_t offset, const char* what) {
  char text[256];
  snprintf(text, sizeof(text), "%s at offset %llu (file size %llu)", what, static_cast<unsigned long long>(offset),
           static_cast<unsigned long long>(_nFileSize));
  _error = text;
  return false;
}

// Makes `wanted` bytes from _nPos available; the caller has checked that the file holds them.
bool MemoryLogReader::fill(size_t wanted) {
  if (_nEnd - _nPos >= wanted) return true;
  // The unread tail moves to the front and _nBufferOffset grows by the bytes already consumed, so
  // _nBufferOffset + _nPos still names the same file offset.
  if (_nEnd > _nPos) memmove(_buffer.data(), _buffer.data() + _nPos, _nEnd - _nPos);
  _nBufferOffset += _nPos;
  _nEnd -= _nPos;
  _nPos = 0;
  size_t capacity = wanted > kReadChunk ? wanted : kReadChunk;
  if (_buffer.size() < capacity) _buffer.resize(capacity);
  while (_nEnd < wanted) {
    size_t n = fread(_buffer.data() + _nEnd, 1, _buffer.size() - _nEnd, _pFile);
    // next has checked that the file holds these bytes, so a zero return here means a read
    // failure.
    if (n == 0) return false;
    _nEnd += n;
  }
  return true;
}

bool MemoryLogReader::next(MemoryLogRecord& record) {
  // Once an error is set, every call returns false until open or readAt clears it.
  if (_pFile == nullptr || !_error.empty()) return false;
  const uint64_t offset = _nBufferOffset + _nPos;
  const uint64_t left = _nFileSize - offset;
  if (left == 0) return false;
  // Each size is checked against the bytes left before fill runs, so the buffer never holds more
  // than the file has.
  if (left < MemoryLogFormat::kHeaderSize) return fail(offset, "truncated record header");
  if (!fill(MemoryLogFormat::kHeaderSize)) return fail(offset, "read error");
  const unsigned char* header = _buffer.data() + _nPos;
  record.offset = offset;
  record.kind = load32(header);
  record.serial = load32(header + 4);
  record.address = load64(header + 8);
  record.size = load32(header + 16);
  memcpy(&record.region, header + 20, 2);
  if (record.kind < 1 || record.kind > kKindCount) return fail(offset, "unknown record kind: not a memory log, or damaged");
  for (size_t i = 22; i < MemoryLogFormat::kHeaderSize; ++i) {
    if (header[i] != 0) return fail(offset, "reserved header bytes not zero: not a memory log, or damaged");
  }
  if (left < MemoryLogFormat::kHeaderSize + 4) return fail(offset, "truncated record payload");
  if (!fill(MemoryLogFormat::kHeaderSize + 4)) return fail(offset, "read error");
  record.count = load32(_buffer.data() + _nPos + MemoryLogFormat::kHeaderSize);
  size_t payload;
  if (record.kind == MemoryLogFormat::kMODULE) {
    // These caps bound the payload, and so the buffer, whatever count the file claims.
    if (record.count > MemoryLogFormat::kMaxModulesPerList) return fail(offset, "module count beyond 128");
    payload = MemoryLogFormat::modulePayloadSize(record.count);
  } else {
    if (record.count > MemoryLogFormat::kMaxFrames) return fail(offset, "frame count beyond 65536");
    payload = MemoryLogFormat::stackPayloadSize(record.count);
  }
  // left is at least header + 4 at this point, so the subtraction cannot wrap.
  if (payload > left - MemoryLogFormat::kHeaderSize) return fail(offset, "record runs past the end of the file (truncated)");
  if (!fill(MemoryLogFormat::kHeaderSize + payload)) return fail(offset, "read error");
  // This points into _buffer; the next fill may move or reallocate it, which is why a record is
  // only valid until the next call.
  record.payload = _buffer.data() + _nPos + MemoryLogFormat::kHeaderSize;
  _nPos += MemoryLogFormat::kHeaderSize + payload;
  return true;
}

bool MemoryLogReader::readAt(uint64_t offset, MemoryLogRecord& record) {
  if (_pFile == nullptr || offset >= _nFileSize) return false;
  // An offset inside the buffered window only moves _nPos; any other offset seeks and drops the
  // buffer.
  if (offset < _nBufferOffset || offset >= _nBufferOffset + _nEnd) {
    if (fseeko(_pFile, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    _nBufferOffset = offset;
    _nPos = _nEnd = 0;
  } else {
    _nPos = static_cast<size_t>(offset - _nBufferOffset);
  }
  // Clearing the error lets a record be read again after an earlier failure stopped next.
  _error.clear();
  return next(record);
}

}  // namespace internal
}  // namespace kesh
#endif
