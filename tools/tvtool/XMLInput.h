// XMLInput.h - XMLInput, an XML document the tool reads as a stream from its file.
//
// XML documents may be far larger than the tool reads into memory (ToolInput), so the inspecting
// commands take them from their file as a stream: plain, or behind the compression adapter whose
// header the file starts with. open() looks at the start of the file only (decompressed when it is
// compressed) and answers whether it holds an XML document by the library's rule
// (ObjectStreamFormat::looksLikeXML); anything else is left to ToolInput, which names what it is.
// parse() runs an XMLDocumentParser over the stream, holding the library's diagnoses back
// (CaptureScope) so that a bad document gives the tool's one line "tvtool: <file>: <what> (line
// N)", and shows a progress line on a terminal for a large file.
#pragma once

#include "ToolInput.h"
#include "XMLDocumentParser.h"

#include <torvane/FileStream.h>
#include <torvane/StreamAdapter.h>

#include <memory>
#include <string>

namespace tvtool {

class XMLInput {
 public:
  // Looks at the start of `path`: true when it holds an XML document. False otherwise, also when
  // the file cannot be read: the caller then reads it the usual way, which says why.
  bool open(const std::string& path);

  // The compression of the file (ToolInput::kNONE for a plain document) and its size in bytes.
  ToolInput::Compression getCompression() const { return _eCompression; }
  unsigned long long getFileSize() const { return _nFileSize; }

  // Reads the whole document, from its first byte, with `parser` and `handler`; false when it is
  // not sound, after the one line that says what is wrong (or what the handler reported) when
  // `report`, else leaving that line to report().
  bool parse(XMLDocumentParser& parser, XMLDocumentParser::Handler& handler, bool report = true);
  void report(const XMLDocumentParser& parser) const;
  // The document's stream from its first byte, for another reader; null (reported) when the file
  // cannot be opened again.
  torvane::Stream* openStream();

 private:
  // Opens the file and the adapter of its compression; the document's stream.
  torvane::Stream* _openStream();

  std::string _path;
  ToolInput::Compression _eCompression = ToolInput::kNONE;
  unsigned long long _nFileSize = 0;
  bool _bBrokenAdapter = false;  // the last parse ended at broken compressed data
  bool _bOpenFailed = false;     // the file could not be opened again
  torvane::FileStream _file;
  std::unique_ptr<torvane::StreamAdapter> _pAdapter;
};

}  // namespace tvtool
