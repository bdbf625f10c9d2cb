// OrlCrypt's padded chained mode under a fixed key.
//
// Input byte 0 chooses what the rest is:
//  even: a cipher text. Decryption must stay within its buffers; a payload
//        it accepts re-encrypts to a cipher text that decrypts to it again,
//        and needs exactly its own length as capacity.
//  odd:  a payload (2-byte big-endian length, then the bytes) and edits
//        (2-byte position, 1-byte xor). The payload's cipher text must
//        decrypt to it; once an edit changed a byte, decryption must fail
//        (the zero tail checks every block, barring a 2^-56 chance).
// Either way, a batch of decryptions (DecryptBatch) over several cuts of the
// cipher texts, under several keys and with capacities too small and large
// enough, must give every job exactly what Decrypt gives it alone.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypt/decrypt_batch.h"
#include "crypt/orl_crypt.h"
#include "fuzz_check.h"

namespace {

const unsigned char kKey[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

OrlCrypt Cipher() {
  OrlCrypt c;
  c.SetArith(0, 0);
  c.SetKey(kKey, 16);
  return c;
}

std::vector<unsigned char> EncryptChecked(const OrlCrypt& c, const unsigned char* p, std::size_t n) {
  const int32_t size = c.FindEncryptSize(static_cast<int32_t>(n));
  FUZZ_CHECK(size >= 16 && size % 8 == 0 && static_cast<std::size_t>(size) >= n + 10 &&
             static_cast<std::size_t>(size) < n + 18);
  std::vector<unsigned char> out(static_cast<std::size_t>(size));
  int32_t outLen = -1;
  c.Encrypt(p, static_cast<int32_t>(n), out.data(), outLen);
  FUZZ_CHECK(outLen == size);
  return out;
}

// Decrypts with the cipher text's own length as capacity (what the frame does).
bool DecryptInto(const OrlCrypt& c, const std::vector<unsigned char>& in, std::vector<unsigned char>& plain) {
  plain.assign(in.size() + 1, 0xA5);
  int32_t len = static_cast<int32_t>(in.size());
  const bool ok = c.Decrypt(in.data(), static_cast<int32_t>(in.size()), plain.data(), len);
  // Nothing past the capacity is ever written.
  FUZZ_CHECK(plain[in.size()] == 0xA5);
  if (!ok) return false;
  FUZZ_CHECK(len >= 0 && static_cast<std::size_t>(len) + 10 <= in.size());
  plain.resize(static_cast<std::size_t>(len));
  return true;
}

// Jobs over the texts and their cuts (whole blocks off the end), each under
// its own key (kKey with one byte changed by the job's number, so job 0 has
// kKey) and with room for the whole text or a few bytes less.
void BatchMatchesDecrypt(const std::vector<std::vector<unsigned char>>& texts) {
  constexpr std::size_t kMaxJobs = 24;
  std::vector<std::vector<unsigned char>> keys, outs, refs;
  std::vector<cw::crypt::DecryptJob> jobs;
  std::vector<int32_t> refLens;
  std::vector<bool> refOk;
  for (std::size_t t = 0; t < texts.size(); ++t) {
    const std::vector<unsigned char>& text = texts[t];
    for (std::size_t cut = 0; cut * 8 <= text.size() && jobs.size() < kMaxJobs; cut += 1 + t) {
      const std::size_t n = jobs.size();
      keys.emplace_back(kKey, kKey + 16);
      keys.back()[n % 16] = static_cast<unsigned char>(keys.back()[n % 16] ^ n);
      const auto len = static_cast<int32_t>(text.size() - cut * 8);
      const int32_t capacity = len - static_cast<int32_t>(n % 4) * 6;
      const std::size_t room = static_cast<std::size_t>(capacity > 0 ? capacity : 0) + 1;
      outs.emplace_back(room, 0xA5);
      refs.emplace_back(room, 0xA5);
      cw::crypt::DecryptJob job;
      job.key = keys.back().data();
      job.in = text.data();
      job.len = len;
      job.out = outs.back().data();
      job.outLen = capacity;
      jobs.push_back(job);
      int32_t refLen = capacity;
      refOk.push_back(OrlCrypt(job.key, 0, 0).Decrypt(text.data(), len, refs.back().data(), refLen));
      refLens.push_back(refLen);
    }
  }
  cw::crypt::DecryptBatch(jobs.data(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    FUZZ_CHECK(jobs[i].ok == refOk[i]);
    FUZZ_CHECK(jobs[i].outLen == refLens[i]);
    FUZZ_CHECK(outs[i] == refs[i]);
  }
}

void CipherText(const OrlCrypt& c, const uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> in(data, data + size);
  std::vector<unsigned char> plain;
  const bool ok = DecryptInto(c, in, plain);
  if (size % 8 != 0 || size < 16) FUZZ_CHECK(!ok);
  if (!ok) {
    BatchMatchesDecrypt({in});
    return;
  }

  // Exactly the payload's length suffices; one byte less is refused untouched.
  std::vector<unsigned char> exact(plain.size() + 1, 0x5A);
  int32_t len = static_cast<int32_t>(plain.size());
  FUZZ_CHECK(c.Decrypt(in.data(), static_cast<int32_t>(in.size()), exact.data(), len));
  FUZZ_CHECK(std::memcmp(exact.data(), plain.data(), plain.size()) == 0 && exact[plain.size()] == 0x5A);
  if (!plain.empty()) {
    int32_t small = static_cast<int32_t>(plain.size()) - 1;
    FUZZ_CHECK(!c.Decrypt(in.data(), static_cast<int32_t>(in.size()), exact.data(), small));
    FUZZ_CHECK(small == static_cast<int32_t>(plain.size()) - 1);
  }

  const std::vector<unsigned char> again = EncryptChecked(c, plain.data(), plain.size());
  FUZZ_CHECK(again.size() == in.size());
  std::vector<unsigned char> back;
  FUZZ_CHECK(DecryptInto(c, again, back));
  FUZZ_CHECK(back == plain);
  BatchMatchesDecrypt({in, again});
}

void PayloadAndEdits(const OrlCrypt& c, const uint8_t* data, std::size_t size) {
  if (size < 2) return;
  std::size_t n = (std::size_t{data[0]} << 8) | data[1];
  data += 2;
  size -= 2;
  if (n > size) n = size;
  const std::vector<unsigned char> payload(data, data + n);
  data += n;
  size -= n;

  std::vector<unsigned char> text = EncryptChecked(c, payload.data(), payload.size());
  std::vector<unsigned char> plain;
  FUZZ_CHECK(DecryptInto(c, text, plain));
  FUZZ_CHECK(plain == payload);

  const std::vector<unsigned char> original = text;
  for (; size >= 3; data += 3, size -= 3) {
    const std::size_t at = ((std::size_t{data[0]} << 8) | data[1]) % text.size();
    text[at] = static_cast<unsigned char>(text[at] ^ data[2]);
  }
  if (text != original) FUZZ_CHECK(!DecryptInto(c, text, plain));
  BatchMatchesDecrypt({original, text});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  static const OrlCrypt cipher = Cipher();
  if ((data[0] & 1) == 0) {
    CipherText(cipher, data + 1, size - 1);
  } else {
    PayloadAndEdits(cipher, data + 1, size - 1);
  }
  return 0;
}
