// SerializeHandlerRaw.h - SerializeHandlerRaw, the stream chain of an uncompressed file.
//
// The chain is the caller's base stream itself, or a FileStream opened on the name. The format
// is left to the derived handlers.
#pragma once

#include <torvane/SerializeHandler.h>

namespace torvane {

class TORVANE_API SerializeHandlerRaw : public SerializeHandler {
 public:
  // `base` unchanged when given; otherwise a new FileStream opened on `name` (kWRITE or kREAD),
  // null when it cannot be opened.
  Stream* createStream(const char* name, bool write, Stream* base) const override;

  // A new FileStream opened on `name`, labelled `comment` in the tracker; null when it cannot be
  // opened. Shared by the compressing handlers.
  static Stream* openFile(const char* name, bool write, const char* comment);

  // The chain of a compressed file, shared by the compressing handlers: `pAdapter` (new) attached,
  // owning it, on `base`, or on a FileStream opened on `name` and labelled `fileComment` when
  // `base` is null, with its direction prepared. Null, with the adapter deleted, when the file
  // cannot be opened.
  template <class Adapter>
  static Stream* chainAdapter(Adapter* pAdapter, const char* name, bool write, Stream* base,
                              const char* fileComment) {
    Stream* pBelow = base != nullptr ? base : openFile(name, write, fileComment);
    if (pBelow == nullptr) {
      delete pAdapter;
      return nullptr;
    }
    pAdapter->attach(pBelow, true);
    if (write) {
      pAdapter->initializeWrite();
    } else {
      pAdapter->initializeRead();
    }
    return pAdapter;
  }
};

}  // namespace torvane
