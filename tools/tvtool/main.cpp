// main.cpp - tvtool, the inspection tool of the object library's files.
//
// Subcommands: info, dump, verify, convert, compress, decompress, graph. The inspecting ones
// (info, dump, verify, graph) walk a binary object stream, of either form (the original or the
// wide one), generically from the schema inside it (ObjectStreamParser), so they work without the
// classes of the program that wrote it; classes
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
#include <torvane/ObjectStreamFormat.h>
#include <torvane/ObjectSystem.h>
#include <torvane/Serializer.h>
#include <torvane/StreamAdapter.h>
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
     "Shows the header (byte order, version, sizes, CRC state), the form (original or wide; for\n"
     "wide, which limits of the original form the content exceeds), the meta texts, the database\n"
     "name, the libraries, the classes with their fields, the exports and imports and the object\n"
     "count.\n"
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
     "The first 100 objects are drawn (standard error says how many were left out), so that dot\n"
     "stays fast; --max N draws the first N. Render with: dot -Tsvg OUT.dot -o graph.svg\n"},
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

// True when a handler is registered for the extension. The registry takes extensions of at most
// three characters; a longer one has none.
bool hasHandler(const char* extension) {
  return std::strlen(extension) <= 3 &&
         torvane::Serializer::getHandlerByExtension(extension) != nullptr;
}

// Reads and recognises the input; false (reported) when it is no binary object stream.
bool loadBinary(const std::string& name, ToolInput& input, bool allowXML = false) {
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

// A binary object stream read whole, parsed, and the formatter of its values.
struct ParsedStream {
  ToolInput input;
  std::unique_ptr<ObjectStreamParser> parser;
  std::unique_ptr<ValueFormatter> formatter;

  const ObjectStreamParser::Field& fieldOf(const ObjectStreamParser::Value& value) const {
    return parser->classes()[static_cast<size_t>(value.classIndex)]
        .fields[static_cast<size_t>(value.fieldIndex)];
  }
  const std::string& classOf(size_t record) const {
    return parser->classes()[static_cast<size_t>(parser->records()[record].classIndex)].name;
  }
};

// Parses the loaded binary input of `stream` (the objects too when `objects`); false (reported)
// when it is damaged.
bool parseInput(const std::string& name, ParsedStream& stream, bool objects) {
  stream.parser.reset(
      new ObjectStreamParser(stream.input.bytes().data(), stream.input.bytes().size()));
  if (!parse(name, *stream.parser, objects)) return false;
  stream.formatter.reset(new ValueFormatter(*stream.parser));
  return true;
}

// Reads `name` as a binary object stream and parses every object; false (reported) when it is
// none or damaged.
bool readObjects(const std::string& name, ParsedStream& stream) {
  return loadBinary(name, stream.input) && parseInput(name, stream, true);
}

// Loads the input (binary or XML) into the program's classes through the library's reader.
// Null when it fails; `detail` then holds the library's first error as CaptureScope::detail()
// gives it. The loader's database keeps the objects; the caller owns one link of the root.
// A large input shows a progress line while it loads (on a terminal).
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

// False (reported) for an XML input while the XML format is not part of the build.
bool canReadXML(const std::string& name, const ToolInput& input) {
  if (input.getKind() != ToolInput::kXML || hasHandler("tvx")) return true;
  message("%s: XML documents need the XML handler", name.c_str());
  return false;
}

const char* compressionName(int kind) {
  return kind == ToolInput::kRLE ? "run-length" : kind == ToolInput::kLZSS ? "LZSS" : kind == ToolInput::kLZW ? "LZW" : "none";
}

// ---- info ----------------------------------------------------------------------------------------

// 40000 as "40,000".
std::string thousands(unsigned long long value) {
  std::string digits = std::to_string(value);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// A name as info quotes it: at most 40 characters, then "...".
std::string quoted(const std::string& text) {
  return "\"" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "\"";
}

// Why a stream is in the wide form: each limit of the original form its content exceeds, once,
// with the first place that exceeds it, from what the parser read (the object records when
// `objects`: their values are scanned, since the writer changes form at the first value that does
// not fit). Empty when the content would fit the original form. A long is named from the
// classes the program knows; without them 8 bytes beyond 32 bits may be a long or a value of a
// 64-bit type, which the original form holds too: that reason says so, and is given only when no
// known long is found. `pGuessOnly` (optional) receives true when that reason is the only one.
std::vector<std::string> wideReasons(const ObjectStreamParser& parser, const ValueFormatter& formatter,
                                     bool objects, bool* pGuessOnly = nullptr) {
  using torvane::ObjectStreamFormat;
  std::vector<std::string> reasons;
  const std::string longText = "a text longer than " + thousands(ObjectStreamFormat::kMaxLongText) + " characters: ";
  if (parser.getDeclaredObjectCount() > ObjectStreamFormat::kMaxObjects) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxObjects) + " objects (" +
                      thousands(static_cast<unsigned long long>(parser.getDeclaredObjectCount())) + ")");
  }
  if (parser.imports().size() > static_cast<size_t>(ObjectStreamFormat::kMaxImports)) {
    reasons.push_back("more than " + thousands(ObjectStreamFormat::kMaxImports) + " imports (" +
                      thousands(parser.imports().size()) + ")");
  }
  const ObjectStreamParser::Text& name = parser.longestName();
  if (name.length > static_cast<size_t>(ObjectStreamFormat::kMaxShortText)) {
    reasons.push_back("a name longer than " + std::to_string(ObjectStreamFormat::kMaxShortText) +
                      " characters: the " + name.what + " " + quoted(name.name) + " (" +
                      thousands(name.length) + " characters)");
  }
  const ObjectStreamParser::Text& meta = parser.longestMeta();
  bool textFound = meta.length > static_cast<size_t>(ObjectStreamFormat::kMaxLongText);
  if (textFound) {
    reasons.push_back(longText + "the meta text " + meta.what + " (" + thousands(meta.length) + " characters)");
  }
  bool longFound = false;
  std::string guessed;  // the first 8 bytes of an unknown class that may be a long beyond 32 bits
  for (size_t r = 0; objects && r < parser.records().size() && !(textFound && longFound); ++r) {
    const ObjectStreamParser::Record& record = parser.records()[r];
    for (size_t v = 0; v < record.valueCount; ++v) {
      const ObjectStreamParser::Value& value = parser.values()[record.firstValue + v];
      const ValueFormatter::Extent extent = formatter.extentOf(value);
      const std::string& field =
          parser.classes()[static_cast<size_t>(value.classIndex)].fields[static_cast<size_t>(value.fieldIndex)].name;
      const std::string where = "the field " + field + " of object #" + std::to_string(r);
      if (!textFound && extent.longestText > static_cast<size_t>(ObjectStreamFormat::kMaxLongText)) {
        textFound = true;
        reasons.push_back(longText + where + " (" + thousands(extent.longestText) + " characters)");
      }
      if (!longFound && extent.bWideLong && !extent.bLongGuessed) {
        longFound = true;
        reasons.push_back("a long beyond 32 bits: " + where + " (" + extent.wideLong + ")");
      }
      if (guessed.empty() && extent.bWideLong && extent.bLongGuessed) {
        guessed = "an 8-byte value beyond 32 bits, a long or a 64-bit type (its class is not known here): " +
                  where + " (" + extent.wideLong + ")";
      }
    }
  }
  if (!longFound && !guessed.empty()) reasons.push_back(guessed);
  if (pGuessOnly != nullptr) *pGuessOnly = reasons.size() == 1 && !longFound && !guessed.empty();
  return reasons;
}

// The "form:" lines of info.
void printForm(const ObjectStreamParser& parser, const ValueFormatter& formatter, bool objects) {
  if (!parser.isWide()) {
    std::printf("form:          original\n");
    return;
  }
  bool guessOnly = false;
  const std::vector<std::string> reasons = wideReasons(parser, formatter, objects, &guessOnly);
  if (reasons.empty() && objects) {
    std::printf("form:          wide, though the content would fit the original form\n");
    return;
  }
  std::printf("form:          wide: the content %s the original form's limits\n", guessOnly ? "may exceed" : "exceeds");
  for (const std::string& reason : reasons) std::printf("  %s\n", reason.c_str());
  if (!objects) std::printf("  (the object records could not be read: their values are not looked at)\n");
}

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
  if (parser.isWide()) {
    std::printf("format:        wide binary object stream (ids %u, counts %u, long %u bytes), %s-endian\n",
                torvane::ObjectStreamFormat::kWideIdWidth, torvane::ObjectStreamFormat::kWideCountWidth,
                torvane::ObjectStreamFormat::kWideLongWidth, parser.isBigEndian() ? "big" : "little");
  } else {
    std::printf("format:        binary object stream %d.%d, %s-endian\n", parser.getMajor(), parser.getMinor(),
                parser.isBigEndian() ? "big" : "little");
  }
  const bool schema = parser.parseSchema();
  // The wide form's reasons may lie in the values: its object records are read too.
  const bool objects = schema && parser.isWide() && parser.parseObjects();
  ValueFormatter formatter(parser);
  if (schema) printForm(parser, formatter, objects);
  std::printf("payload:       %u bytes\n", parser.getPayloadSize());
  std::printf("CRC:           stored 0x%08X, computed 0x%08X: %s\n", parser.getStoredCRC(), crc,
              crc == parser.getStoredCRC() ? "matches" : "MISMATCH");
  for (const auto& entry : parser.meta()) {
    std::printf("meta %-9s %s\n", ObjectStreamParser::metaKeyName(entry.first), entry.second.c_str());
  }
  if (!parser.meta().empty() || schema) std::printf("name:          %s\n", parser.getName().c_str());
  std::printf("libraries:     %zu\n", parser.libraries().size());
  for (const auto& library : parser.libraries()) std::printf("  %s version %d\n", library.name.c_str(), library.version);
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
    std::printf("  %s -> #%d\n", entry.symbol.c_str(),
                entry.id - torvane::ObjectStreamFormat::kFirstObjectId);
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

void dumpJson(const ParsedStream& stream) {
  const ObjectStreamParser& parser = *stream.parser;
  std::string out = "{\"name\":" + ValueFormatter::jsonString(parser.getName()) +
                    ",\"byteOrder\":\"" + (parser.isBigEndian() ? "big" : "little") +
                    "\",\"meta\":{";
  for (size_t i = 0; i < parser.meta().size(); ++i) {
    if (i > 0) out += ",";
    out += ValueFormatter::jsonString(ObjectStreamParser::metaKeyName(parser.meta()[i].first)) +
           ":" + ValueFormatter::jsonString(parser.meta()[i].second);
  }
  out += "},\"objects\":[";
  std::fputs(out.c_str(), stdout);
  for (size_t r = 0; r < parser.records().size(); ++r) {
    const auto& record = parser.records()[r];
    out = (r > 0 ? ",\n" : "\n");
    out += "{\"id\":" + std::to_string(r) +
           ",\"class\":" + ValueFormatter::jsonString(stream.classOf(r)) + ",\"fields\":{";
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      if (v > 0) out += ",";
      out += ValueFormatter::jsonString(stream.fieldOf(value).name) + ":" +
             stream.formatter->format(value, true);
    }
    out += "}}";
    std::fputs(out.c_str(), stdout);
  }
  std::fputs("\n]}\n", stdout);
}

void dumpText(const ParsedStream& stream) {
  const ObjectStreamParser& parser = *stream.parser;
  std::printf("%s: %d objects\n", parser.getName().c_str(), parser.getDeclaredObjectCount());
  for (size_t r = 0; r < parser.records().size(); ++r) {
    const auto& record = parser.records()[r];
    std::printf("#%zu %s\n", r, stream.classOf(r).c_str());
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      std::printf("  %s = %s\n", stream.fieldOf(value).name.c_str(),
                  stream.formatter->format(value, false).c_str());
    }
  }
}

int commandDump(const Options& options) {
  ParsedStream stream;
  if (!readObjects(options.files[0], stream)) return kBAD_INPUT;
  if (options.json) {
    dumpJson(stream);
  } else {
    dumpText(stream);
  }
  return kOK;
}

// ---- verify --------------------------------------------------------------------------------------

// Checks every link of a known class against the object and import tables; false (reported) at
// the first that names neither.
bool verifyLinks(const std::string& name, const ParsedStream& stream) {
  const ObjectStreamParser& parser = *stream.parser;
  std::vector<int> ids;
  for (size_t r = 0; r < parser.records().size(); ++r) {
    const auto& record = parser.records()[r];
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      bool good = stream.formatter->links(value, ids);
      for (int id : ids) good = good && !stream.formatter->isBadId(id);
      if (!good) {
        message("%s: object #%zu: the link field \"%s\" names no object or import (at byte %u)",
                name.c_str(), r, stream.fieldOf(value).name.c_str(), value.offset);
        return false;
      }
    }
  }
  return true;
}

int commandVerify(const Options& options) {
  const std::string& name = options.files[0];
  ParsedStream stream;
  if (!loadBinary(name, stream.input, !options.plugins.empty())) return kBAD_INPUT;
  if (stream.input.getKind() == ToolInput::kBINARY) {
    if (!parseInput(name, stream, true) || !verifyLinks(name, stream)) return kBAD_INPUT;
    std::printf("%s: sound: CRC 0x%08X, %zu classes (%d known), %zu objects\n", name.c_str(),
                stream.parser->computeCRC(), stream.parser->classes().size(),
                stream.formatter->getKnownClassCount(), stream.parser->records().size());
  }
  if (options.plugins.empty()) return kOK;

  if (!canReadXML(name, stream.input)) return kBAD_INPUT;
  torvane::Serializer loader;
  std::string detail;
  torvane::Object* pRoot = loadIntoClasses(name, stream.input, loader, detail);
  if (pRoot == nullptr) {
    message("%s: the load into the program's classes failed%s", name.c_str(), detail.c_str());
    return kBAD_INPUT;
  }
  const int count = loader.getDatabase()->getNumObjects();
  pRoot->unlink();
  std::printf("%s: loaded: %d objects, root %s\n", name.c_str(), count,
              loader.getDatabase()->getRootObject() != nullptr ? loader.getDatabase()->getRootObject()->getClassName() : "-");
  return kOK;
}

// ---- convert -------------------------------------------------------------------------------------

// False (reported) when a required class of the stream is not known to the program.
bool knowsRequiredClasses(const std::string& name, const ParsedStream& stream) {
  const auto& classes = stream.parser->classes();
  for (size_t i = 0; i < classes.size(); ++i) {
    if (!stream.formatter->isClassKnown(static_cast<int>(i)) && (classes[i].flags & 1) != 0) {
      message("%s: the class %s is not known to this program (load its plug-in with --plugin)",
              name.c_str(), classes[i].name.c_str());
      return false;
    }
  }
  return true;
}

int commandConvert(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  char extension[8];
  if (!torvane::Serializer::getExtension(extension, sizeof extension, out.c_str()) || extension[0] == 0) {
    return usage("convert", ("no format for " + out + " (give it an extension such as .tvo)").c_str());
  }
  if (!hasHandler(extension)) {
    return usage("convert", (std::string("no handler for the extension .") + extension).c_str());
  }

  ParsedStream stream;
  if (!loadBinary(in, stream.input, true) || !canReadXML(in, stream.input)) return kBAD_INPUT;
  const bool xml = stream.input.getKind() == ToolInput::kXML;
  std::string databaseName;
  if (!xml) {
    if (!parseInput(in, stream, false) || !knowsRequiredClasses(in, stream)) return kBAD_INPUT;
    databaseName = stream.parser->getName();
  }
  torvane::Serializer loader;
  std::string detail;
  torvane::Object* pRoot = loadIntoClasses(in, stream.input, loader, detail);
  if (pRoot == nullptr) {
    const bool imports = loader.getDatabase() != nullptr && !loader.getDatabase()->isComplete();
    message("%s: cannot load%s%s", in.c_str(), imports ? ": it imports objects of other files" : "",
            detail.c_str());
    return kBAD_INPUT;
  }
  if (xml && loader.getDatabase() != nullptr) databaseName = loader.getDatabase()->getDatabaseName();
  torvane::Serializer saver;
  CaptureScope capture;
  bool saved = false;
  {
    // The library chooses the form of a binary OUT by itself: the original one when the database
    // fits it, else the wide one.
    SerializerProgress progress(out.c_str(), stream.input.bytes().size() > ToolInput::kProgressBytes);
    saver.setProgressCallback(&SerializerProgress::callback, &progress);
    saved = saver.serialize(pRoot, out.c_str(), databaseName.empty() ? nullptr : databaseName.c_str());
    saver.setProgressCallback(nullptr, nullptr);
  }
  pRoot->unlink();
  if (!saved) {
    // XML documents hold what the original form holds: a wide input's reason says why a save
    // to XML failed.
    std::string note;
    if (!xml && std::strcmp(extension, "tvx") == 0 && stream.parser->isWide()) {
      const bool objects = stream.parser->parseObjects();
      const std::vector<std::string> reasons = wideReasons(*stream.parser, *stream.formatter, objects);
      if (!reasons.empty()) note = "; the input exceeds the original form's limits, which XML documents keep: " + reasons[0];
    }
    message("%s: cannot save%s%s", out.c_str(), CaptureScope::detail().c_str(), note.c_str());
    return kBAD_INPUT;
  }
  return kOK;
}

// ---- compress, decompress ------------------------------------------------------------------------

const size_t kCopyChunk = size_t(1) << 20;

// Reads the input of compress or decompress whole; false (reported) when it cannot.
bool readWhole(const std::string& in, std::vector<unsigned char>& bytes) {
  std::string error;
  if (ToolInput::readFile(in.c_str(), ToolInput::kMaxBytes, bytes, error)) return true;
  message("%s: %s", in.c_str(), error.c_str());
  return false;
}

// Opens `out` to be replaced when it is committed; false (reported) when it cannot.
bool openTarget(const std::string& out, torvane::FileStream& target) {
  if (ToolInput::checkPath(out.c_str()) == "is a directory") {
    message("%s: is a directory", out.c_str());
    return false;
  }
  if (target.openReplacing(out.c_str())) return true;
  message("%s: cannot write: %s", out.c_str(), std::strerror(errno));
  return false;
}

// Replaces `out` with what was written when everything was; the exit status.
int commitTarget(const std::string& out, torvane::FileStream& target, bool written) {
  if (written && target.commit()) return kOK;
  message("%s: cannot write: %s", out.c_str(), std::strerror(errno));
  return kBAD_INPUT;
}

// Input sizes fit the streams' 32-bit counts.
static_assert(ToolInput::kMaxBytes <= 0xFFFFFFFFu, "inputs larger than a stream can count");

int commandCompress(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  std::vector<unsigned char> bytes;
  torvane::FileStream target;
  if (!readWhole(in, bytes) || !openTarget(out, target)) return kBAD_INPUT;
  Progress progress("compressing", in.c_str(), bytes.size(),
                    bytes.size() > ToolInput::kProgressBytes);
  std::unique_ptr<torvane::StreamAdapter> adapter(
      ToolInput::newAdapter(static_cast<ToolInput::Compression>(options.compression)));
  adapter->attach(&target, false);
  bool good = true;
  for (size_t at = 0; good && at < bytes.size(); at += kCopyChunk) {
    const unsigned int n = static_cast<unsigned int>(std::min(kCopyChunk, bytes.size() - at));
    good = adapter->write(bytes.data() + at, n) == n;
    progress.update(at + n);
  }
  adapter->flush();
  good = good && adapter->getAdapterState() == torvane::StreamAdapter::kADAPTER_OK &&
         target.getStreamState() != torvane::Stream::kFAILED;
  adapter->detach();
  return commitTarget(out, target, good);
}

int commandDecompress(const Options& options) {
  const std::string& in = options.files[0];
  const std::string& out = options.files[1];
  std::vector<unsigned char> bytes;
  if (!readWhole(in, bytes)) return kBAD_INPUT;
  const int kind = torvane::StreamAdapter::getHeaderKind(bytes.data(), bytes.size());
  if (kind < 0) {
    message("%s: not a compressed stream (no adapter header)", in.c_str());
    return kBAD_INPUT;
  }
  if (options.compression >= 0 && options.compression != kind) {
    message("%s: compressed with %s, not %s", in.c_str(), compressionName(kind),
            compressionName(options.compression));
    return kBAD_INPUT;
  }
  torvane::FileStream target;
  if (!openTarget(out, target)) return kBAD_INPUT;
  Progress progress("decompressing", in.c_str(), bytes.size(),
                    bytes.size() > ToolInput::kProgressBytes);
  CaptureScope capture;
  torvane::MemoryStream source;
  source.initializeReadBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
  std::unique_ptr<torvane::StreamAdapter> adapter(
      ToolInput::newAdapter(static_cast<ToolInput::Compression>(kind)));
  adapter->attach(&source, false);
  std::vector<unsigned char> block(kCopyChunk);
  bool good = true;
  for (;;) {
    const unsigned int got = adapter->read(block.data(), static_cast<unsigned int>(block.size()));
    if (got == 0) break;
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
  return commitTarget(out, target, good);
}

// ---- graph ---------------------------------------------------------------------------------------
//
// Graphviz's dot gives every node a rank (a row) such that links point down, and turns a link
// that spans several ranks into a chain of hidden nodes, one per rank crossed; edge labels double
// the ranks. A graph of objects in which links reach far down (every object of a long list
// linking to one object near the top, or one object holding all the others while they link to
// each other in a chain) thus gives dot a number of hidden nodes that grows with the square of
// the objects, and its layout then with a higher power: 100 such objects took dot minutes.
// The drawing therefore
// - lets only one link into each node decide the ranks: the one through which a breadth-first
//   walk from object #0 first reaches it (the others are drawn with constraint=false), so that a
//   node's rank is its distance from the root and most links span one rank;
// - labels links with xlabel, which is placed after the layout and adds no ranks;
// - draws at most kDefaultGraphObjects objects unless --max says otherwise, which keeps even the
//   shapes above within a second or so.

// The objects drawn when --max is not given.
const size_t kDefaultGraphObjects = 100;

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

// One link drawn: from a shown object to a shown object or to an import.
struct GraphEdge {
  size_t from;  // object index
  size_t to;    // node: object index, or shown + import index
  const std::string* field;
  bool strong;  // counted link
  bool ranking = false;
};

// The links among the first `shown` objects and to imports, in object and field order.
std::vector<GraphEdge> collectEdges(const ParsedStream& stream, size_t shown) {
  const ObjectStreamParser& parser = *stream.parser;
  std::vector<GraphEdge> edges;
  std::vector<int> ids;
  for (size_t r = 0; r < shown; ++r) {
    const auto& record = parser.records()[r];
    for (size_t v = 0; v < record.valueCount; ++v) {
      const auto& value = parser.values()[record.firstValue + v];
      const ValueFormatter::Hint& hint = stream.formatter->hint(value);
      if (!stream.formatter->links(value, ids)) continue;
      for (int id : ids) {
        if (id == torvane::ObjectStreamFormat::kNullId || stream.formatter->isBadId(id)) continue;
        const size_t to =
            id > 0 ? static_cast<size_t>(id - torvane::ObjectStreamFormat::kFirstObjectId)
                   : shown + static_cast<size_t>(-1 - id);
        if (id > 0 && to >= shown) continue;
        edges.push_back(GraphEdge{r, to, &stream.fieldOf(value).name, hint.strong});
      }
    }
  }
  return edges;
}

// Marks the links that decide the ranks: the first link into each node met by a breadth-first
// walk from object #0, then from each object not reached yet, in index order.
void markRankingEdges(std::vector<GraphEdge>& edges, size_t nodes, size_t shown) {
  std::vector<std::vector<size_t>> out(shown);
  for (size_t e = 0; e < edges.size(); ++e) out[edges[e].from].push_back(e);
  std::vector<bool> reached(nodes, false);
  std::vector<size_t> queue;
  for (size_t start = 0; start < shown; ++start) {
    if (reached[start]) continue;
    reached[start] = true;
    queue.assign(1, start);
    for (size_t next = 0; next < queue.size(); ++next) {
      const size_t node = queue[next];
      if (node >= shown) continue;  // an import links nowhere
      for (size_t e : out[node]) {
        if (reached[edges[e].to]) continue;
        reached[edges[e].to] = true;
        edges[e].ranking = true;
        queue.push_back(edges[e].to);
      }
    }
  }
}

// "#3 parts::Part" and the first three fields that are neither links nor arrays.
std::string nodeLabel(const ParsedStream& stream, size_t r) {
  const size_t kLabelFields = 3;
  const auto& record = stream.parser->records()[r];
  std::string label = "#" + std::to_string(r) + " " + stream.classOf(r);
  size_t labelled = 0;
  for (size_t v = 0; v < record.valueCount && labelled < kLabelFields; ++v) {
    const auto& value = stream.parser->values()[record.firstValue + v];
    const torvane::FieldPlan::FIELD_KIND kind = stream.formatter->hint(value).kind;
    if (kind == torvane::FieldPlan::kFIELD_OBJECT ||
        kind == torvane::FieldPlan::kFIELD_OBJECT_ARRAY ||
        kind == torvane::FieldPlan::kFIELD_ARRAY) {
      continue;
    }
    std::string text = stream.formatter->format(value, false);
    if (text.size() > 32) text = text.substr(0, 29) + "...";
    label += "\n" + stream.fieldOf(value).name + " = " + text;
    ++labelled;
  }
  return label;
}

// The dot text of the first `shown` objects.
std::string drawGraph(const ParsedStream& stream, size_t shown) {
  const ObjectStreamParser& parser = *stream.parser;
  const size_t total = parser.records().size();
  const size_t nodes = shown + parser.imports().size();
  std::vector<GraphEdge> edges = collectEdges(stream, shown);
  markRankingEdges(edges, nodes, shown);

  std::string dot = "digraph \"" + dotEscape(parser.getName()) + "\" {\n";
  dot += "  node [shape=box, fontname=\"monospace\", fontsize=10];\n";
  if (shown < total) {
    dot += "  // " + std::to_string(shown) + " of " + std::to_string(total) + " objects (--max)\n";
  }
  for (size_t r = 0; r < shown; ++r) {
    dot += "  n" + std::to_string(r) + " [label=\"" + dotEscape(nodeLabel(stream, r)) + "\"];\n";
  }
  std::vector<bool> importUsed(parser.imports().size(), false);
  for (const GraphEdge& edge : edges) {
    if (edge.to >= shown) importUsed[edge.to - shown] = true;
  }
  for (size_t k = 0; k < importUsed.size(); ++k) {
    if (importUsed[k]) {
      dot += "  i" + std::to_string(k) + " [shape=note, style=dotted, label=\"import\\n" +
             dotEscape(parser.imports()[k]) + "\"];\n";
    }
  }
  for (const GraphEdge& edge : edges) {
    const std::string to =
        edge.to < shown ? "n" + std::to_string(edge.to) : "i" + std::to_string(edge.to - shown);
    dot += "  n" + std::to_string(edge.from) + " -> " + to + " [xlabel=\"" +
           dotEscape(*edge.field) + "\"" + (edge.strong ? "" : ", style=dashed, arrowhead=empty") +
           (edge.ranking ? "" : ", constraint=false") + "];\n";
  }
  return dot + "}\n";
}

// Writes the drawing to OUT, or to standard output without one; the exit status.
int writeGraph(const Options& options, const std::string& dot) {
  if (options.files.size() < 2) {
    std::fputs(dot.c_str(), stdout);
    return kOK;
  }
  torvane::FileStream target;
  if (!openTarget(options.files[1], target)) return kBAD_INPUT;
  const unsigned int size = static_cast<unsigned int>(dot.size());
  return commitTarget(
      options.files[1], target,
      target.write(reinterpret_cast<const unsigned char*>(dot.data()), size) == size);
}

int commandGraph(const Options& options) {
  const std::string& name = options.files[0];
  ParsedStream stream;
  if (!readObjects(name, stream)) return kBAD_INPUT;
  const size_t total = stream.parser->records().size();
  const size_t most =
      options.maxObjects >= 0 ? static_cast<size_t>(options.maxObjects) : kDefaultGraphObjects;
  const size_t shown = std::min(most, total);
  if (shown < total) {
    message("%s: drawing %zu of %zu objects (%zu left out); --max %zu draws them all", name.c_str(),
            shown, total, total - shown, total);
  }
  const size_t classes = stream.parser->classes().size();
  const size_t known = static_cast<size_t>(stream.formatter->getKnownClassCount());
  if (known < classes) {
    message("%s: %zu of %zu classes are not known here, their links are not drawn (see --plugin)",
            name.c_str(), classes - known, classes);
  }
  return writeGraph(options, drawGraph(stream, shown));
}

int run(const Options& options) {
  const std::string& c = options.command;
  if (!loadPlugins(options)) return kBAD_INPUT;
  if (c == "info") return commandInfo(options);
  if (c == "dump") return commandDump(options);
  if (c == "verify") return commandVerify(options);
  if (c == "convert") return commandConvert(options);
  if (c == "compress") return commandCompress(options);
  if (c == "decompress") return commandDecompress(options);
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

  // The library's own output (traces, the leak report) goes to standard error by itself, so that
  // standard output holds only what the command prints; the tool keeps it quiet.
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
