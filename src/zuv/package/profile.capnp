# The profile file: one message whose root is Profile, written by tools
# outside this system. Field order fixes every ordinal, and with it every
# position in the encoding.
@0xdf656c0447f9e118;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("zuv::package::schema");

enum StepKind {
  exchange @0;
  compute @1;
}

struct Profile {
  schemaVersion @0 :UInt32;
  clockHz @1 :UInt64;
  tiles @2 :List(TileProfile);
}

struct TileProfile {
  physicalTile @0 :UInt32;
  samples @1 :List(CycleSample);
}

struct CycleSample {
  step @0 :ProfileStep;
  startCycle @1 :UInt32;
  endCycle @2 :UInt32;
}

struct ProfileStep {
  localIndex @0 :UInt32;
  phase @1 :UInt32;
  epoch @2 :UInt32;
  operation @3 :Text;
  kind @4 :StepKind;
  kernel @5 :Text;
  metadata @6 :List(MetadataEntry);
}

struct MetadataEntry {
  name @0 :Text;
  value @1 :Text;
}
