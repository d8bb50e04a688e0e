// MemoryLogReader.h - the memory log's record layout and a checked reader of log files.
//
// A log is a sequence of records, integers little-endian. Every record starts with a 32-byte
// header:
//     0  u32 kind     (1 module list, 2 malloc, 3 memalign, 4 realloc, 5 free)
//     4  u32 serial   (0 in a module list)
//     8  u64 address  (user address of the block)
//    16  u32 size     (user size of the block)
//    20  u16 region
//    22  10 zero bytes
// A module list carries a u32 count c and c entries of 2056 bytes (u64 load bias, then the path
// in 2048 bytes, zero-padded), the entries padded with zeros to a multiple of 16. Every other
// record carries a u32 frame count f and f u64 instruction addresses, innermost first, the whole
// payload padded with zeros to a multiple of 16.
//
// The reader trusts nothing in the file: a record whose header or payload runs past the end of
// the file, an unknown kind, a header whose reserved bytes are not zero or a count beyond the
// limits below stops the reading with a message naming the offset; nothing is read or allocated
// past what the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "SystemLayer.h"

namespace kesh {
namespace internal {

class MemoryLogFormat {
 public:
  enum Kind { kMODULE = 1, kMALLOC = 2, kMEMALIGN = 3, kREALLOC = 4, kFREE = 5 };
  static const size_t kHeaderSize = 32;
  static const size_t kModulePathSize = 2048;
  static const size_t kModuleEntrySize = 8 + kModulePathSize;
  static const unsigned kMaxModulesPerList = 128;
  static const unsigned kMaxFrames = 65536;  // what a reader accepts; the writer stores fewer

  // "module", "malloc", "memalign", "realloc", "free", "new", "delete", "new_array",
  // "delete_array" for kinds 1 to 9, "none" otherwise.
  static const char* kindName(unsigned kind);
  // The kind of a name above, 0 when there is none.
  static unsigned kindOf(const char* name);
  static size_t roundUp16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }
  static size_t stackPayloadSize(unsigned frames) { return roundUp16(4 + 8 * static_cast<size_t>(frames)); }
  static size_t modulePayloadSize(unsigned modules) { return 4 + roundUp16(kModuleEntrySize * modules); }
  // The symbol lines of one address: "0x%016llX %s() + 0x%llx" (or the address alone), the
  // module path (or "<Unknown Module>") and, when known, "source(line)", each line ending in "\n".
  static std::string symbolLines(uint64_t address, const sys::SymbolLine& line);
  // Writes a header into the 32 bytes at `out`.
  static void encodeHeader(unsigned char* out, unsigned kind, uint32_t serial, uint64_t address, uint32_t size,
                           uint16_t region);
};

// One record as read; `payload` stays valid until the next call of the reader.
struct MemoryLogRecord {
  uint64_t offset;  // of the header in the file
  unsigned kind;
  uint32_t serial;
  uint64_t address;
  uint32_t size;
  uint16_t region;
  uint32_t count;  // frames, or modules of a module list
  const unsigned char* payload;

  uint64_t frame(uint32_t i) const;
  // Entry i of a module list: load bias and path (NUL-terminated within its 2048 bytes).
  uint64_t moduleBase(uint32_t i) const;
  std::string modulePath(uint32_t i) const;
  bool isAllocation() const { return kind == MemoryLogFormat::kMALLOC || kind == MemoryLogFormat::kMEMALIGN ||
                                     kind == MemoryLogFormat::kREALLOC; }
};

class MemoryLogReader {
 public:
  MemoryLogReader() = default;
  ~MemoryLogReader();
  MemoryLogReader(const MemoryLogReader&) = delete;
  MemoryLogReader& operator=(const MemoryLogReader&) = delete;

  // Opens a log for reading from its start. False (with error()) when it cannot be opened.
  bool open(const char* path);
  // The next record. False at the end of the file, or on a damaged record with error() set.
  bool next(MemoryLogRecord& record);
  // Re-reads the record at `offset` (one returned by next before) for random access.
  bool readAt(uint64_t offset, MemoryLogRecord& record);
  const std::string& error() const { return _error; }
  uint64_t fileSize() const { return _nFileSize; }

 private:
  bool fill(size_t wanted);
  bool fail(uint64_t offset, const char* what);

  FILE* _pFile = nullptr;
  uint64_t _nFileSize = 0;
  std::vector<unsigned char> _buffer;
  uint64_t _nBufferOffset = 0;  // file offset of _buffer[0]
  size_t _nPos = 0;             // next unread byte in _buffer
  size_t _nEnd = 0;             // bytes valid in _buffer
  std::string _error;
};

}  // namespace internal
}  // namespace kesh
