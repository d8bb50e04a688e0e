// ToolSteps.cpp - the steps the commands share.
#include "ToolSteps.h"

#include "BytesStream.h"
#include "Progress.h"
#include "ToolMessages.h"

#include <keshbase/FileSystem.h>
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/FileStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectStreamFormat.h>
#include <torvane/Serializer.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tvtool {

// Each name is made absolute, checked as a path, checked as a loadable module and then loaded. The
// first failure stops the loop, so plug-ins already loaded stay loaded.
bool loadPlugins(const Options& options) {
  for (const std::string& name : options.plugins) {
    std::error_code error;
    const std::string path = std::filesystem::absolute(name, error).string();
    const std::string problem = ToolInput::checkPath(path.c_str());
    if (!problem.empty()) {
      message("%s: %s", name.c_str(), problem.c_str());
      return false;
    }
    // A file that is not a complete shared object for this machine is refused with the tool's own
    // message before loadModule is tried.
    if (!kesh::FileSystem::isLoadableModule(path.c_str())) {
      message("%s: not a complete shared object for this machine", name.c_str());
      return false;
    }
    const char* why = nullptr;
    if (kesh::FileSystem::loadModule(path.c_str(), &why) == nullptr) {
      message("%s: cannot load: %s", name.c_str(), why != nullptr ? why : "unknown reason");
      return false;
    }
  }
  return true;
}

bool hasHandler(const char* extension) {
  // The length test comes first and short-circuits, so an extension of four or more characters
  // never reaches the registry and counts as having no handler.
  return std::strlen(extension) <= 3 &&
         torvane::Serializer::getHandlerByExtension(extension) != nullptr;
}

bool loadBinary(const std::string& name, ToolInput& input, bool allowXML) {
  // The scope covers the whole load, so library diagnoses during input.load end up in the one
  // message through detail() instead of on their own lines.
  CaptureScope capture;
  if (!input.load(name.c_str())) {
    message("%s: %s%s", name.c_str(), input.getError().c_str(), CaptureScope::detail().c_str());
    return false;
  }
  // The input has already been read successfully. It is refused only because the caller did not
  // allow XML, and the message depends on whether a "tvx" handler is registered.
  if (input.getKind() == ToolInput::kXML && !allowXML) {
    if (hasHandler("tvx")) {
      message("%s: an XML document: only convert and verify --plugin read it", name.c_str());
    } else {
      message("%s: XML documents need the XML handler", name.c_str());
    }
    return false;
  }
  return true;
}

uint32_t computeCRC(const std::string& name, const ObjectStreamParser& parser, const ToolInput* pRelease) {
  // In pieces, so that a large stream shows its progress; the CRC extends over them.
  const size_t kPiece = size_t(64) << 20;
  // The CRC covers only the payload, which starts right after the fixed-size header.
  const unsigned char* payload = parser.data() + torvane::ObjectStreamFormat::kHeaderSize;
  const size_t size = parser.getPayloadSize();
  Progress progress("checking", name.c_str(), size, size > ToolInput::kProgressBytes);
  uint32_t crc = 0;
  for (size_t at = 0; at < size; at += kPiece) {
    const size_t n = std::min(kPiece, size - at);
    crc = torvane::ChunkProcessorBinary::extendCRC(crc, payload + at, static_cast<unsigned int>(n));
    // Each piece is released right after it is checked, and only when the caller passed its input,
    // so the pages need not stay resident for a large stream.
    if (pRelease != nullptr) pRelease->releasePages(payload + at, n);
    progress.update(at + n);
  }
  return crc;
}

bool parseInput(const std::string& name, ParsedStream& stream) {
  stream.parser.reset(new ObjectStreamParser(stream.input.data(), stream.input.size()));
  ObjectStreamParser& parser = *stream.parser;
  // When the header does not parse, the CRC check is skipped and the outcome is left to
  // parseSchema and its error.
  if (parser.parseHeader()) {
    const uint32_t crc = computeCRC(name, parser);
    if (crc != parser.getStoredCRC()) {
      message("%s: CRC mismatch (stored 0x%08X, computed 0x%08X): the stream is damaged", name.c_str(),
              parser.getStoredCRC(), crc);
      return false;
    }
  }
  if (!parser.parseSchema()) {
    message("%s: %s", name.c_str(), parser.getError().c_str());
    return false;
  }
  // The formatter is built only after the schema is parsed, because its constructor reads
  // parser.classes().
  stream.formatter.reset(new ValueFormatter(parser));
  return true;
}

bool reportRecordFailure(const std::string& name, const ParsedStream& stream) {
  message("%s: %s", name.c_str(), stream.parser->getError().c_str());
  return false;
}

torvane::Object* loadIntoClasses(const std::string& name, const ToolInput& input,
                                 torvane::Serializer& loader, std::string& detail) {
  CaptureScope capture;
  const bool xml = input.getKind() == ToolInput::kXML;
  torvane::Object* pRoot = nullptr;
  // The library's memory reader counts bytes in 32 bits: a larger input (only an XML document
  // can be) is read as a stream over the same bytes, by the handler of its extension.
  const bool fitsMemoryReader = input.size() <= 0xFFFFFFFFu;
  char extension[8] = "";
  // For a larger input, the extension must be exactly "tvx", because the stream reader picks its
  // handler from the name. Otherwise nothing is loaded and only `detail` explains why.
  if (!fitsMemoryReader && (!torvane::Serializer::getExtension(extension, sizeof extension, name.c_str()) ||
                            std::strcmp(extension, "tvx") != 0)) {
    detail = " (an XML document of 4 GiB or more is read only under the extension .tvx)";
    return nullptr;
  }
  {
    SerializerProgress progress(name.c_str(), input.size() > ToolInput::kProgressBytes);
    // The callback points at a local `progress`. It is unregistered at the end of this block,
    // before `progress` is destroyed, so the loader never keeps a dangling pointer.
    loader.setProgressCallback(&SerializerProgress::callback, &progress);
    if (fitsMemoryReader) {
      pRoot = loader.deserializeFromMemory(
          input.data(), static_cast<unsigned int>(input.size()),
          xml ? torvane::Serializer::kBUFFER_XML : torvane::Serializer::kBUFFER_BINARY);
    } else {
      BytesStream source(input.data(), input.size());
      pRoot = loader.deserialize(name.c_str(), &source);
    }
    loader.setProgressCallback(nullptr, nullptr);
  }
  // Taken while the capture is still active. It holds the first library error, or nothing when the
  // load raised none.
  detail = CaptureScope::detail();
  return pRoot;
}

bool canReadXML(const std::string& name, const ToolInput& input) {
  if (input.getKind() != ToolInput::kXML || hasHandler("tvx")) return true;
  message("%s: XML documents need the XML handler", name.c_str());
  return false;
}

const char* compressionName(int kind) {
  return kind == ToolInput::kRLE ? "run-length" : kind == ToolInput::kLZSS ? "LZSS" : kind == ToolInput::kLZW ? "LZW" : "none";
}

bool openTarget(const std::string& out, torvane::FileStream& target) {
  // Only a directory is refused up front. Any other path problem is left to openReplacing, and its
  // failure is reported with errno.
  if (ToolInput::checkPath(out.c_str()) == "is a directory") {
    message("%s: is a directory", out.c_str());
    return false;
  }
  if (target.openReplacing(out.c_str())) return true;
  message("%s: cannot write: %s", out.c_str(), std::strerror(errno));
  return false;
}

int commitTarget(const std::string& out, torvane::FileStream& target, bool written) {
  // The commit is attempted only when everything was written. Any other outcome reports a write
  // failure and returns kBAD_INPUT.
  if (written && target.commit()) return kOK;
  message("%s: cannot write: %s", out.c_str(), std::strerror(errno));
  return kBAD_INPUT;
}

}  // namespace tvtool
