#pragma once
// What the card models find wrong (violations, leftovers, tiles that differ
// from their images) can also go to a file: with ZUV_SIMCARD_FINDINGS set to
// a path, every finding is appended to it as one line, "Suite.Test<TAB>text"
// (the test named by the process's --gtest_filter, as ctest runs them).
// The mutation sweep (scripts/mutation-sweep.py) compares the lines of a
// mutated driver with those of the unmutated one, which shows whether the
// card itself refused a change or only a test's expectation did.
// With ZUV_SIMCARD_USERS set to a path, a test that makes a card appends its
// name there once, so that the sweep can run those tests first.
#include <string_view>

namespace zuv::simcard {

void record_finding(std::string_view text);
void record_card_use();

}  // namespace zuv::simcard
