// ToolInput.h - ToolInput, a file the tool inspects, read in place where it can be.
//
// A regular file is mapped read-only (kesh::FileSystem::mapFile): a command reads the bytes it
// needs where they lie, pages come in as they are touched, and nothing is copied; a 1 GB stream
// costs info its header, schema and one pass of the CRC. A file that cannot be mapped (a named
// pipe, a device) is read into memory. A compressed stream (the 4-byte adapter header "QS" and a
// kind) is decompressed into memory through its adapter: the parser and the library's reader take
// one block of bytes. An XML document is recognised by its first characters and its prolog. What
// starts which kind of file is the library's (ObjectStreamFormat, StreamAdapter::getHeaderKind).
// Every failure leaves one line in getError() and a kind of kBAD.
//
// Limits: a binary stream, a decompressed stream and an input read into memory are refused
// above ObjectStreamFormat::kMaxStreamSize, the largest stream the library writes or reads (its
// payload size is a 32-bit number and the library builds a stream in one block); a binary
// stream whose header does not state the file's size is refused from its first 16 bytes, so that
// a large foreign file costs one small read. A mapped XML document has no limit of its own: the
// library's XML reader reads it as a stream.
#pragma once

#include <keshbase/FileSystem.h>
#include <torvane/StreamAdapter.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tvtool {

class ToolInput {
 public:
  enum Kind { kBAD = 0, kBINARY = 1, kXML = 2 };
  // Adapter kinds of the 4-byte header (StreamAdapter::getHeaderKind).
  enum Compression {
    kNONE = -1,
    kRLE = torvane::StreamAdapter::kKIND_RLE,
    kLZSS = torvane::StreamAdapter::kKIND_LZSS,
    kLZW = torvane::StreamAdapter::kKIND_LZW
  };

  // Inputs above this size show a progress line when standard error is a terminal.
  static const size_t kProgressBytes = size_t(4) << 20;

  ToolInput() = default;
  ~ToolInput();
  ToolInput(const ToolInput&) = delete;
  ToolInput& operator=(const ToolInput&) = delete;

  // Opens `path` and recognises it: a binary stream or an XML document as it is, a compressed
  // stream decompressed.
  bool load(const char* path);
  // Opens `path` as bytes of any kind (compress and decompress): mapped, or read into memory up
  // to the largest stream when it cannot be mapped. The kind stays kBAD.
  bool open(const char* path);

  Kind getKind() const { return _eKind; }
  Compression getCompression() const { return _eCompression; }
  const std::string& getError() const { return _error; }
  // The stream (decompressed when the file was compressed); valid while the input lives.
  const unsigned char* data() const { return _pData; }
  size_t size() const { return _nSize; }
  size_t getFileSize() const { return _nFileSize; }
  // True when the bytes are the file's, mapped (not copied into memory).
  bool isMapped() const { return _pMapping != nullptr; }
  // Lets the pages of the `size` bytes at `data` (within data()) leave memory for now, when they
  // are mapped: a command that has read them and reads no more of them keeps its resident size
  // small. The bytes stay valid (they are read from the file again when touched).
  void releasePages(const unsigned char* data, size_t size) const {
    kesh::FileSystem::releaseMappedPages(_pMapping, data, size);
  }

  // Why `path` cannot be an input ("no such file", "is a directory"), or empty when it can.
  static std::string checkPath(const char* path);
  // A new adapter of the kind (kRLE, kLZSS or kLZW); the caller owns it.
  static torvane::StreamAdapter* newAdapter(Compression kind);
  // "more than 4,294,959,104 bytes": the largest stream, as the messages about it say it.
  static std::string largestStreamText();

 private:
  bool _fail(const std::string& what);
  void _release();
  // Reads a file that cannot be mapped into _bytes, at most the largest stream.
  bool _readWhole(const char* path);
  // Decompresses the bytes, written by an adapter of `kind`, into memory and recognises them.
  bool _decompress(Compression kind);
  // Takes the bytes as a binary stream or an XML document; otherwise fails with `otherwise`.
  bool _recognise(const char* otherwise);

  Kind _eKind = kBAD;
  Compression _eCompression = kNONE;
  std::string _error;
  kesh::FileSystem::Mapping* _pMapping = nullptr;
  std::vector<unsigned char> _bytes;  // what is not mapped: read or decompressed
  const unsigned char* _pData = nullptr;
  size_t _nSize = 0;
  size_t _nFileSize = 0;
};

}  // namespace tvtool
