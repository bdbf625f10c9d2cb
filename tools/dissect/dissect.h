#pragma once

// The dissection of one captured stream, as cw_dissect runs it: the stream is
// read in chunks, cut as it comes (cut.h), and every packet is decrypted,
// parsed by the gateway peer and written out before the next one is read, so
// the memory it takes is that of the largest packet, whatever the count.

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "cut.h"
#include "gateway_peer/peer.h"

namespace dissect {

using KeyTable = std::map<std::string, gateway::Key>;

struct Options {
  bool requests = false;     // the stream is what the client sent, else what it received
  bool json = false;         // one JSON object a line instead of text
  bool showSecrets = false;  // tokens and secret payloads too
  bool hexInput = false;     // the input is hex text
  long connection = 0;       // 1-based, as gateway_sim and the demo number them; 0: not known
  int32_t maxTotal = kDefaultMaxTotal;
  KeyTable accounts;                     // uin -> session key
  std::optional<gateway::Key> fallback;  // instead of the build's fallback key
  std::string inputName = "-";           // for messages; "-" is standard input
};

// Reads `in` to its end (through its descriptor when it has one, so that a
// pipe's packets show as they come) and writes every packet to `out` as it is cut, then
// one line about how the stream ended; hints about what may have gone wrong
// go to `err`, and so do the reasons for status 2. Returns the exit status:
// 0 every packet decoded and the stream ended cleanly, 1 some packet was
// undecodable or the stream ended inside a packet or at a bad total, 2 the
// input is a capture file, cannot be read or is not hex text with hexInput.
int dissectStream(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace dissect
