// The benchmark's user profile as a codec structure, and the sample values
// that both encoders get.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brel/kvi_stream.h"

namespace benchdata {

struct GeoPoint : brel::KviStructBase {
  std::int32_t latitudeE6 = 0;
  std::int32_t longitudeE6 = 0;
  std::int16_t accuracy = 0;

  static const char* className() { return "bench.GeoPoint"; }
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(latitudeE6, 0);
    os.write(longitudeE6, 1);
    os.write(accuracy, 2);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(latitudeE6, 0, true);
    is.read(longitudeE6, 1, true);
    is.read(accuracy, 2, true);
  }
};

struct UserProfile : brel::KviStructBase {
  std::int32_t userId = 0;
  std::int16_t level = 0;
  char status = 0;
  std::int32_t lastSeen = 0;
  std::string nickname;
  std::string city;
  std::vector<char> avatarThumb;
  std::map<std::string, std::string> settings;
  GeoPoint location;

  static const char* className() { return "bench.UserProfile"; }
  template <class W>
  void writeTo(brel::KviOutputStream<W>& os) const {
    os.write(userId, 1);
    os.write(level, 2);
    os.write(status, 3);
    os.write(lastSeen, 4);
    os.write(nickname, 5);
    os.write(city, 6);
    os.write(avatarThumb, 7);
    os.write(settings, 8);
    os.write(location, 9);
  }
  template <class R>
  void readFrom(brel::KviInputStream<R>& is) {
    is.read(userId, 1, true);
    is.read(level, 2, true);
    is.read(status, 3, true);
    is.read(lastSeen, 4, true);
    is.read(nickname, 5, true);
    is.read(city, 6, true);
    is.read(avatarThumb, 7, true);
    is.read(settings, 8, true);
    is.read(location, 9, true);
  }
};

struct Sample {
  std::int32_t userId = 48213377;
  std::int16_t level = 37;
  char status = 2;
  std::int32_t lastSeen = 1767139200;
  std::string nickname = "aurora_k";
  std::string city = "Lisbon";
  std::vector<char> avatarThumb;
  std::map<std::string, std::string> settings = {
      {"lang", "pt-PT"}, {"theme", "dark"}, {"tz", "Europe/Lisbon"}, {"notify", "mentions"}};
  std::int32_t latitudeE6 = 38722252;
  std::int32_t longitudeE6 = -9139337;
  std::int16_t accuracy = 25;

  Sample() {
    for (int i = 0; i < 100; ++i) avatarThumb.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  }
};

}  // namespace benchdata
