// A stand-in for the Discord desktop application's local IPC: a Unix socket named like
// Discord's ("discord-ipc-0") in a folder the test chooses. It answers the handshake with a
// READY frame, records every frame it receives, and can drop its client to play Discord
// being closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace veldoran::fakes {

struct IpcFrame {
  std::uint32_t opcode = 0;
  nlohmann::json payload;
  // Which accepted connection it came on, counted from 1.
  int connection = 0;
};

class DiscordIpcFake {
 public:
  // Listens at `socket_path` (its folder is created).
  explicit DiscordIpcFake(std::filesystem::path socket_path);
  ~DiscordIpcFake();
  DiscordIpcFake(const DiscordIpcFake&) = delete;
  DiscordIpcFake& operator=(const DiscordIpcFake&) = delete;

  std::vector<IpcFrame> frames() const;
  int connections() const { return connections_.load(); }
  // Waits until at least `count` frames have arrived; false on time-out.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Closes the current client connection (the listener stays).
  void drop_client();

 private:
  void serve();
  void handle_client(int fd, int connection);

  std::filesystem::path path_;
  int listen_fd_ = -1;
  std::atomic<int> client_fd_{-1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<IpcFrame> frames_;
  std::thread thread_;
};

}  // namespace veldoran::fakes
