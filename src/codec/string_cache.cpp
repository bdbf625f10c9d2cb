#include "codec/string_cache.h"

#include "codec/java_text.h"

namespace cw::jni {

jstring StringCache::get(JNIEnv* env, const std::string& bytes) {
  // Entries fill from the front and are only ever replaced, so the free slots
  // come last; the slot to fill is the first free one or the least recently used.
  static_assert(kEntries > 0);
  Entry* victim = &entries_.front();
  for (Entry& e : entries_) {
    if (!e.string) {
      victim = &e;
      break;
    }
    if (e.bytes == bytes) {
      e.lastUse = ++clock_;
      return e.string.get();
    }
    if (e.lastUse < victim->lastUse) victim = &e;
  }
  Entry* oldest = victim;
  jstring local = env->NewStringUTF(ToModifiedUtf8(bytes, scratch_));
  if (local == nullptr) return nullptr;
  GlobalRef<jstring> global(vm_, env, local);
  env->DeleteLocalRef(local);
  if (!global) return nullptr;
  oldest->bytes = bytes;
  oldest->string = std::move(global);  // deletes the replaced string
  oldest->lastUse = ++clock_;
  return oldest->string.get();
}

}  // namespace cw::jni
