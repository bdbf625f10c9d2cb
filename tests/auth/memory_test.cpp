// Allocations seen by the key store and the cipher: every one can be made to
// fail, every one is counted until it is given back, and every block given
// back is searched for a secret before it is.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "auth/auth_data.h"
#include "crypt/orl_crypt.h"

namespace {

// Counted on the test's own thread only, so gtest's bookkeeping elsewhere
// cannot blur the figures.
thread_local bool tCounting = false;
thread_local long tLive = 0;        // allocations not given back yet
thread_local long tFailAfter = -1;  // allocations left before one fails; -1: none

// The secret every test stores; long enough to live on the heap.
const std::string kSecret(48, '\xA5');
thread_local long tSecretsFreed = 0;  // blocks given back still holding it

void* Allocate(std::size_t n) {
  if (tCounting) {
    if (tFailAfter == 0) {
      tFailAfter = -1;
      throw std::bad_alloc();
    }
    if (tFailAfter > 0) --tFailAfter;
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (tCounting) ++tLive;
  return p;
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  if (tCounting) {
    --tLive;
    const std::size_t n = malloc_usable_size(p);
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i + 16 <= n; ++i) {
      if (std::memcmp(bytes + i, kSecret.data(), 16) == 0) {
        ++tSecretsFreed;
        break;
      }
    }
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }

namespace {

std::unique_ptr<CAuthData> Record(const std::string& token) {
  auto r = std::make_unique<CAuthData>();
  r->slot(kAuthKey) = kSecret;
  r->slot(kAuthA2) = token;
  r->slot(kAuthD2) = kSecret;
  return r;
}

std::string A2Of(const std::string& uin) {
  AuthLock held;
  const CAuthData* r = GetAuthData(held, uin);
  return r == nullptr ? "<none>" : r->slot(kAuthA2);
}

class StoreMemory : public ::testing::Test {
 protected:
  void SetUp() override { CreateAuthStore(); }
  void TearDown() override {
    tCounting = false;
    DestroyAuthStore();
  }
};

// Every allocation of an insert in turn fails: for a uin already stored and
// for a new one. The store keeps the old record or takes the new one, whole,
// and once the store is back as it was, nothing made on the way is left.
TEST_F(StoreMemory, FailedAllocationsLeakNothing) {
  const std::string old(40, 'o'), fresh(40, 'n');
  InsertAuthData("10001", Record(old));
  for (const std::string uin : {"10001", "20002"}) {
    SCOPED_TRACE(uin);
    const bool stored = uin == "10001";
    bool completed = false;
    for (long k = 0; !completed && k < 64; ++k) {
      SCOPED_TRACE(k);
      tLive = 0;
      tCounting = true;
      tFailAfter = k;
      try {
        InsertAuthData(uin, Record(fresh));
        completed = true;
      } catch (const std::bad_alloc&) {
      }
      tFailAfter = -1;
      EXPECT_EQ(A2Of(uin), completed ? fresh : stored ? old : "<none>");
      // Back to the store as it was, still counting.
      if (completed && stored) InsertAuthData(uin, Record(old));
      if (completed && !stored) RemoveAuthData(uin);
      tCounting = false;
      EXPECT_EQ(tLive, 0) << "allocations left behind";
    }
    EXPECT_TRUE(completed);
  }
}

// A record replaced, removed or released gives back no block that still holds its key.
TEST_F(StoreMemory, RecordsAreWipedWhenTheyGo) {
  InsertAuthData("1", Record("a"));
  InsertAuthData("2", Record("b"));
  InsertAuthData("3", Record("c"));
  tSecretsFreed = 0;
  tCounting = true;
  InsertAuthData("1", Record("d"));  // replaced
  RemoveAuthData("2");               // removed
  DestroyAuthStore();                // released with the store
  CreateAuthStore();
  tCounting = false;
  EXPECT_EQ(tSecretsFreed, 0);
  EXPECT_EQ(A2Of("1"), "<none>");
}

TEST(CipherMemory, KeyIsWipedWithTheCipher) {
  const auto* key = reinterpret_cast<const unsigned char*>(kSecret.data());
  alignas(OrlCrypt) unsigned char storage[sizeof(OrlCrypt)];
  const auto holdsKey = [&] {
    return std::search(storage, storage + sizeof storage, key, key + 16) != storage + sizeof storage;
  };
  auto* crypt = new (storage) OrlCrypt(key, 0, 0);
  ASSERT_TRUE(holdsKey());
  crypt->~OrlCrypt();
  EXPECT_FALSE(holdsKey());
}

}  // namespace
