// SerializeHandlerRawLZW.h - SerializeHandlerRawLZW, the stream chain of a LZW-compressed file.
//
// The chain is a StreamAdapterLZW attached, with ownership, to the caller's base stream or to a
// FileStream opened on the name. The format is left to the derived handlers.
#pragma once

#include <torvane/SerializeHandler.h>

namespace torvane {

class TORVANE_API SerializeHandlerRawLZW : public SerializeHandler {
 public:
  // A new StreamAdapterLZW over `base` or over a new FileStream opened on `name` (null when it
  // cannot be opened), prepared for writing or reading. The adapter owns the stream below it,
  // also a caller's base stream.
  Stream* createStream(const char* name, bool write, Stream* base) const override;
};

}  // namespace torvane
