// CommandConvert.cpp - tvtool convert: loads a file into the program's classes and saves it in
// the format of the output's extension.
#include "Commands.h"

#include "Progress.h"
#include "ToolMessages.h"
#include "ToolSteps.h"
#include "WideReasons.h"

#include <torvane/Object.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/Serializer.h>

#include <cstring>
#include <vector>

namespace tvtool {

namespace {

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

}  // namespace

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
    if (!parseInput(in, stream) || !knowsRequiredClasses(in, stream)) return kBAD_INPUT;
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
    SerializerProgress progress(out.c_str(), stream.input.size() > ToolInput::kProgressBytes);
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
      const WideReasons found = findWideReasons(*stream.parser, *stream.formatter, true);
      if (!found.reasons.empty()) {
        note = "; the input exceeds the original form's limits, which XML documents keep: " + found.reasons[0];
      }
    }
    message("%s: cannot save%s%s", out.c_str(), CaptureScope::detail().c_str(), note.c_str());
    return kBAD_INPUT;
  }
  return kOK;
}

}  // namespace tvtool
