// ToolInput.cpp - reading, recognising and decompressing the tool's input.
#include "ToolInput.h"

#include "Progress.h"

#include <keshbase/FileSystem.h>
#include <torvane/MemoryStream.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/StreamAdapterLZSS.h>
#include <torvane/StreamAdapterLZW.h>
#include <torvane/StreamAdapterRLE.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tvtool {

using torvane::ObjectStreamFormat;

namespace {
const size_t kChunk = size_t(1) << 20;
const size_t kHeaderSize = ObjectStreamFormat::kHeaderSize;
const char kNoObjectStream[] =
    "not an object stream (neither \"TRVX\", \"XVRT\", \"TRVW\", \"WVRT\", a compressed stream nor "
    "XML)";

// Either form of the binary object stream: the original one or the wide one.
bool hasEitherBinaryMagic(const unsigned char* bytes, size_t size) {
  return ObjectStreamFormat::hasBinaryMagic(bytes, size) ||
         ObjectStreamFormat::hasWideBinaryMagic(bytes, size);
}

uint32_t littleEndianWord(const unsigned char* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint32_t bigEndianWord(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Where the content of `head` starts: after a UTF-8 byte-order mark and white space.
size_t firstContent(const std::vector<unsigned char>& head) {
  size_t i = head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
  while (i < head.size() &&
         (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n'))
    ++i;
  return i;
}

// Closes a FILE on every way out.
struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
}  // namespace

std::string ToolInput::checkPath(const char* path) {
  switch (kesh::FileSystem::getPathKind(path)) {
    case kesh::FileSystem::kPATH_NONE:
      return "no such file";
    case kesh::FileSystem::kPATH_DIRECTORY:
      return "is a directory";
    default:
      return std::string();
  }
}

bool ToolInput::readFile(const char* path, size_t limit, std::vector<unsigned char>& out, std::string& error) {
  out.clear();
  error = checkPath(path);
  if (!error.empty()) return false;
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  // The size is a hint for the progress line and the first reservation; the read itself stops
  // at the limit whatever the file claims.
  long claimed = -1;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) claimed = std::ftell(file.get());
  std::rewind(file.get());
  if (claimed > 0 && static_cast<unsigned long>(claimed) > limit) {
    error = "too large (more than 1 GiB)";
    return false;
  }
  const size_t expected = claimed > 0 ? static_cast<size_t>(claimed) : 0;
  Progress progress("reading", path, expected, expected > kProgressBytes);
  out.reserve(expected);
  for (;;) {
    const size_t old = out.size();
    if (old > limit) {
      error = "too large (more than 1 GiB)";
      out.clear();
      return false;
    }
    out.resize(old + kChunk);
    const size_t got = std::fread(out.data() + old, 1, kChunk, file.get());
    out.resize(old + got);
    progress.update(out.size());
    if (got < kChunk) break;
  }
  if (std::ferror(file.get())) {
    error = std::string("cannot read: ") + std::strerror(errno);
    out.clear();
    return false;
  }
  if (out.size() > limit) {
    error = "too large (more than 1 GiB)";
    out.clear();
    return false;
  }
  return true;
}

torvane::StreamAdapter* ToolInput::newAdapter(Compression kind) {
  if (kind == kRLE) return new torvane::StreamAdapterRLE();
  if (kind == kLZSS) return new torvane::StreamAdapterLZSS();
  return new torvane::StreamAdapterLZW();
}

bool ToolInput::_fail(const std::string& what) {
  _error = what;
  _eKind = kBAD;
  _bytes.clear();
  return false;
}

bool ToolInput::load(const char* path) {
  _eKind = kBAD;
  _eCompression = kNONE;
  _error.clear();
  std::string error = checkPath(path);
  if (!error.empty()) return _fail(error);

  // The first bytes decide; a binary stream's header states the size the file must have.
  std::vector<unsigned char> head;
  {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return _fail(std::string("cannot open: ") + std::strerror(errno));
    head.resize(kHeaderSize);
    head.resize(std::fread(head.data(), 1, head.size(), file.get()));
    if (std::ferror(file.get())) return _fail(std::string("cannot read: ") + std::strerror(errno));
  }
  if (head.empty()) return _fail("the file is empty");

  const bool binary = hasEitherBinaryMagic(head.data(), head.size());
  if (binary && head.size() == kHeaderSize) {
    // Only the payload size matters here (at the same place in both forms): the full header check
    // runs on the whole stream.
    const uint32_t magic = littleEndianWord(head.data());
    const bool big = magic != ObjectStreamFormat::kMagicLE && magic != ObjectStreamFormat::kMagicWideLE;
    const uint64_t payload =
        big ? bigEndianWord(head.data() + 8) : littleEndianWord(head.data() + 8);
    if (payload + kHeaderSize > kMaxBytes) {
      return _fail("the stream is too large (more than 1 GiB)");
    }
    std::vector<unsigned char> probe;
    if (!readFile(path, payload + kHeaderSize, probe, error)) {
      if (error.rfind("too large", 0) == 0) {
        return _fail("the stream's header states a payload size smaller than the file");
      }
      return _fail(error);
    }
    _nFileSize = probe.size();
    _bytes.swap(probe);
    _eKind = kBINARY;
    return true;
  }
  // XML may start after a byte-order mark and any amount of white space: when its first
  // characters are not within the head, the whole file decides.
  const bool undecided = head.size() == kHeaderSize && firstContent(head) + 4 > head.size();
  if (!binary && !undecided &&
      torvane::StreamAdapter::getHeaderKind(head.data(), head.size()) < 0 &&
      !ObjectStreamFormat::looksLikeXML(head.data(), head.size())) {
    return _fail(kNoObjectStream);
  }
  if (!readFile(path, kMaxBytes, _bytes, error)) return _fail(error);
  _nFileSize = _bytes.size();

  const int compression = torvane::StreamAdapter::getHeaderKind(_bytes.data(), _bytes.size());
  if (compression >= 0) {
    std::vector<unsigned char> packed;
    packed.swap(_bytes);
    return _decompress(packed, static_cast<Compression>(compression));
  }
  return _recognise(kNoObjectStream);  // a binary stream shorter than a header: the parser says so
}

bool ToolInput::_recognise(const char* otherwise) {
  if (hasEitherBinaryMagic(_bytes.data(), _bytes.size())) {
    _eKind = kBINARY;
    return true;
  }
  if (ObjectStreamFormat::looksLikeXML(_bytes.data(), _bytes.size())) {
    if (ObjectStreamFormat::declaresDocumentType(_bytes.data(), _bytes.size())) {
      return _fail("an XML document with a DOCTYPE is refused");
    }
    _eKind = kXML;
    return true;
  }
  return _fail(otherwise);
}

bool ToolInput::_decompress(const std::vector<unsigned char>& packed, Compression kind) {
  _eCompression = kind;
  // The source outlives the adapter, which flushes it when it detaches.
  torvane::MemoryStream source;
  source.initializeReadBuffer(packed.data(), static_cast<unsigned int>(packed.size()));
  std::unique_ptr<torvane::StreamAdapter> adapter(newAdapter(kind));
  adapter->attach(&source, false);
  if (adapter->getAdapterState() != torvane::StreamAdapter::kADAPTER_OK) {
    return _fail("the compressed stream's header is broken");
  }
  Progress progress("decompressing", "", 0, packed.size() > kProgressBytes);
  _bytes.clear();
  for (;;) {
    const size_t old = _bytes.size();
    if (old > kMaxBytes) return _fail("the decompressed stream is too large (more than 1 GiB)");
    _bytes.resize(old + kChunk);
    const unsigned int got = adapter->read(_bytes.data() + old, static_cast<unsigned int>(kChunk));
    _bytes.resize(old + got);
    progress.update(_bytes.size());
    if (got == 0) break;
  }
  if (adapter->getAdapterState() != torvane::StreamAdapter::kADAPTER_OK) {
    return _fail("the compressed data is damaged");
  }
  adapter->detach();
  if (_bytes.empty()) return _fail("the compressed stream holds no data");
  return _recognise("the compressed stream holds no object stream");
}

}  // namespace tvtool
