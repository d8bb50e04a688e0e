// TCPGraphDemo.h - the classes that the two TCP graph programs share: a small rail network.
//
// Both programs (TCPGraphSender, TCPGraphReceiver) must know the classes of the graph they
// exchange, so the class library "raildemo" lives in this header; include it in one source per
// program. A Station has a name, a position and counted links to its neighbours; a Network
// holds its stations and names its main station.
#pragma once

#include <torvane/ArrayMemberField.h>
#include <torvane/LibraryBase.h>
#include <torvane/ObjectArrayMemberField.h>
#include <torvane/ObjectMemberField.h>
#include <torvane/PrimitiveMemberField.h>
#include <torvane/ReflectiveClass.h>

namespace raildemo {

class LibRail : public torvane::LibraryBase {
  TORVANE_LIBRARY(LibRail)
 public:
  const char* getLibraryName() const override { return "raildemo"; }
  int getVersion() const override { return 1; }
  bool testVersion(int version) const override { return version == 1; }
};

class Station : public torvane::Object {
  TORVANE_CLASS(Station)
 public:
  torvane::String _name;
  int _nX = 0;
  int _nY = 0;
  torvane::Extensible<Station*, 4> _neighbours;  // weak: the network owns the stations
};

class Network : public torvane::Object {
  TORVANE_CLASS(Network)
 public:
  torvane::String _name;
  torvane::Extensible<Station*, 8> _stations;  // counted
  Station* _pMain = nullptr;                    // weak
};

TORVANE_IMPLEMENT_LIBRARY(LibRail)
TORVANE_REGISTER_LIBRARY(LibRail)

TORVANE_IMPLEMENT_CLASS(Station, torvane::Object, "raildemo::Station", LibRail)
TORVANE_FIELDS(Station) {
  TORVANE_PRIMITIVE(_name);
  TORVANE_PRIMITIVE(_nX);
  TORVANE_PRIMITIVE(_nY);
  TORVANE_WEAK_LINK_ARRAY(_neighbours);
}
TORVANE_REGISTER_CLASS(Station)

TORVANE_IMPLEMENT_CLASS(Network, torvane::Object, "raildemo::Network", LibRail)
TORVANE_FIELDS(Network) {
  TORVANE_PRIMITIVE(_name);
  TORVANE_LINK_ARRAY(_stations);
  TORVANE_WEAK_LINK(_pMain);
}
TORVANE_REGISTER_CLASS(Network)

}  // namespace raildemo
