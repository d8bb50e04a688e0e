// ToolSteps.cpp - the steps the commands share.
#include "ToolSteps.h"

#include "Progress.h"
#include "ToolMessages.h"

#include <keshbase/FileSystem.h>
#include <torvane/FileStream.h>
#include <torvane/Object.h>
#include <torvane/Serializer.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tvtool {

bool loadPlugins(const Options& options) {
  for (const std::string& name : options.plugins) {
    std::error_code error;
    const std::string path = std::filesystem::absolute(name, error).string();
    const std::string problem = ToolInput::checkPath(path.c_str());
    if (!problem.empty()) {
      message("%s: %s", name.c_str(), problem.c_str());
      return false;
    }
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
  return std::strlen(extension) <= 3 &&
         torvane::Serializer::getHandlerByExtension(extension) != nullptr;
}

bool loadBinary(const std::string& name, ToolInput& input, bool allowXML) {
  CaptureScope capture;
  if (!input.load(name.c_str())) {
    message("%s: %s%s", name.c_str(), input.getError().c_str(), CaptureScope::detail().c_str());
    return false;
  }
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

bool parse(const std::string& name, ObjectStreamParser& parser, bool objects) {
  if (parser.parseHeader()) {
    const uint32_t crc = parser.computeCRC();
    if (crc != parser.getStoredCRC()) {
      message("%s: CRC mismatch (stored 0x%08X, computed 0x%08X): the stream is damaged", name.c_str(),
              parser.getStoredCRC(), crc);
      return false;
    }
  }
  if (objects ? parser.parseObjects() : parser.parseSchema()) return true;
  message("%s: %s", name.c_str(), parser.getError().c_str());
  return false;
}


bool parseInput(const std::string& name, ParsedStream& stream, bool objects) {
  stream.parser.reset(
      new ObjectStreamParser(stream.input.bytes().data(), stream.input.bytes().size()));
  if (!parse(name, *stream.parser, objects)) return false;
  stream.formatter.reset(new ValueFormatter(*stream.parser));
  return true;
}

bool readObjects(const std::string& name, ParsedStream& stream) {
  return loadBinary(name, stream.input) && parseInput(name, stream, true);
}

torvane::Object* loadIntoClasses(const std::string& name, const ToolInput& input,
                                 torvane::Serializer& loader, std::string& detail) {
  CaptureScope capture;
  const bool xml = input.getKind() == ToolInput::kXML;
  torvane::Object* pRoot = nullptr;
  {
    SerializerProgress progress(name.c_str(), input.bytes().size() > ToolInput::kProgressBytes);
    loader.setProgressCallback(&SerializerProgress::callback, &progress);
    pRoot = loader.deserializeFromMemory(
        input.bytes().data(), static_cast<unsigned int>(input.bytes().size()),
        xml ? torvane::Serializer::kBUFFER_XML : torvane::Serializer::kBUFFER_BINARY);
    loader.setProgressCallback(nullptr, nullptr);
  }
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
  if (ToolInput::checkPath(out.c_str()) == "is a directory") {
    message("%s: is a directory", out.c_str());
    return false;
  }
  if (target.openReplacing(out.c_str())) return true;
  message("%s: cannot write: %s", out.c_str(), std::strerror(errno));
  return false;
}

int commitTarget(const std::string& out, torvane::FileStream& target, bool written) {
  if (written && target.commit()) return kOK;
  message("%s: cannot write: %s", out.c_str(), std::strerror(errno));
  return kBAD_INPUT;
}

}  // namespace tvtool
