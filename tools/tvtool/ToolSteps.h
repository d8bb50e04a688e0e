// ToolSteps.h - the steps the commands share: plug-ins, reading and parsing an input, loading it
// into the program's classes, replacing an output file.
//
// Each step that fails has reported why (one message line naming the file) and returns false
// (or null); the command then exits with kBAD_INPUT.
#pragma once

#include "ObjectStreamParser.h"
#include "ToolInput.h"
#include "ToolOptions.h"
#include "ValueFormatter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace torvane {
class FileStream;
class Object;
class Serializer;
}  // namespace torvane

namespace tvtool {

// A binary object stream read, parsed, and the formatter of its values.
struct ParsedStream {
  ToolInput input;
  std::unique_ptr<ObjectStreamParser> parser;
  std::unique_ptr<ValueFormatter> formatter;

  const ObjectStreamParser::Field& fieldOf(const ObjectStreamParser::Value& value) const {
    return parser->classes()[static_cast<size_t>(value.classIndex)]
        .fields[static_cast<size_t>(value.fieldIndex)];
  }
  const std::string& classOf(const ObjectStreamParser::Record& record) const {
    return parser->classes()[static_cast<size_t>(record.classIndex)].name;
  }
};

// Loads the plug-ins of --plugin in order; false (reported) at the first that fails.
bool loadPlugins(const Options& options);

// True when a handler is registered for the extension. The registry takes extensions of at most
// three characters; a longer one has none.
bool hasHandler(const char* extension);

// Reads and recognises the input; false (reported) when it is no binary object stream (an XML
// document is taken when `allowXML`).
bool loadBinary(const std::string& name, ToolInput& input, bool allowXML = false);

// The CRC of the payload of a stream whose header `parser` has read, computed as the format
// computes it; a large stream shows a progress line while it is checked (on a terminal). With
// `pRelease` (the input the parser reads) the pages of each piece checked are released, for a
// command that reads no more of them.
uint32_t computeCRC(const std::string& name, const ObjectStreamParser& parser,
                    const ToolInput* pRelease = nullptr);

// Parses the header and the schema of the loaded binary input of `stream` after checking the
// CRC, and makes the formatter of its values: a damaged stream is refused rather than shown with
// wrong values. False (reported) when it is damaged. The object records are left to the command,
// which reads them with ObjectStreamParser::scanObjects (and reports a failure as
// reportRecordFailure does).
bool parseInput(const std::string& name, ParsedStream& stream);

// The one line of a stream whose object records the parser could not read; false.
bool reportRecordFailure(const std::string& name, const ParsedStream& stream);

// Loads the input (binary or XML) into the program's classes through the library's reader.
// Null when it fails; `detail` then holds the library's first error as CaptureScope::detail()
// gives it. The loader's database keeps the objects; the caller owns one link of the root.
// A large input shows a progress line while it loads (on a terminal).
torvane::Object* loadIntoClasses(const std::string& name, const ToolInput& input,
                                 torvane::Serializer& loader, std::string& detail);

// False (reported) for an XML input while the XML format is not part of the build.
bool canReadXML(const std::string& name, const ToolInput& input);

// "run-length", "LZSS", "LZW" or "none" for a ToolInput::Compression.
const char* compressionName(int kind);

// Opens `out` to be replaced when it is committed; false (reported) when it cannot.
bool openTarget(const std::string& out, torvane::FileStream& target);

// Replaces `out` with what was written when everything was; the exit status.
int commitTarget(const std::string& out, torvane::FileStream& target, bool written);

}  // namespace tvtool
