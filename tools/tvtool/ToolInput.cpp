// ToolInput.cpp - opening, recognising and decompressing the tool's input.
#include "ToolInput.h"

#include "BytesStream.h"
#include "Progress.h"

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
// Files that cannot be mapped, and decompressed data, grow in steps of 1 MiB.
const size_t kChunk = size_t(1) << 20;
const size_t kHeaderSize = ObjectStreamFormat::kHeaderSize;
const size_t kMaxStream = ObjectStreamFormat::kMaxStreamSize;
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

// Closes a FILE on every way out.
struct FileCloser {
  void operator()(FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
}  // namespace

ToolInput::~ToolInput() { _release(); }

// Swapping with an empty vector gives back its memory, which clear alone would keep.
void ToolInput::_release() {
  kesh::FileSystem::unmapFile(_pMapping);
  _pMapping = nullptr;
  std::vector<unsigned char>().swap(_bytes);
  _pData = nullptr;
  _nSize = 0;
}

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

std::string ToolInput::largestStreamText() {
  std::string digits = std::to_string(ObjectStreamFormat::kMaxStreamSize);
  // Puts a comma before every group of three digits from the right: "1234567" gets one at 4, then
  // at 1, giving "1,234,567".
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return "more than " + digits + " bytes";
}

torvane::StreamAdapter* ToolInput::newAdapter(Compression kind) {
  if (kind == kRLE) return new torvane::StreamAdapterRLE();
  if (kind == kLZSS) return new torvane::StreamAdapterLZSS();
  // Any other kind, kNONE included, gives an LZW adapter.
  return new torvane::StreamAdapterLZW();
}

bool ToolInput::_fail(const std::string& what) {
  _error = what;
  _eKind = kBAD;
  // A failed input holds no bytes: data() is null and size() is 0.
  _release();
  return false;
}

bool ToolInput::_readWhole(const char* path) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return _fail(std::string("cannot open: ") + std::strerror(errno));
  for (;;) {
    const size_t old = _bytes.size();
    // The limit is checked before each chunk, so at most one chunk beyond kMaxStream is ever held.
    if (old > kMaxStream) return _fail("too large (" + largestStreamText() + ")");
    _bytes.resize(old + kChunk);
    const size_t got = std::fread(_bytes.data() + old, 1, kChunk, file.get());
    // Keeps only the bytes read; a short read ends the loop.
    _bytes.resize(old + got);
    if (got < kChunk) break;
  }
  // A short read is either the end or an error; only ferror tells them apart.
  if (std::ferror(file.get())) return _fail(std::string("cannot read: ") + std::strerror(errno));
  // The last chunk may have carried the total past the limit.
  if (_bytes.size() > kMaxStream) return _fail("too large (" + largestStreamText() + ")");
  _pData = _bytes.data();
  _nSize = _bytes.size();
  return true;
}

bool ToolInput::open(const char* path) {
  // Every state is reset, so one ToolInput can open another path.
  _release();
  _eKind = kBAD;
  _eCompression = kNONE;
  _error.clear();
  std::string error = checkPath(path);
  if (!error.empty()) return _fail(error);
  _pMapping = kesh::FileSystem::mapFile(path, &_pData, &_nSize);
  if (_pMapping == nullptr) {
    // Not a regular file (a named pipe, a device): its bytes are read instead.
    if (errno != EINVAL) return _fail(std::string("cannot open: ") + std::strerror(errno));
    if (!_readWhole(path)) return false;
  }
  // The file's own size, kept before decompression replaces _nSize.
  _nFileSize = _nSize;
  return true;
}

bool ToolInput::load(const char* path) {
  if (!open(path)) return false;
  if (_nSize == 0) return _fail("the file is empty");

  const bool binary = hasEitherBinaryMagic(_pData, _nSize);
  if (binary && _nSize >= kHeaderSize) {
    // Only the payload size matters here (at the same place in both forms): the full header check
    // is the parser's.
    const uint32_t magic = littleEndianWord(_pData);
    // The magic is read little-endian: a match with neither little-endian magic means it is one of
    // the big-endian ones, since hasEitherBinaryMagic accepted it.
    const bool big = magic != ObjectStreamFormat::kMagicLE && magic != ObjectStreamFormat::kMagicWideLE;
    // The payload size is at byte 8; it is summed in 64 bits so that adding the header cannot
    // wrap.
    const uint64_t stated =
        uint64_t(big ? bigEndianWord(_pData + 8) : littleEndianWord(_pData + 8)) + kHeaderSize;
    if (stated > kMaxStream) return _fail("the stream is too large (" + largestStreamText() + ")");
    // A file longer than the header states is refused here; a shorter one is left to the parser.
    if (stated < _nSize)
      return _fail("the stream's header states a payload size smaller than the file");
    _eKind = kBINARY;
    return true;  // a file shorter than stated: the parser says so
  }
  // Negative when the bytes do not start with an adapter header.
  const int compression = torvane::StreamAdapter::getHeaderKind(_pData, _nSize);
  if (compression >= 0) return _decompress(static_cast<Compression>(compression));
  return _recognise(kNoObjectStream);  // a binary stream shorter than a header: the parser says so
}

bool ToolInput::_recognise(const char* otherwise) {
  if (hasEitherBinaryMagic(_pData, _nSize)) {
    _eKind = kBINARY;
    return true;
  }
  if (ObjectStreamFormat::looksLikeXML(_pData, _nSize)) {
    // XML with a DOCTYPE declaration is refused even though it looks like XML.
    if (ObjectStreamFormat::declaresDocumentType(_pData, _nSize)) {
      return _fail("an XML document with a DOCTYPE is refused");
    }
    _eKind = kXML;
    return true;
  }
  return _fail(otherwise);
}

bool ToolInput::_decompress(Compression kind) {
  _eCompression = kind;
  // Local until the end, so a failure discards what was decompressed.
  std::vector<unsigned char> out;
  {
    // The source outlives the adapter, which flushes it when it detaches.
    BytesStream source(_pData, _nSize);
    std::unique_ptr<torvane::StreamAdapter> adapter(newAdapter(kind));
    adapter->attach(&source, false);
    if (adapter->getAdapterState() != torvane::StreamAdapter::kADAPTER_OK) {
      return _fail("the compressed stream's header is broken");
    }
    // Total 0: the line counts MiB decompressed, and only an input larger than kProgressBytes
    // shows it.
    Progress progress("decompressing", "", 0, _nSize > kProgressBytes);
    for (;;) {
      const size_t old = out.size();
      // Checked before each chunk, as in _readWhole, so the output stays within one chunk of the
      // limit.
      if (old > kMaxStream)
        return _fail("the decompressed stream is too large (" + largestStreamText() + ")");
      out.resize(old + kChunk);
      const unsigned int got = adapter->read(out.data() + old, static_cast<unsigned int>(kChunk));
      out.resize(old + got);
      progress.update(out.size());
      // A read of 0 bytes ends the data.
      if (got == 0) break;
    }
    // The state is checked only after the loop: damage shows as a state, not as a failed read.
    if (adapter->getAdapterState() != torvane::StreamAdapter::kADAPTER_OK) {
      return _fail("the compressed data is damaged");
    }
    adapter->detach();
  }
  if (out.empty()) return _fail("the compressed stream holds no data");
  // The file is no longer needed: only the decompressed bytes are.
  kesh::FileSystem::unmapFile(_pMapping);
  _pMapping = nullptr;
  _bytes.swap(out);
  _pData = _bytes.data();
  _nSize = _bytes.size();
  // Only a binary stream or XML is accepted, so compressed data inside compressed data fails here.
  return _recognise("the compressed stream holds no object stream");
}

}  // namespace tvtool
