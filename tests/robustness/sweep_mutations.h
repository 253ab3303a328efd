// Damaged payloads for the sweep: bit flips in every part of a payload,
// truncations, and record streams that lie (sizes, names, missing pieces),
// each drawn from a seeded generator so that a case can be made again.
#pragma once
#include <stdint.h>
#include <string>

struct SweepCase {
  int index = 0;
  std::string kind;    // which mutation
  std::string detail;  // where and how, to make a failure readable
  std::string payload;
};

// Case `index` of the sweep with the given seed. The same three values
// always give the same bytes.
SweepCase make_case(int index, uint64_t seed, const std::string& main_library);
