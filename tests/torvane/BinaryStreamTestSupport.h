// BinaryStreamTestSupport.h - writing a database as a binary object stream into memory and reading
// one back, for the tests of the binary format.
#pragma once

#include <torvane/ChunkProcessorBinary.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectDatabase.h>

#include <vector>

namespace torvane_test {

typedef std::vector<unsigned char> Bytes;

// The stream of `db` in the byte order; empty when the write fails.
inline Bytes writeBinary(torvane::ObjectDatabase& db, torvane::ChunkProcessorBinary::ENDIAN endian) {
  torvane::MemoryStream stream;
  stream.initializeWriteBuffer(0);
  torvane::ChunkProcessorBinary processor;
  processor.setEndian(endian);
  if (!processor.write(&stream, &db)) return Bytes();
  const unsigned char* p = stream.getWriteBuffer();
  return p != nullptr ? Bytes(p, p + stream.getWriteSize()) : Bytes();
}

// Reads a database from memory; `hint`: pass the size as the stream size hint.
inline torvane::ObjectDatabase* readBinary(const Bytes& bytes, bool hint = false) {
  torvane::MemoryStream stream;
  stream.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
  torvane::ChunkProcessorBinary processor;
  if (hint) processor.hintStreamSize(static_cast<unsigned int>(bytes.size()));
  return processor.parse(&stream);
}

}  // namespace torvane_test
