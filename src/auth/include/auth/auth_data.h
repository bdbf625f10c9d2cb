#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/export.h"

// Slot numbers of an account record, in the order setAccountKey receives them.
enum AuthSlot : std::size_t {
  kAuthExtra0 = 0,
  kAuthA2 = 1,
  kAuthExtra2 = 2,
  kAuthExtra3 = 3,
  kAuthD2 = 4,
  kAuthExtra5 = 5,
  kAuthKey = 6,
  kAuthReqToken = 7,
  kAuthExtra8 = 8,
  kAuthSlotCount = 9,
};

inline constexpr std::size_t kSessionKeySize = 16;

// One account's keys and tokens. Records are never changed once stored: every
// update is a whole new record. The destructor wipes every slot's bytes, so a
// record that is replaced, removed or released leaves no key or token behind
// in the memory it gives back.
class CW_EXPORT CAuthData {
 public:
  CAuthData() = default;
  CAuthData(const CAuthData&) = delete;
  CAuthData& operator=(const CAuthData&) = delete;
  virtual ~CAuthData();  // its only virtual operation: records are destroyed through it

  std::string& slot(AuthSlot s) { return slots_[s]; }
  const std::string& slot(AuthSlot s) const { return slots_[s]; }

  // Copies the first 16 bytes of the key slot to `out`. A key slot that holds
  // fewer than 16 bytes counts as no key: nothing is copied and false returned.
  bool copySessionKey(unsigned char (&out)[kSessionKeySize]) const;

 private:
  std::array<std::string, kAuthSlotCount> slots_;
};

using AuthDataMap = std::map<std::string, CAuthData*>;

// The process-wide store, created by the wrapper's constructor and deleted by its
// destructor. Guarded by the store lock: never touch it without an AuthLock.
extern "C" {
CW_EXPORT extern AuthDataMap* gAuthData;
}

// Holding an AuthLock is the only way to look a record up. It cannot be copied
// or moved, so a borrowed record cannot outlive the scope that locked the store.
class AuthLock {
 public:
  AuthLock();
  ~AuthLock();
  AuthLock(const AuthLock&) = delete;
  AuthLock& operator=(const AuthLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// The record stored for `uin`, or null. Borrowed: valid while `held` lives.
CAuthData* GetAuthData(const AuthLock& held, const std::string& uin);

// Takes ownership of `record` and stores it for `uin`, destroying any earlier one.
// Without a store the record is destroyed. When the store cannot grow
// (std::bad_alloc) the record is destroyed, the earlier one stays, and the
// exception goes on to the caller.
void InsertAuthData(const std::string& uin, std::unique_ptr<CAuthData> record);
void InsertAuthData(const std::string& uin, CAuthData* record);

// Destroys and erases the record of `uin`, if any.
void RemoveAuthData(const std::string& uin);

// Destroys every record in key order and empties the store; the map itself
// stays. Logging out every account at once.
void ReleaseAuthData();

// Lifecycle of the map object itself (the wrapper's constructor and destructor).
void CreateAuthStore();
void DestroyAuthStore();  // ReleaseAuthData, delete the map, gAuthData = null

// A number that changes whenever the store's contents may have changed:
// every insert, remove, release, create and destroy moves it on. Read without
// the lock; a copy taken at a generation is current while it still reads the same.
uint64_t AuthStoreGeneration();

// Logs the number of accounts and each account's uin, in key order, under the
// store lock (only while debug logging is on).
void LogAuthAccounts();

// What a request or a response needs of one account, copied out of the store
// under its lock, and copied again only when the store changed since (or
// another account is asked for). Key and tokens are wiped when replaced and
// when the copy goes away.
class AccountSnapshot {
 public:
  AccountSnapshot() = default;
  ~AccountSnapshot();
  AccountSnapshot(const AccountSnapshot&) = delete;
  AccountSnapshot& operator=(const AccountSnapshot&) = delete;

  // Makes the copy current for `uin`: takes the store lock only when the
  // store changed since the last copy or the last copy was of another uin.
  void refresh(std::string_view uin);

  bool found() const { return found_; }
  // The store generation this copy was taken at: equal generations of one
  // snapshot mean the same copy.
  uint64_t generation() const { return generation_; }
  // Usable session key: the key slot held at least 16 bytes.
  bool hasKey() const { return hasKey_; }
  const unsigned char* key() const { return key_; }
  const std::string& d2() const { return d2_; }
  const std::string& a2() const { return a2_; }
  const std::string& reqToken() const { return reqToken_; }

 private:
  void wipe();

  std::string uin_;
  uint64_t generation_ = 0;  // 0: never copied
  bool found_ = false;
  bool hasKey_ = false;
  unsigned char key_[kSessionKeySize] = {};
  std::string d2_;
  std::string a2_;
  std::string reqToken_;
};
