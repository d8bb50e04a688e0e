// TCPGraphReceiver.cpp - waits for one connection, receives a rail network over TCP and prints it.
//
//   tcp_graph_receiver [port [lzw]]     (default port 7530; 0 lets the system pick one)
//
// Listens on every local IPv4 address, prints the port, accepts one sender (tcp_graph_sender),
// checks the greeting, reads one binary object stream (through the LZW adapter with "lzw"),
// prints every station with its neighbours, and closes. A sender that does not greet within the
// greeting time limit, or sends anything but a graph of known classes, is reported and refused.
#include <torvane/ChunkProcessorBinary.h>
#include <torvane/ObjectDatabase.h>
#include <torvane/StreamAdapterLZW.h>
#include <torvane/TCPStream.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TCPGraphDemo.h"

namespace {

using raildemo::Network;
using raildemo::Station;

void printNetwork(const Network* network) {
  std::printf("network '%s', main station %s, %u stations:\n", network->_name.get(),
              network->_pMain != nullptr ? network->_pMain->_name.get() : "none", network->_stations.getSize());
  for (unsigned int i = 0; i < network->_stations.getSize(); ++i) {
    const Station* station = network->_stations[i];
    std::printf("  %-12s at (%2d, %2d), lines to", station->_name.get(), station->_nX, station->_nY);
    for (unsigned int k = 0; k < station->_neighbours.getSize(); ++k)
      std::printf("%s %s", k == 0 ? "" : ",", station->_neighbours[k]->_name.get());
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 7530;
  const bool lzw = argc > 2 && std::strcmp(argv[2], "lzw") == 0;
  const unsigned int blocksBefore = kesh::Platform::getAllocCount();
  torvane::Object::initializeObjectSystem();
  torvane::SelfRegister::registerAll();

  bool received = false;
  {
    torvane::TCPStreamPair pair;
    if (pair.listenOn(port)) {
      std::printf("waiting for a sender on port %d%s\n", pair.getListeningPort(), lzw ? " (LZW)" : "");
      std::fflush(stdout);
    }
    if (pair.getListeningPort() > 0 && pair.acceptConnection()) {
      // A sender that stops in the middle of a graph must not hold the receiver for ever.
      pair.getReadStream()->setReadTimeout(30000);
      torvane::ChunkProcessorBinary processor;
      torvane::ObjectDatabase* db = nullptr;
      if (lzw) {
        torvane::StreamAdapterLZW adapter;
        adapter.attach(pair.getReadStream(), false);
        db = processor.parse(&adapter);
        adapter.detach();
      } else {
        db = processor.parse(pair.getReadStream());
      }
      const Network* network = db != nullptr ? Network::dynamicCast(db->getObject(0)) : nullptr;
      if (network != nullptr) {
        std::printf("received %u objects\n", db->getNumObjects());
        printNetwork(network);
        received = true;
      } else {
        std::printf("no network arrived\n");
      }
      delete db;  // releases every object read
    }
  }
  torvane::Object::terminateObjectSystem();
  const unsigned int blocksAfter = kesh::Platform::getAllocCount();
  if (blocksAfter != blocksBefore) std::printf("tracked blocks before %u, after %u\n", blocksBefore, blocksAfter);
  return received && blocksAfter == blocksBefore ? 0 : 1;
}
