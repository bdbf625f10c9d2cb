#include "sso/simple_uin.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

extern "C" {
CW_EXPORT SimpleUinList* g_SimpleUinArray = nullptr;
}

namespace cw::simple_uin {
namespace {
std::mutex& ListMutex() {
  static std::mutex mutex;
  return mutex;
}

// The list's length, stored under the lock by every change. Most accounts
// use the full head, most often with an empty list: Contains answers that
// without the lock, every change made before the lookup having stored its
// length by then.
std::atomic<std::size_t> g_length{0};

void StoreLength() {
  g_length.store(g_SimpleUinArray != nullptr ? g_SimpleUinArray->size() : 0, std::memory_order_release);
}
}  // namespace

void Create() {
  std::lock_guard<std::mutex> held(ListMutex());
  if (g_SimpleUinArray == nullptr) g_SimpleUinArray = new SimpleUinList();
}

void Destroy() {
  SimpleUinList* list = nullptr;
  {
    std::lock_guard<std::mutex> held(ListMutex());
    list = g_SimpleUinArray;
    g_SimpleUinArray = nullptr;
    StoreLength();
  }
  delete list;
}

void Add(const std::string& uin) {
  std::string entry(uin);  // allocated before the lock is taken
  std::lock_guard<std::mutex> held(ListMutex());
  if (g_SimpleUinArray != nullptr) g_SimpleUinArray->push_back(std::move(entry));
  StoreLength();
}

void Remove(const std::string& uin) {
  std::lock_guard<std::mutex> held(ListMutex());
  if (g_SimpleUinArray == nullptr) return;
  auto it = std::find(g_SimpleUinArray->begin(), g_SimpleUinArray->end(), uin);
  if (it != g_SimpleUinArray->end()) g_SimpleUinArray->erase(it);
  StoreLength();
}

void Clear() {
  std::lock_guard<std::mutex> held(ListMutex());
  if (g_SimpleUinArray != nullptr) g_SimpleUinArray->clear();
  StoreLength();
}

bool Contains(std::string_view uin) {
  if (g_length.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> held(ListMutex());
  if (g_SimpleUinArray == nullptr) return false;
  for (const std::string& entry : *g_SimpleUinArray) {
    if (entry == uin) return true;
  }
  return false;
}

}  // namespace cw::simple_uin
