// main.cpp - tvtool, the inspection tool of the object library's files.
//
// Subcommands: info, dump, verify, convert, compress, decompress, graph. The inspecting ones
// (info, dump, verify, graph) walk a binary object stream generically from the schema inside it
// (ObjectStreamParser), so they work without the classes of the program that wrote it; classes
// the tool knows (the object library's own and those of plug-ins given with --plugin) add types
// and links to what is shown. verify --plugin and convert load the file into the real classes
// through the Serializer.
//
// Exit status: 0 success, 1 bad or unreadable input (or a failed save), 2 usage error. Every
// message goes to standard error as one line ending with a line feed.
#include "ObjectStreamParser.h"
#include "Progress.h"
#include "ToolInput.h"
#include "ValueFormatter.h"

#include <keshbase/FileSystem.h>
#include <keshbase/Platform.h>
#include <torvane/FileStream.h>
#include <torvane/MemoryStream.h>
#include <torvane/Object.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/ObjectSystem.h>
#include <torvane/Serializer.h>
#include <torvane/StreamAdapterLZSS.h>
#include <torvane/StreamAdapterLZW.h>
#include <torvane/StreamAdapterRLE.h>
#include <torvane/System.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tvtool {
namespace {

const int kOK = 0;
const int kBAD_INPUT = 1;
const int kUSAGE = 2;

// ---- messages ------------------------------------------------------------------------------------

void message(const char* format, ...) KESH_PRINTF_FORMAT(1, 2);
void message(const char* format, ...) {
  std::fputs("tvtool: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// While the tool reads an input through the library, the library's diagnoses are held back and
// the first error becomes part of the tool's own one line about that input.
struct Capture {
  bool active = false;
  std::string first;
};
Capture g_capture;

// The library's diagnoses, one line each on standard error; information is not shown.
void diagnosisToStandardError(kesh::ErrorLevel level, const char* text) {
  if (level > kesh::kWARNING || text == nullptr) return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
  if (g_capture.active) {
    if (level <= kesh::kERROR && g_capture.first.empty()) g_capture.first.assign(text, n);
    return;
  }
  std::fprintf(stderr, "tvtool: %s%.*s\n", level == kesh::kWARNING ? "warning: " : "", static_cast<int>(n), text);
}

// Holds the library's diagnoses back for its lifetime.
class CaptureScope {
 public:
  CaptureScope() {
    g_capture.active = true;
    g_capture.first.clear();
  }
  ~CaptureScope() { g_capture.active = false; }
  // ": <first error>" or nothing.
  static std::string detail() { return g_capture.first.empty() ? std::string() : " (" + g_capture.first + ")"; }
};

const char* const kUsage =
    "usage: tvtool <command> [options] <file>...\n"
    "\n"
    "Inspects, checks and converts the object library's files.\n"
    "\n"
    "commands:\n"
    "  info FILE               header, schema, exports and imports of an object stream\n"
    "  dump [--json] FILE      every object with its fields by name\n"
    "  verify FILE             CRC and a complete parse of every object\n"
    "  convert IN OUT          load IN and save it in the format of OUT's extension\n"
    "  compress --rle|--lzss|--lzw IN OUT   compress any file\n"
    "  decompress IN OUT       undo compress (the kind is read from IN)\n"
    "  graph [--max N] FILE [OUT.dot]       the object graph in Graphviz dot\n"
    "\n"
    "--plugin FILE.tll (repeatable) loads a plug-in's classes first.\n"
    "Run 'tvtool <command> --help' for a command's details.\n"
    "Exit status: 0 success, 1 bad or unreadable input, 2 usage error.\n";

struct CommandHelp {
  const char* name;
  const char* text;
};

const CommandHelp kHelp[] = {
    {"info",
     "usage: tvtool info [--plugin FILE.tll] FILE\n"
     "Shows the header (byte order, version, sizes, CRC state), the meta texts, the database name,\n"
     "the libraries, the classes with their fields, the exports and imports and the object count.\n"
     "Compressed streams (.tvz and the other adapters) are decompressed first.\n"},
    {"dump",
     "usage: tvtool dump [--json] [--plugin FILE.tll] FILE\n"
     "Prints every object with its fields by name, read from the schema inside the file, so the\n"
     "program's classes are not needed. Fields of classes the tool knows are shown by type and\n"
     "links as #index; others by size. --json writes one JSON document for scripts.\n"},
    {"verify",
     "usage: tvtool verify [--plugin FILE.tll] FILE\n"
     "Checks the CRC and parses every object record from the schema inside the file; links of\n"
     "known classes are checked against the object and import tables. With --plugin the file is\n"
     "also loaded into the real classes. Exit status 0 when the file is sound, 1 otherwise.\n"},
    {"convert",
     "usage: tvtool convert [--plugin FILE.tll] IN OUT\n"
     "Loads IN into the real classes and saves it in the format of OUT's extension (.tvo, .tvl,\n"
     ".tvb, .tvz, .tvx when the XML format is present). The classes must be known: give the\n"
     "plug-in that holds them with --plugin. OUT is replaced only when the save succeeded.\n"},
    {"compress",
     "usage: tvtool compress --rle|--lzss|--lzw IN OUT\n"
     "Compresses any file with the run-length, LZSS or LZW adapter.\n"},
    {"decompress",
     "usage: tvtool decompress [--rle|--lzss|--lzw] IN OUT\n"
     "Decompresses a file written by an adapter; the kind is read from its header (a given kind\n"
     "must match it).\n"},
    {"graph",
     "usage: tvtool graph [--max N] [--plugin FILE.tll] FILE [OUT.dot]\n"
     "Writes the object graph as a Graphviz dot file (to standard output without OUT): one node\n"
     "per object with its class and a few field values, one edge per link; counted links are\n"
     "solid, weak links dashed. Links are known from the classes the tool knows (--plugin).\n"
     "--max N keeps the first N objects. Render with: dot -Tsvg OUT.dot -o graph.svg\n"},
};

const char* helpOf(const std::string& command) {
  for (const CommandHelp& entry : kHelp) {
    if (command == entry.name) return entry.text;
  }
  return nullptr;
}

// ---- arguments -----------------------------------------------------------------------------------

struct Options {
  std::string command;
  std::vector<std::string> files;
  std::vector<std::string> plugins;
  bool json = false;
  bool help = false;
  int compression = -1;  // ToolInput::Compression
  long maxObjects = -1;
};

int usage(const std::string& command, const char* what) {
  message("%s", what);
  const char* help = helpOf(command);
  std::fputs(help != nullptr ? help : kUsage, stderr);
  return kUSAGE;
}

// Parses the arguments after the command; returns -1 when they are fine, else the exit status.
int parseOptions(int argc, char** argv, Options& options) {
  const std::string& c = options.command;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--json" && c == "dump") {
      options.json = true;
    } else if (arg == "--plugin" && c != "compress" && c != "decompress") {
      if (i + 1 >= argc) return usage(c, "--plugin needs a file");
      options.plugins.push_back(argv[++i]);
    } else if ((arg == "--rle" || arg == "--lzss" || arg == "--lzw") && (c == "compress" || c == "decompress")) {
      const int kind = arg == "--rle" ? ToolInput::kRLE : arg == "--lzss" ? ToolInput::kLZSS : ToolInput::kLZW;
      if (options.compression >= 0 && options.compression != kind) return usage(c, "give one compression only");
      options.compression = kind;
    } else if (arg == "--max" && c == "graph") {
      if (i + 1 >= argc) return usage(c, "--max needs a number");
      char* end = nullptr;
      errno = 0;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || value < 0 || errno != 0) return usage(c, "--max needs a number of 0 or more");
      options.maxObjects = value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage(c, ("unknown option " + arg).c_str());
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.help) return -1;
  size_t least = 1;
  size_t most = 1;
  if (c == "convert" || c == "compress" || c == "decompress") least = most = 2;
  if (c == "graph") most = 2;
  if (options.files.size() < least) return usage(c, "missing file name");
  if (options.files.size() > most) return usage(c, "too many file names");
  if (c == "compress" && options.compression < 0) return usage(c, "choose --rle, --lzss or --lzw");
  return -1;
}

// ---- shared steps --------------------------------------------------------------------------------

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

bool hasXMLHandler() {
  for (int i = 0; i < torvane::Serializer::getNumHandler(); ++i) {
    if (torvane::Serializer::getHandler(i) != nullptr && std::strcmp(torvane::Serializer::getHandlerExtension(i), "tvx") == 0) {
      return true;
    }
  }
  return false;
}

// Reads and recognises the input; false (reported) when it is no binary object stream.
bool loadBinary(const std::string& name, ToolInput& input, bool allowXML = false) {
  CaptureScope capture;
  if (!input.load(name.c_str())) {
    message("%s: %s%s", name.c_str(), input.getError().c_str(), CaptureScope::detail().c_str());
    return false;
  }
  if (input.getKind() == ToolInput::kXML && !allowXML) {
    if (hasXMLHandler()) {
      message("%s: an XML document: only convert and verify --plugin read it", name.c_str());
    } else {
      message("%s: XML documents need the XML handler", name.c_str());
    }
    return false;
  }
  return true;
}

// Parses the schema (and the objects when `objects`) after checking the CRC: a damaged stream
// is refused rather than shown with wrong values.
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

const char* compressionName(int kind) {
  return kind == ToolInput::kRLE ? "run-length" : kind == ToolInput::kLZSS ? "LZSS" : kind == ToolInput::kLZW ? "LZW" : "none";
}

// ---- info ----------------------------------------------------------------------------------------

int commandInfo(const Options& options) {
  const std::string& name = options.files[0];
  ToolInput input;
  if (!loadBinary(name, input)) return kBAD_INPUT;
  ObjectStreamParser parser(input.bytes().data(), input.bytes().size());
  if (!parser.parseHeader()) {
    message("%s: %s", name.c_str(), parser.getError().c_str());
    return kBAD_INPUT;
  }
  const uint32_t crc = parser.computeCRC();
  std::printf("file:          %s (%zu bytes)\n", name.c_str(), input.getFileSize());
  if (input.getCompression() != ToolInput::kNONE) {
    std::printf("compression:   %s, %zu bytes decompressed\n", compressionName(input.getCompression()), input.bytes().size());
  }
  std::printf("format:        binary object stream %d.%d, %s-endian\n", parser.getMajor(), parser.getMinor(),
              parser.isBigEndian() ? "big" : "little");
  std::printf("payload:       %u bytes\n", parser.getPayloadSize());
  std::printf("CRC:           stored 0x%08X, computed 0x%08X: %s\n", parser.getStoredCRC(), crc,
              crc == parser.getStoredCRC() ? "matches" : "MISMATCH");
  const bool schema = parser.parseSchema();
  for (const auto& entry : parser.meta()) {
    std::printf("meta %-9s %s\n", ObjectStreamParser::metaKeyName(entry.first), entry.second.c_str());
  }
  if (!parser.meta().empty() || schema) std::printf("name:          %s\n", parser.getName().c_str());
  std::printf("libraries:     %zu\n", parser.libraries().size());
  for (const auto& library : parser.libraries()) std::printf("  %s version %d\n", library.name.c_str(), library.version);
  ValueFormatter formatter(parser);
  std::printf("classes:       %zu (%d known to this program)\n", parser.classes().size(), formatter.getKnownClassCount());
  for (size_t i = 0; i < parser.classes().size(); ++i) {
    const auto& entry = parser.classes()[i];
    std::printf("  %zu %s", i + 1, entry.name.c_str());
    if (entry.superRef > 0) std::printf(" : %s", parser.classes()[static_cast<size_t>(entry.superRef - 1)].name.c_str());
    std::printf("%s\n", formatter.isClassKnown(static_cast<int>(i)) ? "" : "  (unknown here)");
    for (const auto& field : entry.fields) {
      std::printf("      %-24s %s, %s\n", field.name.c_str(),
                  field.size == 0 ? "variable size" : (std::to_string(field.size) + " bytes").c_str(),
                  field.flags & 1 ? "required" : "optional");
    }
  }
  std::printf("exports:       %zu\n", parser.exports().size());
  for (const auto& entry : parser.exports()) {
    std::printf("  %s -> #%d\n", entry.symbol.c_str(), entry.id - ObjectStreamParser::kFirstObjectId);
  }
  std::printf("imports:       %zu\n", parser.imports().size());
  for (const auto& symbol : parser.imports()) std::printf("  %s\n", symbol.c_str());
  if (!schema) {
    std::fflush(stdout);
    message("%s: %s", name.c_str(), parser.getError().c_str());
    return kBAD_INPUT;
  }
  std::printf("objects:       %d\n", parser.getDeclaredObjectCount());
  if (crc != parser.getStoredCRC()) {
    std::fflush(stdout);
    message("%s: CRC mismatch: the stream is damaged", name.c_str());
    return kBAD_INPUT;
  }
  return kOK;
}

// ---- dump ----------------------------------------------------------------------------------------

int commandDump(const Options& options) {
  const std::string& name = options.files[0];
  ToolInput input;
  if (!loadBinary(name, input)) return kBAD_INPUT;
  ObjectStreamParser parser(input.bytes().data(), input.bytes().size());
  if (!parse(name, parser, true)) return kBAD_INPUT;
  ValueFormatter formatter(parser);
  const auto& classes = parser.classes();
  if (options.json) {
    std::string out = "{\"name\":" + ValueFormatter::jsonString(parser.getName()) + ",\"byteOrder\":\"" +
                      (parser.isBigEndian() ? "big" : "little") + "\",\"meta\":{";
    for (size_t i = 0; i < parser.meta().size(); ++i) {
      if (i > 0) out += ",";
      out += ValueFormatter::jsonString(ObjectStreamParser::metaKeyName(parser.meta()[i].first)) + ":" +
             ValueFormatter::jsonString(parser.meta()[i].second);
    }
    out += "},\"objects\":[";
    std::fputs(out.c_str(), stdout);
    for (size_t r = 0; r < parser.records().size(); ++r) {
      const auto& record = parser.records()[r];
      out = (r > 0 ? ",\n" : "\n");
      out += "{\"id\":" + std::to_string(r) + ",\"class\":" +
             ValueFormatter::jsonString(classes[static_cast<size_t>(record.classIndex)].name) + ",\"fields\":{";
      for (size_t v = 0; v < record.valueCount; ++v) {
        const auto& value = parser.values()[record.firstValue + v];
        const auto& field = classes[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)];
        if (v > 0) out += ",";
        out += ValueFormatter::jsonString(field.name) + ":" + formatter.format(value, true);
      }
      out += "}}";
      std::fputs(out.c_str(), stdout);
    }
    std::fputs("\n]}\n", stdout);
    return kOK;
  }
  std::printf("%s: %d objects\n", parser.getName().c_str(), parser.getDeclaredObjectCount());
  for (size_t r = 0; r < parser.records().size(); ++r) {
    const auto& record = parser.records()[r];
    std::printf("#%zu %s\n", r, classes[static_cast<size_t>(record.classIndex)].name.c_str());
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      const auto& field = classes[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)];
      std::printf("  %s = %s\n", field.name.c_str(), formatter.format(value, false).c_str());
    }
  }
  return kOK;
}

// ---- verify --------------------------------------------------------------------------------------

int commandVerify(const Options& options) {
  const std::string& name = options.files[0];
  ToolInput input;
  if (!loadBinary(name, input, !options.plugins.empty())) return kBAD_INPUT;
  if (input.getKind() == ToolInput::kBINARY) {
    ObjectStreamParser parser(input.bytes().data(), input.bytes().size());
    if (!parser.parseHeader()) {
      message("%s: %s", name.c_str(), parser.getError().c_str());
      return kBAD_INPUT;
    }
    if (!parse(name, parser, true)) return kBAD_INPUT;
    const uint32_t crc = parser.computeCRC();
    ValueFormatter formatter(parser);
    std::vector<int> ids;
    for (size_t r = 0; r < parser.records().size(); ++r) {
      const auto& record = parser.records()[r];
      for (size_t v = 0; v < record.valueCount; ++v) {
        const auto& value = parser.values()[record.firstValue + v];
        bool good = formatter.links(value, ids);
        for (int id : ids) good = good && !formatter.isBadId(id);
        if (!good) {
          const auto& field =
              parser.classes()[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)];
          message("%s: object #%zu: the link field \"%s\" names no object or import (at byte %u)", name.c_str(), r,
                  field.name.c_str(), value.offset);
          return kBAD_INPUT;
        }
      }
    }
    std::printf("%s: sound: CRC 0x%08X, %zu classes (%d known), %zu objects\n", name.c_str(), crc,
                parser.classes().size(), formatter.getKnownClassCount(), parser.records().size());
  }
  if (options.plugins.empty()) return kOK;

  torvane::Serializer loader;
  const bool xml = input.getKind() == ToolInput::kXML;
  if (xml && !hasXMLHandler()) {
    message("%s: XML documents need the XML handler", name.c_str());
    return kBAD_INPUT;
  }
  torvane::Object* pRoot = nullptr;
  {
    CaptureScope capture;
    pRoot = loader.deserializeFromMemory(input.bytes().data(), static_cast<unsigned int>(input.bytes().size()),
                                         xml ? torvane::Serializer::kBUFFER_XML : torvane::Serializer::kBUFFER_BINARY);
    if (pRoot == nullptr) {
      message("%s: the load into the program's classes failed%s", name.c_str(), CaptureScope::detail().c_str());
      return kBAD_INPUT;
    }
  }
  const int count = loader.getDatabase()->getNumObjects();
  pRoot->unlink();
  std::printf("%s: loaded: %d objects, root %s\n", name.c_str(), count,
              loader.getDatabase()->getRootObject() != nullptr ? loader.getDatabase()->getRootObject()->getClassName() : "-");
  return kOK;
}

// ---- convert -------------------------------------------------------------------------------------

int commandConvert(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  char extension[8];
  if (!torvane::Serializer::getExtension(extension, sizeof extension, out.c_str()) || extension[0] == 0) {
    return usage("convert", ("no format for " + out + " (give it an extension such as .tvo)").c_str());
  }
  bool known = false;
  for (int i = 0; i < torvane::Serializer::getNumHandler(); ++i) {
    known = known || (torvane::Serializer::getHandler(i) != nullptr &&
                      std::strcmp(torvane::Serializer::getHandlerExtension(i), extension) == 0);
  }
  if (!known) return usage("convert", (std::string("no handler for the extension .") + extension).c_str());

  ToolInput input;
  if (!loadBinary(in, input, true)) return kBAD_INPUT;
  const bool xml = input.getKind() == ToolInput::kXML;
  if (xml && !hasXMLHandler()) {
    message("%s: XML documents need the XML handler", in.c_str());
    return kBAD_INPUT;
  }
  std::string databaseName;
  if (!xml) {
    ObjectStreamParser parser(input.bytes().data(), input.bytes().size());
    if (!parse(in, parser, false)) return kBAD_INPUT;
    ValueFormatter formatter(parser);
    for (size_t i = 0; i < parser.classes().size(); ++i) {
      if (!formatter.isClassKnown(static_cast<int>(i)) && (parser.classes()[i].flags & 1) != 0) {
        message("%s: the class %s is not known to this program (load its plug-in with --plugin)", in.c_str(),
                parser.classes()[i].name.c_str());
        return kBAD_INPUT;
      }
    }
    databaseName = parser.getName();
  }
  torvane::Serializer loader;
  torvane::Object* pRoot = nullptr;
  {
    CaptureScope capture;
    pRoot = loader.deserializeFromMemory(input.bytes().data(), static_cast<unsigned int>(input.bytes().size()),
                                         xml ? torvane::Serializer::kBUFFER_XML : torvane::Serializer::kBUFFER_BINARY);
    if (pRoot == nullptr) {
      const bool imports = loader.getDatabase() != nullptr && !loader.getDatabase()->isComplete();
      message("%s: cannot load%s%s", in.c_str(), imports ? ": it imports objects of other files" : "",
              CaptureScope::detail().c_str());
      return kBAD_INPUT;
    }
  }
  if (xml && loader.getDatabase() != nullptr) databaseName = loader.getDatabase()->getDatabaseName();
  torvane::Serializer saver;
  CaptureScope capture;
  const bool saved = saver.serialize(pRoot, out.c_str(), databaseName.empty() ? nullptr : databaseName.c_str());
  pRoot->unlink();
  if (!saved) {
    message("%s: cannot save%s", out.c_str(), CaptureScope::detail().c_str());
    return kBAD_INPUT;
  }
  return kOK;
}

// ---- compress, decompress ------------------------------------------------------------------------

torvane::StreamAdapter* newAdapter(int kind) {
  if (kind == ToolInput::kRLE) return new torvane::StreamAdapterRLE();
  if (kind == ToolInput::kLZSS) return new torvane::StreamAdapterLZSS();
  return new torvane::StreamAdapterLZW();
}

int commandCompress(const Options& options, bool compress) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  std::vector<unsigned char> bytes;
  std::string error;
  if (!ToolInput::readFile(in.c_str(), ToolInput::kMaxBytes, bytes, error)) {
    message("%s: %s", in.c_str(), error.c_str());
    return kBAD_INPUT;
  }
  int kind = options.compression;
  if (!compress) {
    if (bytes.size() < 4 || bytes[0] != 'Q' || bytes[1] != 'S' || bytes[2] > 2) {
      message("%s: not a compressed stream (no adapter header)", in.c_str());
      return kBAD_INPUT;
    }
    if (kind >= 0 && kind != bytes[2]) {
      message("%s: compressed with %s, not %s", in.c_str(), compressionName(bytes[2]), compressionName(kind));
      return kBAD_INPUT;
    }
    kind = bytes[2];
  }
  if (bytes.size() > 0xFFFFFFFFu) return kBAD_INPUT;
  const std::string problem = ToolInput::checkPath(out.c_str());
  if (problem == "is a directory") {
    message("%s: %s", out.c_str(), problem.c_str());
    return kBAD_INPUT;
  }
  torvane::FileStream target;
  if (!target.openReplacing(out.c_str())) {
    message("%s: cannot write: %s", out.c_str(), std::strerror(errno));
    return kBAD_INPUT;
  }
  const size_t kChunk = size_t(1) << 20;
  Progress progress(compress ? "compressing" : "decompressing", in.c_str(), bytes.size(),
                    bytes.size() > ToolInput::kProgressBytes);
  bool good = true;
  if (compress) {
    std::unique_ptr<torvane::StreamAdapter> adapter(newAdapter(kind));
    adapter->attach(&target, false);
    for (size_t at = 0; good && at < bytes.size(); at += kChunk) {
      const unsigned int n = static_cast<unsigned int>(std::min(kChunk, bytes.size() - at));
      good = adapter->write(bytes.data() + at, n) == n;
      progress.update(at + n);
    }
    adapter->flush();
    good = good && adapter->getAdapterState() == torvane::StreamAdapter::kADAPTER_OK &&
           target.getStreamState() != torvane::Stream::kFAILED;
    adapter->detach();
  } else {
    CaptureScope capture;
    torvane::MemoryStream source;
    source.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
    std::unique_ptr<torvane::StreamAdapter> adapter(newAdapter(kind));
    adapter->attach(&source, false);
    std::vector<unsigned char> block(kChunk);
    size_t total = 0;
    for (;;) {
      const unsigned int got = adapter->read(block.data(), static_cast<unsigned int>(block.size()));
      if (got == 0) break;
      total += got;
      progress.update(source.getPos());
      if (target.write(block.data(), got) != got) {
        good = false;
        break;
      }
    }
    if (adapter->getAdapterState() != torvane::StreamAdapter::kADAPTER_OK) {
      message("%s: the compressed data is damaged%s", in.c_str(), CaptureScope::detail().c_str());
      return kBAD_INPUT;  // the target is left as it was
    }
    (void)total;
  }
  if (!good || !target.commit()) {
    message("%s: cannot write: %s", out.c_str(), std::strerror(errno));
    return kBAD_INPUT;
  }
  return kOK;
}

// ---- graph ---------------------------------------------------------------------------------------

std::string dotEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

int commandGraph(const Options& options) {
  const std::string& name = options.files[0];
  ToolInput input;
  if (!loadBinary(name, input)) return kBAD_INPUT;
  ObjectStreamParser parser(input.bytes().data(), input.bytes().size());
  if (!parse(name, parser, true)) return kBAD_INPUT;
  ValueFormatter formatter(parser);
  const auto& classes = parser.classes();
  const size_t total = parser.records().size();
  const size_t shown = options.maxObjects >= 0 && static_cast<size_t>(options.maxObjects) < total
                           ? static_cast<size_t>(options.maxObjects) : total;

  std::string dot = "digraph \"" + dotEscape(parser.getName()) + "\" {\n";
  dot += "  node [shape=box, fontname=\"monospace\", fontsize=10];\n";
  if (shown < total) {
    dot += "  // " + std::to_string(shown) + " of " + std::to_string(total) + " objects (--max)\n";
  }
  std::vector<bool> importUsed(parser.imports().size(), false);
  std::string edges;
  std::vector<int> ids;
  const size_t kLabelFields = 3;
  for (size_t r = 0; r < shown; ++r) {
    const auto& record = parser.records()[r];
    std::string label = "#" + std::to_string(r) + " " + classes[static_cast<size_t>(record.classIndex)].name;
    size_t labelled = 0;
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      const auto& field = classes[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)];
      const ValueFormatter::Hint& hint = formatter.hint(value);
      if (hint.kind == ValueFormatter::kLINK || hint.kind == ValueFormatter::kLINK_ARRAY) {
        if (!formatter.links(value, ids)) continue;
        for (int id : ids) {
          if (id == 0 || formatter.isBadId(id)) continue;
          std::string to;
          if (id > 0) {
            const size_t target = static_cast<size_t>(id - ObjectStreamParser::kFirstObjectId);
            if (target >= shown) continue;
            to = "n" + std::to_string(target);
          } else {
            importUsed[static_cast<size_t>(-1 - id)] = true;
            to = "i" + std::to_string(-1 - id);
          }
          edges += "  n" + std::to_string(r) + " -> " + to + " [label=\"" + dotEscape(field.name) + "\"" +
                   (hint.strong ? "" : ", style=dashed, arrowhead=empty") + "];\n";
        }
      } else if (labelled < kLabelFields && hint.kind != ValueFormatter::kARRAY) {
        std::string text = formatter.format(value, false);
        if (text.size() > 32) text = text.substr(0, 29) + "...";
        label += "\n" + field.name + " = " + text;
        ++labelled;
      }
    }
    dot += "  n" + std::to_string(r) + " [label=\"" + dotEscape(label) + "\"];\n";
  }
  for (size_t k = 0; k < importUsed.size(); ++k) {
    if (importUsed[k]) {
      dot += "  i" + std::to_string(k) + " [shape=note, style=dotted, label=\"import\\n" +
             dotEscape(parser.imports()[k]) + "\"];\n";
    }
  }
  dot += edges + "}\n";

  if (formatter.getKnownClassCount() < static_cast<int>(classes.size())) {
    message("%s: %zu of %zu classes are not known here, their links are not drawn (see --plugin)", name.c_str(),
            classes.size() - static_cast<size_t>(formatter.getKnownClassCount()), classes.size());
  }
  if (options.files.size() < 2) {
    std::fputs(dot.c_str(), stdout);
    return kOK;
  }
  torvane::FileStream target;
  if (!target.openReplacing(options.files[1].c_str()) ||
      target.write(reinterpret_cast<const unsigned char*>(dot.data()), static_cast<unsigned int>(dot.size())) !=
          dot.size() ||
      !target.commit()) {
    message("%s: cannot write: %s", options.files[1].c_str(), std::strerror(errno));
    return kBAD_INPUT;
  }
  return kOK;
}

int run(const Options& options) {
  const std::string& c = options.command;
  if (!loadPlugins(options)) return kBAD_INPUT;
  if (c == "info") return commandInfo(options);
  if (c == "dump") return commandDump(options);
  if (c == "verify") return commandVerify(options);
  if (c == "convert") return commandConvert(options);
  if (c == "compress") return commandCompress(options, true);
  if (c == "decompress") return commandCompress(options, false);
  return commandGraph(options);
}

}  // namespace
}  // namespace tvtool

int main(int argc, char** argv) {
  using namespace tvtool;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kUSAGE;
  }
  Options options;
  options.command = argv[1];
  if (options.command == "--help" || options.command == "-h" || options.command == "help") {
    const char* help = argc > 2 ? helpOf(argv[2]) : nullptr;
    std::fputs(help != nullptr ? help : kUsage, stdout);
    return kOK;
  }
  if (helpOf(options.command) == nullptr) {
    message("unknown command '%s'", options.command.c_str());
    std::fputs(kUsage, stderr);
    return kUSAGE;
  }
  const int status = parseOptions(argc, argv, options);
  if (status >= 0) return status;
  if (options.help) {
    std::fputs(helpOf(options.command), stdout);
    return kOK;
  }

  // The library's output (traces, the leak report) goes to standard error, so that standard
  // output holds only what the command prints.
  kesh::Platform::setOutputStream(stderr);
  kesh::Platform::setDebugLevel(0);
  torvane::System::initializeSystem();
  kesh::Platform::setDiagnosisHandler(diagnosisToStandardError);
  kesh::Platform::setDebugLevel(0);
  int result = run(options);
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && result == kOK) {
    message("cannot write the output: %s", std::strerror(errno));
    result = kBAD_INPUT;
  }
  torvane::System::terminateSystem();
  return result;
}
