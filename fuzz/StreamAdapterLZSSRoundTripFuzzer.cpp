// StreamAdapterLZSSRoundTripFuzzer.cpp - any bytes compressed and decompressed by the LZSS
// adapter, in writes and reads of every size: the same compressed bytes for every write size,
// and the input back.
#include <torvane/StreamAdapterLZSS.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kesh_fuzz::initializeStreamTarget(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kesh_fuzz::fuzzRoundTrip<torvane::StreamAdapterLZSS>(data, size);
}
