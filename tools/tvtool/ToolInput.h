// ToolInput.h - ToolInput, a file the tool inspects, read whole into memory.
//
// The tool reads its input once: a binary object stream as it is, a compressed stream (the
// 4-byte adapter header "QS" and a kind) decompressed through its adapter. It recognises an XML
// document by its first characters and reads nothing more of it. What starts which kind of file
// is the library's (ObjectStreamFormat, StreamAdapter::getHeaderKind). Every failure leaves one
// line in getError() and a kind of kBAD.
//
// Limits: inputs and decompressed streams above kMaxBytes are refused (an object stream cannot
// describe more: its payload size is a 32-bit number, and the tool keeps the whole stream in
// memory); a binary stream whose header does not state the file's size is refused before the
// rest of the file is read, so that a large foreign file costs one small read.
#pragma once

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

  static const size_t kMaxBytes = size_t(1) << 30;
  // Inputs above this size show a progress line when standard error is a terminal.
  static const size_t kProgressBytes = size_t(4) << 20;

  // Reads `path`.
  bool load(const char* path);

  Kind getKind() const { return _eKind; }
  Compression getCompression() const { return _eCompression; }
  const std::string& getError() const { return _error; }
  // The stream (decompressed when the file was compressed).
  const std::vector<unsigned char>& bytes() const { return _bytes; }
  size_t getFileSize() const { return _nFileSize; }

  // Reads a whole file (at most `limit` bytes) into `out`; false with a line in `error`.
  static bool readFile(const char* path, size_t limit, std::vector<unsigned char>& out, std::string& error);
  // Why `path` cannot be an input ("no such file", "is a directory"), or empty when it can.
  static std::string checkPath(const char* path);
  // A new adapter of the kind (kRLE, kLZSS or kLZW); the caller owns it.
  static torvane::StreamAdapter* newAdapter(Compression kind);

 private:
  bool _fail(const std::string& what);
  // Decompresses `packed`, written by an adapter of `kind`, into the bytes and recognises them.
  bool _decompress(const std::vector<unsigned char>& packed, Compression kind);
  // Takes the bytes as a binary stream or an XML document; otherwise fails with `otherwise`.
  bool _recognise(const char* otherwise);

  Kind _eKind = kBAD;
  Compression _eCompression = kNONE;
  std::string _error;
  std::vector<unsigned char> _bytes;
  size_t _nFileSize = 0;
};

}  // namespace tvtool
