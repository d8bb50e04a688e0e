// TCPGraphSender.cpp - builds a small rail network and sends it to a receiving program over TCP.
//
//   tcp_graph_sender [address [port [lzw]]]     (defaults 127.0.0.1 and 7530)
//
// Start tcp_graph_receiver first (with the same port and the same "lzw" choice); the sender
// connects, both check the greeting, the sender writes the graph as a binary object stream
// (through the LZW adapter with "lzw"), flushes, and closes the connection gracefully. The
// address must be a dotted IPv4 address: no host name is looked up.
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

Network* buildNetwork() {
  struct Place {
    const char* name;
    int x, y;
  };
  static const Place kPlaces[] = {{"Harbour", 0, 0},  {"Old Town", 4, 1},  {"Market", 7, 3},
                                  {"University", 9, 8}, {"Airport", 15, 2}, {"Lakeside", 3, 9}};
  const int count = sizeof(kPlaces) / sizeof(kPlaces[0]);
  Network* network = Network::_create();
  network->_name.set("city lines");
  for (const Place& place : kPlaces) {
    Station* station = Station::_create();
    station->_name.set(place.name);
    station->_nX = place.x;
    station->_nY = place.y;
    network->_stations.append(station);  // the network keeps the creation link
  }
  // A ring through all stations plus one cross line.
  for (int i = 0; i < count; ++i) {
    network->_stations[i]->_neighbours.append(network->_stations[(i + 1) % count]);
    network->_stations[(i + 1) % count]->_neighbours.append(network->_stations[i]);
  }
  network->_stations[1]->_neighbours.append(network->_stations[4]);
  network->_stations[4]->_neighbours.append(network->_stations[1]);
  network->_pMain = network->_stations[2];
  return network;
}

}  // namespace

int main(int argc, char** argv) {
  const char* address = argc > 1 ? argv[1] : "127.0.0.1";
  const int port = argc > 2 ? std::atoi(argv[2]) : 7530;
  const bool lzw = argc > 3 && std::strcmp(argv[3], "lzw") == 0;
  const unsigned int blocksBefore = kesh::Platform::getAllocCount();
  torvane::Object::initializeObjectSystem();
  torvane::SelfRegister::registerAll();

  Network* network = buildNetwork();
  bool sent = false;
  {
    torvane::TCPStreamPair pair;
    if (pair.initializeAsClient(address, port)) {
      torvane::ObjectDatabase db;
      db.addObjectRecursive(network);
      torvane::ChunkProcessorBinary processor;
      torvane::TCPStream* stream = pair.getWriteStream();
      if (lzw) {
        torvane::StreamAdapterLZW adapter;
        adapter.attach(stream, false);
        sent = processor.write(&adapter, &db);
        adapter.flush();
        adapter.detach();
      } else {
        sent = processor.write(stream, &db);
      }
      stream->flush();
      sent = sent && stream->isAvailable();
      std::printf("sent %u objects of network '%s' to %s:%d%s: %s\n", db.getNumObjects(),
                  network->_name.get(), address, port, lzw ? " (LZW)" : "", sent ? "done" : "failed");
    }
    // The pair's destructor closes the connection once the receiver has closed its end.
  }
  network->unlink();
  torvane::Object::terminateObjectSystem();
  const unsigned int blocksAfter = kesh::Platform::getAllocCount();
  if (blocksAfter != blocksBefore) std::printf("tracked blocks before %u, after %u\n", blocksBefore, blocksAfter);
  return sent && blocksAfter == blocksBefore ? 0 : 1;
}
