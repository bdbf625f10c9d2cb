#include "sso/simple_uin.h"

#include <algorithm>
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
  }
  delete list;
}

void Add(const std::string& uin) {
  std::string entry(uin);  // allocated before the lock is taken
  std::lock_guard<std::mutex> held(ListMutex());
  if (g_SimpleUinArray != nullptr) g_SimpleUinArray->push_back(std::move(entry));
}

void Remove(const std::string& uin) {
  std::lock_guard<std::mutex> held(ListMutex());
  if (g_SimpleUinArray == nullptr) return;
  auto it = std::find(g_SimpleUinArray->begin(), g_SimpleUinArray->end(), uin);
  if (it != g_SimpleUinArray->end()) g_SimpleUinArray->erase(it);
}

void Clear() {
  std::lock_guard<std::mutex> held(ListMutex());
  if (g_SimpleUinArray != nullptr) g_SimpleUinArray->clear();
}

bool Contains(const std::string& uin) {
  std::lock_guard<std::mutex> held(ListMutex());
  return g_SimpleUinArray != nullptr &&
         std::find(g_SimpleUinArray->begin(), g_SimpleUinArray->end(), uin) != g_SimpleUinArray->end();
}

}  // namespace cw::simple_uin
