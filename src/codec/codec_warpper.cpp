#include "codec/codec_warpper.h"

#include <array>
#include <optional>

#include "auth/auth_data.h"
#include "codec/result_code.h"
#include "platform/log.h"
#include "sso/simple_uin.h"
#include "sso/sso_data.h"

using cw::jni::GlobalRef;
using cw::jni::ScopedByteArrayElements;
using cw::jni::ScopedLocalRef;
using cw::jni::ScopedUtfChars;

namespace {
constexpr const char* kFromServiceMsgClass = "com/morvane/velmira/base/remote/FromServiceMsg";
}  // namespace

CCodecWarpper::CCodecWarpper(JavaVM* vm) : javaVM(vm) {
  CreateAuthStore();
  cw::simple_uin::Create();
}

CCodecWarpper::~CCodecWarpper() {
  DestroyAuthStore();
  cw::simple_uin::Destroy();

  // The binding's references are deleted through the current thread's
  // environment; attaching makes sure there is one. Without it they are dropped.
  JNIEnv* env = nullptr;
  if (javaVM != nullptr && javaVM->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK &&
      env != nullptr) {
    receiver_.binding.reset();
  }
}

void CCodecWarpper::init(JNIEnv* env, jobject self, jobject /*initArg*/) {
  // A second init replaces the references of the first. The new binding is
  // made in full before it is installed, and installed however far it got: a
  // missing class leaves a binding with the callback object and no messages.
  auto next = std::make_shared<JavaBinding>(javaVM);
  auto install = [&] {
    receiver_.session.exclusive([&] { receiver_.binding.swap(next); });
    next.reset();  // the old binding, unless a pass still holds it
  };
  next->callback = GlobalRef<jobject>(javaVM, env, self);
  if (next->callback) {
    ScopedLocalRef<jclass> cls(env, env->GetObjectClass(next->callback.get()));
    // A host class without a callback gets no calls of it; the receive path
    // checks for the missing method instead of failing init.
    next->onResponse = env->GetMethodID(cls.get(), "onResponse", "(Ljava/lang/Object;)V");
    if (next->onResponse == nullptr) env->ExceptionClear();
    next->onInvalidData = env->GetMethodID(cls.get(), "onInvalidData", "(I)V");
    if (next->onInvalidData == nullptr) env->ExceptionClear();
  }

  ScopedLocalRef<jclass> msgClass(env, env->FindClass(kFromServiceMsgClass));
  FromServiceMsgIds ids;
  // Without the class the pending exception goes to the caller of init; an
  // incompatible class is kept as none.
  if (msgClass && ids.lookUp(env, msgClass.get())) {
    next->messageClass = GlobalRef<jclass>(javaVM, env, msgClass.get());
    if (next->messageClass) next->msgIds = ids;
  }
  install();
}

void CCodecWarpper::setKsid(JNIEnv* env, jclass /*cls*/, jbyteArray array) { encoder_.setKsid(env, array); }

void CCodecWarpper::setUseSimpleHead(JNIEnv* env, jstring uin, unsigned char simple) {
  // Of the null arguments, only this one is logged (as a fault).
  if (uin == nullptr) CW_LOGE("uin is NULL");
  ScopedUtfChars chars(env, uin);
  if (chars.c_str() == nullptr) return;
  CW_LOGI("set Simple Uin = %s, Simple %d", chars.c_str(), simple != 0 ? 1 : 0);
  const std::string entry(chars.c_str());
  if (simple != 0) {
    cw::simple_uin::Add(entry);
  } else {
    cw::simple_uin::Remove(entry);
  }
}

void CCodecWarpper::setAccountKey(JNIEnv* env, jstring uin, jbyteArray b1, jbyteArray b2, jbyteArray b3, jbyteArray b4,
                                  jbyteArray b5, jbyteArray b6, jbyteArray b7, jbyteArray b8, jstring s9) {
  CW_LOGI("#####setAccountKey begin#####");
  ScopedUtfChars uinChars(env, uin);
  if (uinChars.c_str() == nullptr) return;
  CW_LOGI("Uin = %s", uinChars.c_str());

  const std::array<jbyteArray, 8> arrays = {b1, b2, b3, b4, b5, b6, b7, b8};
  std::array<std::optional<ScopedByteArrayElements>, 8> pinned;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    // A failed pin leaves an exception pending: no further JNI call may be made,
    // so the record is not stored at all rather than stored with a hole.
    if (!pinned[i].emplace(env, arrays[i]).ok()) return;
    if (i == 1) CW_LOGI("A2 size = %d", static_cast<int>(pinned[i]->size()));
    if (i == 4) CW_LOGI("D2 size = %d", static_cast<int>(pinned[i]->size()));
    if (i == 6) CW_LOGI("key size = %d", static_cast<int>(pinned[i]->size()));
  }
  ScopedUtfChars extra(env, s9);
  if (!extra.ok()) return;

  // Owned until the store takes it, so a failed allocation while it is filled
  // (or while the uin is copied) frees it.
  auto record = std::make_unique<CAuthData>();
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (pinned[i]->pinned()) record->slot(static_cast<AuthSlot>(i)).assign(pinned[i]->data(), pinned[i]->size());
  }
  if (extra.c_str() != nullptr) record->slot(kAuthExtra8).assign(extra.c_str());
  InsertAuthData(std::string(uinChars.c_str()), std::move(record));

  // Everything taken from Java goes back in the order it was taken: the uin,
  // the arrays in argument order, then s9 (the destructors alone would give
  // them back in the reverse order).
  uinChars.reset();
  for (auto& p : pinned) p->reset();
  extra.reset();
  CW_LOGI("#####setAccountKey end  #####");
}

void CCodecWarpper::removeAccountKey(JNIEnv* env, jstring uin) {
  ScopedUtfChars chars(env, uin);
  if (chars.c_str() == nullptr) return;
  CW_LOGI("remove Uin %s", chars.c_str());
  RemoveAuthData(std::string(chars.c_str()));
}

void CCodecWarpper::onConnClose() {
  receiver_.session.clear();
  cw::simple_uin::Clear();
}

void CCodecWarpper::callInvalidData(JNIEnv* env, const JavaBinding& binding, int32_t total) {
  if (!binding.callback || binding.onInvalidData == nullptr) {
    CW_LOGE("no onInvalidData callback");
    return;
  }
  // The array forms of the calls into Java: no variable argument list to walk.
  // When it throws, the exception stays pending for the caller of onReceData.
  jvalue arg;
  arg.i = total;
  env->CallVoidMethodA(binding.callback.get(), binding.onInvalidData, &arg);
}

bool CCodecWarpper::ParseOtherResp(JNIEnv* env, JavaBinding& binding, const CSSOData& frame, int32_t retCode) {
  CW_LOGI("Parse Other Resp");
  if (!binding.callback || binding.onResponse == nullptr || !binding.messageClass) {
    CW_LOGE("no callback object or FromServiceMsg class, packet dropped");
    return true;
  }
  ScopedLocalRef<jobject> message(
      env, NewFromServiceMsg(env, binding.messageClass.get(), binding.msgIds, frame.reqHead.appParam1,
                             frame.reqHead.seq, frame.ssoHead.uin, frame.reqHead.serviceCmd, retCode,
                             reinterpret_cast<const unsigned char*>(frame.payload.data()),
                             static_cast<unsigned int>(frame.payload.size()), binding.strings));
  if (!message) {
    CW_LOGE("FromServiceMsg not built, packet dropped");
    return true;
  }
  jvalue arg;
  arg.l = message.get();
  env->CallVoidMethodA(binding.callback.get(), binding.onResponse, &arg);
  if (env->ExceptionCheck() != JNI_FALSE) {
    CW_LOGE("onResponse threw");
    return false;
  }
  message.reset();
  CW_LOGI("onResponse done");
  return true;
}

// One onReceData's deliveries: the binding current when its pass starts, each
// packet built into a FromServiceMsg and handed to onResponse.
class CCodecWarpper::ResponseSink final : public cw::receive::Sink {
 public:
  ResponseSink(CCodecWarpper& wrapper, JNIEnv* env) : wrapper_(wrapper), env_(env) {}

  void passStarts() override { binding_ = wrapper_.receiver_.binding; }
  bool deliver(const CSSOData& frame, bool parsed) override {
    const int32_t code = parsed ? frame.reqHead.retCode : cw::kResultCodeUndecodable;
    return ParseOtherResp(env_, target(), frame, code);
  }
  void invalid(int32_t total) override { callInvalidData(env_, target(), total); }

 private:
  // No init yet: packets are cut and dropped as with a binding that lacks its parts.
  JavaBinding& target() {
    if (binding_ != nullptr) return *binding_;
    if (!none_) none_.emplace(wrapper_.javaVM);
    return *none_;
  }

  CCodecWarpper& wrapper_;
  JNIEnv* env_;
  std::shared_ptr<JavaBinding> binding_;
  std::optional<JavaBinding> none_;
};

void CCodecWarpper::onReceData(JNIEnv* env, jobject /*receiver*/, jbyteArray data) {
  const jsize n = data != nullptr ? env->GetArrayLength(data) : 0;
  ResponseSink sink(*this, env);
  // Copied once, straight into the buffer's tail: no pinned copy to release.
  receiver_.session.receive(
      n > 0 ? static_cast<std::size_t>(n) : 0,
      [&](char* dst, std::size_t count) {
        env->GetByteArrayRegion(data, 0, static_cast<jsize>(count), reinterpret_cast<jbyte*>(dst));
      },
      sink);
}

jbyteArray CCodecWarpper::encodeRequest(JNIEnv* env, int seq, jstring imei, jstring serviceCmd, int appParam1,
                                        int appParam2, jstring uin, signed char callerFlag, jbyteArray payload) {
  return encoder_.encode(env, seq, imei, serviceCmd, appParam1, appParam2, uin, callerFlag, payload);
}
