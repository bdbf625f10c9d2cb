#include "peer.h"

#include "profile.pb.h"

namespace benchpeer_api {

struct Peer::Impl {
  benchpeer::UserProfile msg;
  benchpeer::UserProfile parsed;
};

Peer::Peer() : impl_(std::make_unique<Impl>()) {}
Peer::~Peer() = default;

void Peer::fill(const benchdata::Sample& s) {
  auto& m = impl_->msg;
  m.set_user_id(s.userId);
  m.set_level(s.level);
  m.set_status(s.status);
  m.set_last_seen(s.lastSeen);
  m.set_nickname(s.nickname);
  m.set_city(s.city);
  m.set_avatar_thumb(std::string(s.avatarThumb.begin(), s.avatarThumb.end()));
  for (const auto& [k, v] : s.settings) (*m.mutable_settings())[k] = v;
  m.mutable_location()->set_latitude_e6(s.latitudeE6);
  m.mutable_location()->set_longitude_e6(s.longitudeE6);
  m.mutable_location()->set_accuracy(s.accuracy);
}

void Peer::encodeToString(std::string& out) const { impl_->msg.SerializeToString(&out); }

std::size_t Peer::encodeToArray(char* out, std::size_t cap) const {
  const std::size_t n = impl_->msg.ByteSizeLong();
  if (n > cap) return 0;
  impl_->msg.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out));
  return n;
}

bool Peer::decodeReuse(const std::string& in) { return impl_->parsed.ParseFromString(in); }

bool Peer::decodeFresh(const std::string& in) const {
  benchpeer::UserProfile m;
  return m.ParseFromString(in);
}

bool Peer::equals(const benchdata::Sample& s) const {
  const auto& m = impl_->parsed;
  if (m.user_id() != s.userId || m.level() != s.level || m.status() != s.status || m.last_seen() != s.lastSeen ||
      m.nickname() != s.nickname || m.city() != s.city ||
      m.avatar_thumb() != std::string(s.avatarThumb.begin(), s.avatarThumb.end()) ||
      m.location().latitude_e6() != s.latitudeE6 || m.location().longitude_e6() != s.longitudeE6 ||
      m.location().accuracy() != s.accuracy || m.settings().size() != s.settings.size()) {
    return false;
  }
  for (const auto& [k, v] : s.settings) {
    const auto it = m.settings().find(k);
    if (it == m.settings().end() || it->second != v) return false;
  }
  return true;
}

}  // namespace benchpeer_api
