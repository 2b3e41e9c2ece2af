#include "platform/discord_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace veldoran::platform {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

std::vector<std::filesystem::path> discord_socket_bases() {
  std::vector<std::filesystem::path> out;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    const char* value = std::getenv(name);
    if (value && *value) out.emplace_back(value);
  }
  out.emplace_back("/tmp");
  return out;
}

std::vector<std::filesystem::path> discord_socket_candidates(
    const std::vector<std::filesystem::path>& bases) {
  std::vector<std::filesystem::path> out;
  for (int n = 0; n <= 9; ++n) {
    std::string name = "discord-ipc-" + std::to_string(n);
    for (const auto& base : bases) {
      out.push_back(base / name);
      out.push_back(base / "app" / "com.discordapp.Discord" / name);
      out.push_back(base / "snap.discord" / name);
    }
  }
  return out;
}

void DiscordSocket::close() {
  fd_.reset();
}

std::expected<DiscordSocket, std::error_code> DiscordSocket::connect(
    const std::filesystem::path& path, std::chrono::milliseconds io_timeout) {
  std::string text = path.string();
  sockaddr_un addr{};
  if (text.size() >= sizeof addr.sun_path) {
    return std::unexpected(std::make_error_code(std::errc::filename_too_long));
  }
  struct stat st {};
  if (::lstat(text.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_error());
  DiscordSocket socket(fd);
  set_timeout(fd, SO_RCVTIMEO, io_timeout);
  set_timeout(fd, SO_SNDTIMEO, io_timeout);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    return std::unexpected(std::make_error_code(std::errc::permission_denied));
  }
  return socket;
}

std::expected<void, std::error_code> DiscordSocket::write_all(std::string_view bytes) {
  if (!fd_.valid()) return std::unexpected(std::make_error_code(std::errc::not_connected));
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> DiscordSocket::read_exact(char* buffer, std::size_t size) {
  if (!fd_.valid()) return std::unexpected(std::make_error_code(std::errc::not_connected));
  while (size > 0) {
    ssize_t n = ::recv(fd_.get(), buffer, size, 0);
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::connection_reset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

bool DiscordSocket::discard_pending() {
  if (!fd_.valid()) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace veldoran::platform
