// ToolOptions.h - the command line of tvtool: its options, usage and help texts.
//
// Each command takes its own options (parseOptions refuses the others as unknown); a usage error
// prints one message line and then the command's help (or the tool's usage) on standard error.
#pragma once

#include <string>
#include <vector>

namespace tvtool {

// Exit statuses: success, bad or unreadable input (or a failed save), usage error.
const int kOK = 0;
const int kBAD_INPUT = 1;
const int kUSAGE = 2;

// The tool's usage text (all commands).
extern const char* const kUsage;

struct Options {
  std::string command;
  std::vector<std::string> files;
  std::vector<std::string> plugins;
  bool json = false;
  bool help = false;
  int compression = -1;  // ToolInput::Compression
  long maxObjects = -1;
};

// The help text of `command`, or null when there is no such command.
const char* helpOf(const std::string& command);

// Reports `what` and prints the help of `command` (or the usage); kUSAGE.
int usage(const std::string& command, const char* what);

// Parses the arguments after the command (options.command, argv[1]); returns -1 when they are
// fine, else the exit status.
int parseOptions(int argc, char** argv, Options& options);

}  // namespace tvtool
