#include "core/presence/discord_ipc.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

#include <spdlog/spdlog.h>

namespace veldoran::core::presence {
namespace {

void put_u32_le(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t get_u32_le(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

CoreError socket_error(std::string_view what, const std::error_code& ec) {
  return CoreError::io(std::string(what) + ": " + ec.message());
}

}  // namespace

std::string encode_ipc_frame(IpcOpcode opcode, std::string_view payload) {
  std::string frame;
  frame.reserve(8 + payload.size());
  put_u32_le(frame, static_cast<std::uint32_t>(opcode));
  put_u32_le(frame, static_cast<std::uint32_t>(payload.size()));
  frame.append(payload);
  return frame;
}

std::string next_nonce() {
  static std::atomic<std::uint64_t> counter{0};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return std::to_string(::getpid()) + "-" + std::to_string(micros) + "-" +
         std::to_string(counter.fetch_add(1) + 1);
}

Result<DiscordIpcClient> DiscordIpcClient::connect(
    const std::vector<std::filesystem::path>& candidates, std::string_view client_id,
    std::chrono::milliseconds io_timeout) {
  std::optional<platform::DiscordSocket> socket;
  std::error_code last = std::make_error_code(std::errc::no_such_file_or_directory);
  for (const auto& path : candidates) {
    auto opened = platform::DiscordSocket::connect(path, io_timeout);
    if (opened) {
      socket = std::move(*opened);
      break;
    }
    last = opened.error();
  }
  if (!socket) return fail(socket_error("no discord ipc socket", last));

  DiscordIpcClient client(std::move(*socket));
  nlohmann::ordered_json hello = {{"v", 1}, {"client_id", std::string(client_id)}};
  if (auto sent = client.send(IpcOpcode::Handshake, hello.dump()); !sent) {
    return fail(sent.error());
  }
  char header[8];
  if (auto read = client.socket_.read_exact(header, sizeof header); !read) {
    return fail(socket_error("handshake reply", read.error()));
  }
  std::uint32_t length = get_u32_le(header + 4);
  if (length > kMaxIpcReplyBytes) {
    return fail(CoreError::io("handshake reply too large: " + std::to_string(length)));
  }
  std::string payload(length, '\0');
  if (auto read = client.socket_.read_exact(payload.data(), payload.size()); !read) {
    return fail(socket_error("handshake reply", read.error()));
  }
  if (!nlohmann::json::accept(payload)) return fail(CoreError::json("handshake reply is not JSON"));
  return client;
}

Result<void> DiscordIpcClient::send(IpcOpcode opcode, const std::string& payload) {
  auto written = socket_.write_all(encode_ipc_frame(opcode, payload));
  if (!written) return fail(socket_error("discord ipc write", written.error()));
  return {};
}

Result<void> DiscordIpcClient::set_activity(std::uint32_t pid,
                                            const nlohmann::ordered_json& activity) {
  nlohmann::ordered_json command = {
      {"cmd", "SET_ACTIVITY"},
      {"args", {{"pid", pid}, {"activity", activity}}},
      {"nonce", next_nonce()},
  };
  return send(IpcOpcode::Frame,
              command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<void> DiscordIpcClient::close() {
  auto sent = send(IpcOpcode::Close, "{}");
  socket_.close();
  return sent;
}

bool DiscordIpcClient::peer_alive() {
  return socket_.discard_pending();
}

}  // namespace veldoran::core::presence
