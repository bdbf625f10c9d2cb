// The protobuf side of the benchmark, behind a plain interface so that the
// generated code and the library's headers stay out of the warning-checked
// translation unit.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "profile.h"

namespace benchpeer_api {

class Peer {
 public:
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void fill(const benchdata::Sample& s);
  // Serialises into a reused string.
  void encodeToString(std::string& out) const;
  // Serialises into a caller's array after sizing the message; returns the size.
  std::size_t encodeToArray(char* out, std::size_t cap) const;
  // Parses into the one reused message.
  bool decodeReuse(const std::string& in);
  // Parses into a fresh message each time.
  bool decodeFresh(const std::string& in) const;
  // Checks that the reused message holds the sample.
  bool equals(const benchdata::Sample& s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace benchpeer_api
