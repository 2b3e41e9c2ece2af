// The local IPC endpoint of the Discord desktop application: on Linux the Unix sockets
// "discord-ipc-0" … "discord-ipc-9" in the folders Discord's builds use. A socket is used only
// when the current user owns it (and the peer runs as that user); reads and writes are
// bounded in time, and a write to a closed peer is an error value, never SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace veldoran::platform {

// The folders that may hold the sockets, in the order tried: $XDG_RUNTIME_DIR, $TMPDIR,
// $TMP, $TEMP (each when set) and /tmp.
std::vector<std::filesystem::path> discord_socket_bases();

// Every candidate socket path under `bases`: for the numbers 0 to 9 in order, for each base,
// the base itself, then its "app/com.discordapp.Discord" and "snap.discord" sub-folders.
std::vector<std::filesystem::path> discord_socket_candidates(
    const std::vector<std::filesystem::path>& bases);

class DiscordSocket {
 public:
  DiscordSocket() = default;
  DiscordSocket(DiscordSocket&& other) noexcept = default;
  DiscordSocket& operator=(DiscordSocket&& other) noexcept = default;
  DiscordSocket(const DiscordSocket&) = delete;
  DiscordSocket& operator=(const DiscordSocket&) = delete;

  // Connects to the socket at `path` when it is a socket owned by the current user and the
  // peer runs as that user (EACCES otherwise). Every later read and write gives up after
  // `io_timeout`.
  static std::expected<DiscordSocket, std::error_code> connect(
      const std::filesystem::path& path, std::chrono::milliseconds io_timeout);

  bool is_open() const { return fd_.valid(); }
  void close();

  // Writes every byte or fails (EPIPE for a closed peer, EAGAIN after the time-out).
  std::expected<void, std::error_code> write_all(std::string_view bytes);
  // Reads exactly `size` bytes or fails (ECONNRESET when the peer closed first).
  std::expected<void, std::error_code> read_exact(char* buffer, std::size_t size);
  // Discards whatever the peer has sent so far without waiting. False when the peer has
  // closed the connection.
  bool discard_pending();

 private:
  explicit DiscordSocket(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace veldoran::platform
