#pragma once
// A hash table from names to small values for the linker, whose tables hold
// every symbol of every object: open addressing over one flat array, the
// names viewed where they lie (in the objects' string tables), so a lookup
// touches one slot and, on a hash match, the name.
#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace zuv::elf {

template <typename Value>
class NameTable {
 public:
  // Room for `count` names without growing.
  explicit NameTable(std::size_t count) : slots_(std::bit_ceil(count * 2 + 2)) {}

  // Adds the name; false (and nothing changed) when it is there already.
  bool insert(std::string_view name, const Value& value) {
    const std::uint64_t hash = hash_of(name);
    Slot& slot = probe(name, hash);
    if (slot.hash != 0) return false;
    slot = Slot{hash, name, value};
    if (++size_ * 2 > slots_.size()) grow();
    return true;
  }

  const Value* find(std::string_view name) const {
    const Slot& slot = const_cast<NameTable*>(this)->probe(name, hash_of(name));
    return slot.hash != 0 ? &slot.value : nullptr;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;  // 0: empty
    std::string_view name;
    Value value{};
  };

  static std::uint64_t hash_of(std::string_view name) {
    return std::hash<std::string_view>{}(name) | 1;
  }

  // The slot holding the name, or the empty slot where it belongs.
  Slot& probe(std::string_view name, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.hash == 0 || (slot.hash == hash && slot.name == name)) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.hash != 0) probe(slot.name, slot.hash) = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace zuv::elf
