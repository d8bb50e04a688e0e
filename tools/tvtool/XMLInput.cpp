// XMLInput.cpp - an XML document opened as a stream, and the run of the tool's reader over it.
#include "XMLInput.h"

#include "Progress.h"
#include "ToolMessages.h"

#include <torvane/ObjectStreamFormat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tvtool {

namespace {

// The start of a file looked at: an adapter header and, behind it, the first characters of a
// document (after a byte-order mark and white space, which take a few bytes in practice).
const unsigned int kHead = 64u << 10;

// Passes the parser's events on and moves the progress line, counted in the document's bytes.
class ProgressHandler : public XMLDocumentParser::Handler {
 public:
  ProgressHandler(XMLDocumentParser::Handler& inner, Progress& progress)
      : _inner(inner), _progress(progress) {}
  bool onBody(XMLDocumentParser& parser) override { return _inner.onBody(parser); }
  bool onObject(XMLDocumentParser& parser, const XMLDocumentParser::Object& object) override {
    if ((object.position & 1023) == 0) _progress.update(static_cast<size_t>(parser.getBytesRead()));
    return _inner.onObject(parser, object);
  }
  bool onField(XMLDocumentParser& parser, const XMLDocumentParser::Object& object,
               const XMLDocumentParser::Field& field) override {
    return _inner.onField(parser, object, field);
  }
  bool onObjectEnd(XMLDocumentParser& parser, const XMLDocumentParser::Object& object) override {
    return _inner.onObjectEnd(parser, object);
  }
  bool onValue(XMLDocumentParser& parser, const XMLDocumentParser::Object& object,
               const XMLDocumentParser::Field& field, const XMLDocumentParser::Value& value,
               bool inArray) override {
    return _inner.onValue(parser, object, field, value, inArray);
  }

 private:
  XMLDocumentParser::Handler& _inner;
  Progress& _progress;
};

}  // namespace

torvane::Stream* XMLInput::_openStream() {
  _pAdapter.reset();
  if (!_file.open(_path.c_str(), torvane::Stream::kREAD)) return nullptr;
  if (_eCompression == ToolInput::kNONE) return &_file;
  _pAdapter.reset(ToolInput::newAdapter(_eCompression));
  _pAdapter->attach(&_file, false);
  if (_pAdapter->getAdapterState() != torvane::StreamAdapter::kADAPTER_OK) return nullptr;
  return _pAdapter.get();
}

bool XMLInput::open(const std::string& path) {
  _path = path;
  _eCompression = ToolInput::kNONE;
  if (!ToolInput::checkPath(path.c_str()).empty()) return false;
  std::error_code error;
  _nFileSize = std::filesystem::file_size(path, error);
  if (error) return false;
  CaptureScope capture;  // a broken adapter header is told by the usual reading
  std::vector<unsigned char> head(kHead);
  torvane::Stream* pStream = _openStream();
  if (pStream == nullptr) return false;
  unsigned int got = pStream->read(head.data(), 4);
  const int kind = torvane::StreamAdapter::getHeaderKind(head.data(), got);
  if (kind >= 0) {
    _eCompression = static_cast<ToolInput::Compression>(kind);
    pStream = _openStream();
    if (pStream == nullptr) return false;
    got = 0;
  }
  // The document's first characters, after a byte-order mark and any white space: the probe
  // keeps the mark and the characters from the first one that is not white space on.
  std::vector<unsigned char> probe;
  bool content = false;
  for (bool first = true;; first = false) {
    for (unsigned int n = 1; n > 0 && got < kHead; got += n)
      n = pStream->read(head.data() + got, kHead - got);
    size_t at = 0;
    if (first && got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      probe.assign(head.begin(), head.begin() + 3);
      at = 3;
    }
    while (!content && at < got &&
           (head[at] == ' ' || head[at] == '\t' || head[at] == '\r' || head[at] == '\n'))
      ++at;
    if (at < got) content = true;
    if (content)
      probe.insert(probe.end(), head.begin() + static_cast<std::ptrdiff_t>(at), head.begin() + got);
    if (content || got < kHead) break;
    got = 0;  // white space only: the next block
  }
  if (content && got == kHead && probe.size() < 8) {
    // The content starts at the end of the block: a few more of its bytes.
    got = 0;
    for (unsigned int n = 1; n > 0 && got < 8; got += n)
      n = pStream->read(head.data() + got, 8 - got);
    probe.insert(probe.end(), head.begin(), head.begin() + got);
  }
  return torvane::ObjectStreamFormat::looksLikeXML(probe.data(), probe.size());
}

torvane::Stream* XMLInput::openStream() {
  torvane::Stream* pStream = _openStream();
  if (pStream == nullptr) message("%s: cannot open: %s", _path.c_str(), std::strerror(errno));
  return pStream;
}

bool XMLInput::parse(XMLDocumentParser& parser, XMLDocumentParser::Handler& handler, bool report) {
  bool sound = false;
  _bOpenFailed = false;
  torvane::Stream* pStream = _openStream();
  if (pStream == nullptr) {
    _bOpenFailed = true;
    if (report) this->report(parser);
    return false;
  }
  {
    CaptureScope capture;
    Progress progress("reading", _path.c_str(),
                      _eCompression == ToolInput::kNONE ? static_cast<size_t>(_nFileSize) : 0,
                      _nFileSize > ToolInput::kProgressBytes);
    ProgressHandler counting(handler, progress);
    sound = parser.parse(pStream, counting);
    if (sound) progress.update(static_cast<size_t>(parser.getBytesRead()));
  }
  // Compressed data that breaks ends the document early; the adapter says why.
  _bBrokenAdapter =
      _pAdapter && _pAdapter->getAdapterState() != torvane::StreamAdapter::kADAPTER_OK;
  if (!sound && report) this->report(parser);
  return sound;
}

void XMLInput::report(const XMLDocumentParser& parser) const {
  std::fflush(stdout);
  if (_bOpenFailed) {
    message("%s: cannot open: %s", _path.c_str(), std::strerror(errno));
  } else if (_bBrokenAdapter) {
    message("%s: the compressed data is damaged", _path.c_str());
  } else {
    message("%s: %s", _path.c_str(), parser.getError().c_str());
  }
}

}  // namespace tvtool
