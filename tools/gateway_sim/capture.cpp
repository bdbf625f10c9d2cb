#include "capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "gateway_peer/text.h"

namespace gatewaysim {
namespace {

using namespace std::string_view_literals;

// Writes whole buffers to a file descriptor.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A new file of mode 0600: never one that exists already, nor through a link.
int createSecretFile(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset(other.fd_);
    other.fd_ = -1;
  }
  return *this;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void StreamCapture::put(Fd& fd, std::string_view bytes) {
  if (fd.get() >= 0 && !writeAll(fd.get(), bytes)) {
    log_->put(Event{{"event", "capture"}, {"connection", id_}, {"error", std::strerror(errno)}},
              format("c%ld: cannot write a capture file: %s; not capturing the rest", id_, std::strerror(errno)));
    fd.reset();
  }
}

bool Capture::open(const std::string& dir) {
  dir_ = dir;
  const std::string shownDir = gateway::escapedText(dir);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    log_.note("capture",
              format("cannot create the capture directory '%s': %s", shownDir.c_str(), std::strerror(errno)));
    return false;
  }
  keys_.reset(createSecretFile(dir + "/keys.txt"));
  if (keys_.get() < 0) {
    log_.note("capture", format("cannot create '%s/keys.txt': %s%s", shownDir.c_str(), std::strerror(errno),
                                errno == EEXIST ? " (capture into an empty directory)" : ""));
    return false;
  }
  return writeAll(keys_.get(), "# session keys issued by gateway_sim: UIN=HEX\n");
}

StreamCapture Capture::begin(long id) {
  if (!enabled()) return {};
  const std::string stem = dir_ + "/c" + std::to_string(id);
  Fd requests(createSecretFile(stem + "-requests.bin"));
  Fd responses(createSecretFile(stem + "-responses.bin"));
  if (requests.get() < 0 || responses.get() < 0) {
    log_.put(Event{{"event", "capture"}, {"connection", id}, {"error", std::strerror(errno)}},
             format("c%ld: cannot create the capture files %s-*.bin: %s; not capturing it", id,
                    gateway::escapedText(stem).c_str(), std::strerror(errno)));
    return {};
  }
  return {&log_, id, std::move(requests), std::move(responses)};
}

void Capture::key(const std::string& uin, const gateway::Key& k) {
  if (keys_.get() < 0) return;
  const bool plain = !uin.empty() && uin.find_first_of("=#\r\n\t \0"sv) == std::string::npos;
  if (!plain) {
    log_.note("capture", "the key of a uin with '=', '#', spaces or line breaks is not written to keys.txt");
    return;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string line = uin + "=";
  for (const uint8_t b : k) {
    line += kDigits[b >> 4];
    line += kDigits[b & 0xF];
  }
  line += '\n';
  if (!writeAll(keys_.get(), line)) log_.note("capture", format("cannot write keys.txt: %s", std::strerror(errno)));
}

}  // namespace gatewaysim
