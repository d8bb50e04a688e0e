// ToolOptions.cpp - the command line of tvtool: usage and help texts, option parsing.
#include "ToolOptions.h"

#include "ToolInput.h"
#include "ToolMessages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tvtool {

// Printed after a usage error when the command has no entry in kHelp, for example when the command
// name itself is unknown.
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

namespace {

struct CommandHelp {
  const char* name;
  const char* text;
};

// Looked up by helpOf through an exact match on `name`. A command without an entry here gets
// kUsage from usage().
const CommandHelp kHelp[] = {
    {"info",
     "usage: tvtool info [--plugin FILE.tll] FILE\n"
     "Shows the header (byte order, version, sizes, CRC state), the form (original or wide; for\n"
     "wide, which limits of the original form the content exceeds), the meta texts, the database\n"
     "name, the libraries, the classes with their fields, the exports and imports and the object\n"
     "count.\n"
     "Compressed streams (.tvz and the other adapters) are decompressed first.\n"
     "An XML document (.tvx) is read whole as a stream; it has no CRC, and its classes are those\n"
     "its classes section lists, with the type name of each field.\n"},
    {"dump",
     "usage: tvtool dump [--json] [--plugin FILE.tll] FILE\n"
     "Prints every object with its fields by name, read from the schema inside the file, so the\n"
     "program's classes are not needed. Fields of classes the tool knows are shown by type and\n"
     "links as #index; others by size. --json writes one JSON document for scripts.\n"
     "An XML document gives every value its type word and is shown as it is read.\n"},
    {"verify",
     "usage: tvtool verify [--plugin FILE.tll] FILE\n"
     "Checks the CRC and parses every object record from the schema inside the file; links of\n"
     "known classes are checked against the object and import tables. With --plugin the file is\n"
     "also loaded into the real classes. Exit status 0 when the file is sound, 1 otherwise.\n"
     "An XML document is parsed whole: its ids, links, exports, imports and value texts.\n"},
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
     "solid, weak links dashed. Links are known from the classes the tool knows (--plugin);\n"
     "an XML document names every link, drawn gray where its class is not known.\n"
     "The first 100 objects are drawn (standard error says how many were left out), so that dot\n"
     "stays fast; --max N draws the first N. dot lays out about 2000 objects in seconds: more\n"
     "are drawn with a warning. Render with: dot -Tsvg OUT.dot -o graph.svg\n"},
};

}  // namespace

// A linear search over the seven entries. An unknown or empty command gives null, and callers then
// fall back to kUsage.
const char* helpOf(const std::string& command) {
  for (const CommandHelp& entry : kHelp) {
    if (command == entry.name) return entry.text;
  }
  return nullptr;
}

// The message line comes first, then the help text, both on standard error. The function always
// returns kUSAGE, so callers can `return usage(...)` directly as the exit status.
int usage(const std::string& command, const char* what) {
  message("%s", what);
  const char* help = helpOf(command);
  std::fputs(help != nullptr ? help : kUsage, stderr);
  return kUSAGE;
}

// Starts at argv[2], because argv[1] is the command already held in options.command. Each option
// is matched only for the commands that take it. Any other argument that begins with '-' falls
// through to the unknown-option branch. For example, "info --json f" fails with "unknown option
// --json".
int parseOptions(int argc, char** argv, Options& options) {
  const std::string& c = options.command;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // Help is only noted here and parsing goes on. A later unknown option is therefore still a
    // usage error, while the file-count checks below are skipped.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--json" && c == "dump") {
      options.json = true;
    } else if (arg == "--plugin" && c != "compress" && c != "decompress") {
      // The value is taken with ++i, so the plug-in file is never also counted among `files`.
      if (i + 1 >= argc) return usage(c, "--plugin needs a file");
      options.plugins.push_back(argv[++i]);
    } else if ((arg == "--rle" || arg == "--lzss" || arg == "--lzw") && (c == "compress" || c == "decompress")) {
      // Maps the flag to the ToolInput compression kind that options.compression holds.
      const int kind = arg == "--rle" ? ToolInput::kRLE : arg == "--lzss" ? ToolInput::kLZSS : ToolInput::kLZW;
      // Repeating the same kind is accepted ("--rle --rle"), but two different kinds are refused
      // ("--rle --lzw").
      if (options.compression >= 0 && options.compression != kind) return usage(c, "give one compression only");
      options.compression = kind;
    } else if (arg == "--max" && c == "graph") {
      if (i + 1 >= argc) return usage(c, "--max needs a number");
      char* end = nullptr;
      // strtol sets errno only on overflow, so errno is cleared first; a stale value would
      // otherwise refuse a good number.
      errno = 0;
      const long value = std::strtol(argv[++i], &end, 10);
      // Refuses an empty value, trailing characters ("10x"), negatives and overflow. "0" is
      // accepted and stored as 0.
      if (end == argv[i] || *end != 0 || value < 0 || errno != 0) return usage(c, "--max needs a number of 0 or more");
      options.maxObjects = value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage(c, ("unknown option " + arg).c_str());
    } else {
      options.files.push_back(arg);
    }
  }
  // -1 means "go on". The caller has to test options.help itself to show the help instead of
  // running the command.
  if (options.help) return -1;
  size_t least = 1;
  size_t most = 1;
  // convert, compress and decompress need exactly two files. graph takes one or two, for example
  // "graph a.tvo" or "graph a.tvo out.dot". Every other command takes exactly one.
  if (c == "convert" || c == "compress" || c == "decompress") least = most = 2;
  if (c == "graph") most = 2;
  if (options.files.size() < least) return usage(c, "missing file name");
  if (options.files.size() > most) return usage(c, "too many file names");
  // Only compress must name its kind. decompress may leave options.compression at -1, and the kind
  // is then read from the input.
  if (c == "compress" && options.compression < 0) return usage(c, "choose --rle, --lzss or --lzw");
  return -1;
}

}  // namespace tvtool
