// Commands.h - the commands of tvtool, one source file each (compress and decompress share one).
//
// Each takes the parsed options (plug-ins already loaded), prints its result on standard output
// and its messages on standard error, and returns the exit status (ToolOptions.h).
#pragma once

#include "ToolOptions.h"

namespace tvtool {

int commandInfo(const Options& options);
int commandDump(const Options& options);
int commandVerify(const Options& options);
int commandConvert(const Options& options);
int commandCompress(const Options& options);
int commandDecompress(const Options& options);
int commandGraph(const Options& options);

}  // namespace tvtool
