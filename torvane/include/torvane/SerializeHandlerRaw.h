// SerializeHandlerRaw.h - SerializeHandlerRaw, the stream chain of an uncompressed file.
//
// The chain is the caller's base stream itself, or a FileStream opened on the name. The format
// is left to the derived handlers.
//
// createChain builds the chains of every built-in handler (this one and the compressing
// SerializeHandlerRawLZSS and SerializeHandlerRawLZW), which differ only in the compression.
#pragma once

#include <torvane/SerializeHandler.h>

namespace torvane {

class TORVANE_API SerializeHandlerRaw : public SerializeHandler {
 public:
  // The compression of a built-in stream chain.
  enum COMPRESSION { kCOMPRESSION_NONE = 0, kCOMPRESSION_LZSS = 1, kCOMPRESSION_LZW = 2 };

  // `base` unchanged when given; otherwise a new FileStream opened on `name` (kWRITE or kREAD),
  // null when it cannot be opened.
  Stream* createStream(const char* name, bool write, Stream* base) const override;

  // The stream chain of a built-in handler, following the contract of createStream
  // (SerializeHandler.h):
  // - kCOMPRESSION_NONE: `base` unchanged when given, otherwise a new FileStream opened on `name`;
  // - kCOMPRESSION_LZSS, kCOMPRESSION_LZW: a new StreamAdapterLZSS or StreamAdapterLZW attached,
  //   owning it, to `base` or to a new FileStream opened on `name`, prepared for writing or
  //   reading.
  // Null (nothing left allocated, `base` still the caller's) when the file cannot be opened. Its
  // allocations carry the labels of the handler of that compression ("(FileStream by
  // SerializeHandlerRawLZW)", "(StreamAdapterLZW by SerializeHandlerRawLZW)", ...).
  static Stream* createChain(COMPRESSION compression, const char* name, bool write, Stream* base);
};

}  // namespace torvane
