#pragma once

// A receive sink that counts what the client's receive session hands out: the
// reference the dissector's cutter is held against.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "receive/session.h"

struct CountingSink final : cw::receive::Sink {
  bool deliver(const CSSOData&, bool) override {
    ++delivered;
    return true;
  }
  void invalid(int32_t total) override { invalidTotals.push_back(total); }
  std::size_t delivered = 0;
  std::vector<int32_t> invalidTotals;
};
