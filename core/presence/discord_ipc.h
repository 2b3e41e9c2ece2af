// A client for the Discord desktop application's local IPC: frames of a 32-bit little-endian
// opcode, a 32-bit little-endian length and a JSON payload, over the sockets of
// platform/discord_socket.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "platform/discord_socket.h"

namespace veldoran::core::presence {

enum class IpcOpcode : std::uint32_t { Handshake = 0, Frame = 1, Close = 2 };

// The bytes of one frame.
std::string encode_ipc_frame(IpcOpcode opcode, std::string_view payload);

// The handshake reply is the only frame ever read; anything larger is refused.
inline constexpr std::uint32_t kMaxIpcReplyBytes = 64 * 1024;

class DiscordIpcClient {
 public:
  // Tries each candidate socket in order and shakes hands over the first that opens: opcode 0
  // with {"v": 1, "client_id": client_id}; the reply must be a JSON frame.
  static Result<DiscordIpcClient> connect(const std::vector<std::filesystem::path>& candidates,
                                          std::string_view client_id,
                                          std::chrono::milliseconds io_timeout);

  // SET_ACTIVITY for `pid` with the activity object, or null to remove it.
  Result<void> set_activity(std::uint32_t pid, const nlohmann::ordered_json& activity);
  // Opcode 2 with {}; errors are the caller's to ignore.
  Result<void> close();
  // False when the peer has gone (replies it sent meanwhile are discarded unread).
  bool peer_alive();

 private:
  explicit DiscordIpcClient(platform::DiscordSocket socket) : socket_(std::move(socket)) {}
  Result<void> send(IpcOpcode opcode, const std::string& payload);
  platform::DiscordSocket socket_;
};

// A text unique within this process run, for the "nonce" of a command.
std::string next_nonce();

}  // namespace veldoran::core::presence
