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
// This file holds only the start: the options are read in ToolOptions, the steps the commands
// share live in ToolSteps, and each command in a file of its own (Commands.h).
//
// Exit status: 0 success, 1 bad or unreadable input (or a failed save), 2 usage error. Every
// message goes to standard error as one line ending with a line feed.
#include "Commands.h"
#include "ToolMessages.h"
#include "ToolOptions.h"
#include "ToolSteps.h"

#include <keshbase/Platform.h>
#include <torvane/System.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tvtool {
namespace {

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
