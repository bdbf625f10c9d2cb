#pragma once

// The gateway's side of the SSO wire format.
//
// Request packet (client to gateway):
//   total (4, counts itself) | 00 00 00 03 | encryptType (1) | d2 (LV) |
//   callerFlag (1) | uin (LV) | body
// Response packet (gateway to client):
//   total (4) | leadWord (4) | encryptType (1) | callerFlag (1) | uin (LV) | body
// An LV is a big-endian 32-bit length that counts its own four bytes, then the
// value. Bodies are in clear for encryptType 0 (and 3 on responses), under the
// account's key for 1 and under the fallback key for 2.
//
// Plain request body: head length (counts itself) | seq | appParam1 |
//   appParam2 | 12 reserved bytes | a2, serviceCmd, reqToken, imei, ksid (LVs) |
//   payload to the end.
// Plain response body: head length | seq | retCode | respText, serviceCmd,
//   reqToken (LVs) | payload to the end.
//
// The parsers here are strict: they are what the client's output is checked
// against, so anything the client should never send is an error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

using Key = std::array<uint8_t, 16>;

// The session key of an account, or none when the gateway knows no key for it.
using KeyLookup = std::function<std::optional<Key>(const std::string& uin)>;

// The build-time key shared with the client, used for encryptType 2.
Key fallbackKey();

// The result code the client delivers for a response head's retCode, as the
// library maps it (the tools show both, as retCode=N result=M), and the one it
// delivers for a complete packet it cannot parse or decrypt.
int32_t clientResult(int32_t retCode);
int32_t clientResultUndecodable();

// Appends a big-endian 32-bit word, or an LV field (its length word counts
// itself, then the value).
void appendBe32(std::string& out, uint32_t v);
void appendLv(std::string& out, std::string_view value);

// A request's payload as the client meant it: the client sends an empty
// payload as the empty LV 00 00 00 04, which is no payload at all.
std::string_view meantPayload(std::string_view raw);

// Whether a command's payload carries credentials (login.auth, compared
// lower-cased): tools hide such request payloads unless asked to show secrets.
bool carriesCredentials(std::string_view serviceCmd);

enum class ParseError {
  kNone,
  kTruncated,           // a field runs past the end of the bytes given
  kTotalMismatch,       // the total length word differs from the packet's size
  kBadLength,           // an LV length word below 4
  kUnknownEncryptType,  // requests: not 0, 1 or 2; responses: not 0 to 3
  kNoAccountKey,        // encryptType 1 and the lookup knows no key for the uin
  kDecryptFailed,       // wrong key or damaged cipher text
  kHeadLengthMismatch,  // request head length word differs from the head's size
};
const char* toString(ParseError e);

struct Request {
  int32_t total = 0;
  int32_t leadWord = 0;  // the client always writes 3
  uint8_t encryptType = 0;
  std::string d2;
  uint8_t callerFlag = 0;
  std::string uin;
  int32_t headLength = 0;
  int32_t seq = 0;
  int32_t appParam1 = 0;
  int32_t appParam2 = 0;
  std::array<uint8_t, 12> reserved{};
  std::string a2, serviceCmd, reqToken, imei, ksid;
  // Everything after the request head, raw: an empty payload arrives as the
  // four bytes 00 00 00 04.
  std::string payload;
  // a2, imei and ksid are all empty, as the short head form writes them. A full
  // head whose three fields are empty looks the same, so this is only a hint.
  bool shortFormShape = false;
};

// Parses one complete request packet of `n` bytes. On failure returns nothing
// and, when `err` is given, says why.
std::optional<Request> parseRequest(const uint8_t* p, std::size_t n, const KeyLookup& keys, ParseError* err = nullptr);
std::optional<Request> parseRequest(std::string_view packet, const KeyLookup& keys, ParseError* err = nullptr);

struct Response {
  int32_t leadWord = 3;
  uint8_t encryptType = 2;
  uint8_t callerFlag = 0;
  std::string uin;
  int32_t seq = 0;
  int32_t retCode = 0;
  std::string respText, serviceCmd, reqToken;
  std::string payload;  // written raw after the head; empty writes nothing
  // Building: written instead of the true value when set, to make malformed
  // packets. Parsing: the words as read.
  std::optional<int32_t> total;
  std::optional<int32_t> headLength;
};

// Builds a response packet. The body is in clear for encryptType 0 and 3, else
// encrypted under `key16` (16 bytes), or under the fallback key when it is null.
std::string buildResponse(const Response& r, const uint8_t* key16 = nullptr);

// Parses one complete response packet (for dissecting traffic and for checking
// buildResponse). Strict like parseRequest, except that the head length word is
// only recorded.
std::optional<Response> parseResponse(const uint8_t* p, std::size_t n, const KeyLookup& keys,
                                      ParseError* err = nullptr);
std::optional<Response> parseResponse(std::string_view packet, const KeyLookup& keys, ParseError* err = nullptr);

// Cuts a byte stream into packets by their total length words.
struct Split {
  enum class Stop {
    kEnd,       // every byte belongs to a packet
    kPartial,   // the bytes after `consumed` are the start of a packet
    kBadTotal,  // the total word at `consumed` is below 4 or above the limit
  };
  std::vector<std::string_view> packets;  // views into the stream, in order
  std::size_t consumed = 0;               // bytes covered by `packets`
  Stop stop = Stop::kEnd;
  int32_t total = 0;  // the total word at `consumed` (0 when fewer than 4 bytes remain)
};
Split splitPackets(std::string_view stream, int32_t maxTotal = INT32_MAX);
// The packets are views into the stream: a temporary would leave them dangling.
Split splitPackets(std::string&& stream, int32_t maxTotal = INT32_MAX) = delete;

}  // namespace gateway
