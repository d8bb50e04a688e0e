// StreamAdapterRLEDecodeFuzzer.cpp - any bytes through the RLE decoder, in reads of every
// size, with and without reading ahead: no fault, and the same data as one large read.
#include <torvane/StreamAdapterRLE.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kesh_fuzz::initializeStreamTarget(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kesh_fuzz::fuzzDecoder<torvane::StreamAdapterRLE>(data, size, 0);
}
