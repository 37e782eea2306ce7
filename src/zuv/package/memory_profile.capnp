# The memory-profile file: one message whose root is MemoryProfile, written
# by tools outside this system. Field order fixes every ordinal, and with it
# every position in the encoding.
@0x8cf2ca9fbb752eff;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("zuv::package::memory_profile::schema");

struct MemoryProfile {
  schemaVersion @0 :UInt32;
  memoryBase @1 :UInt32;
  memorySize @2 :UInt32;
  tiles @3 :List(TileMemory);
}

struct TileMemory {
  logicalTile @0 :UInt32;
  physicalTile @1 :UInt32;
  regions @2 :List(MemoryRegion);
}

struct MemoryRegion {
  address @0 :UInt32;
  size @1 :UInt32;
  category @2 :Text;
  name @3 :Text;
  hasTensor @4 :Bool;
  tensor @5 :UInt64;
  liveFrom @6 :UInt64;
  liveUntil @7 :UInt64;
}
