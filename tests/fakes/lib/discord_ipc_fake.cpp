#include "tests/fakes/lib/discord_ipc_fake.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace veldoran::fakes {
namespace {

bool read_exact(int fd, char* buffer, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void send_frame(int fd, std::uint32_t opcode, const std::string& payload) {
  std::string frame;
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(opcode);
  put(static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

std::uint32_t get_u32(const char* b) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return v;
}

}  // namespace

DiscordIpcFake::DiscordIpcFake(std::filesystem::path socket_path) : path_(std::move(socket_path)) {
  std::filesystem::create_directories(path_.parent_path());
  std::filesystem::remove(path_);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto text = path_.string();
  if (text.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    throw std::runtime_error("cannot listen at " + text + ": " + std::strerror(errno));
  }
  thread_ = std::thread([this] { serve(); });
}

DiscordIpcFake::~DiscordIpcFake() {
  stopping_ = true;
  drop_client();
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::vector<IpcFrame> DiscordIpcFake::frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

bool DiscordIpcFake::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

void DiscordIpcFake::drop_client() {
  int fd = client_fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void DiscordIpcFake::serve() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int connection = ++connections_;
    client_fd_ = fd;
    handle_client(fd, connection);
    client_fd_ = -1;
    ::close(fd);
  }
}

void DiscordIpcFake::handle_client(int fd, int connection) {
  while (!stopping_) {
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 50);
    if (ready == 0) continue;
    if (ready < 0) return;
    char header[8];
    if (!read_exact(fd, header, sizeof header)) return;
    std::uint32_t opcode = get_u32(header);
    std::string payload(get_u32(header + 4), '\0');
    if (!read_exact(fd, payload.data(), payload.size())) return;
    IpcFrame frame{opcode, nlohmann::json::parse(payload, nullptr, false), connection};
    {
      std::lock_guard lock(mutex_);
      frames_.push_back(frame);
    }
    changed_.notify_all();
    if (opcode == 0) {
      send_frame(fd, 1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1}})");
    } else if (opcode == 1) {
      nlohmann::json reply = {{"cmd", frame.payload.value("cmd", "")},
                              {"nonce", frame.payload.value("nonce", "")},
                              {"evt", nullptr}};
      send_frame(fd, 1, reply.dump());
    } else if (opcode == 2) {
      return;
    }
  }
}

}  // namespace veldoran::fakes
