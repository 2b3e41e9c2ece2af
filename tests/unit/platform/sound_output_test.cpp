#include "platform/sound_output.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

namespace fs = std::filesystem;

// A listening socket file at `path`, as a sound server leaves one.
void make_socket(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

TEST(SoundOutput, FoundOnlyWhereASoundCanBePlayed) {
  struct Case {
    const char* machine;
    std::vector<std::string> sockets;  // under the runtime folder
    std::vector<std::string> devices;  // files in the ALSA device folder
    std::optional<std::string> pulse_server;
    bool present;
  };
  const Case cases[] = {
      {"nothing at all (a server, a container)", {}, {}, std::nullopt, false},
      {"ALSA control and capture only",
       {},
       {"controlC0", "pcmC0D0c", "timer"},
       std::nullopt,
       false},
      {"a sound card that plays", {}, {"controlC0", "pcmC0D0p"}, std::nullopt, true},
      {"PulseAudio (or PipeWire's service)", {"pulse/native"}, {}, std::nullopt, true},
      {"PipeWire", {"pipewire-0"}, {}, std::nullopt, true},
      {"a sound server elsewhere", {}, {}, "tcp:10.0.0.2", true},
  };
  for (const auto& c : cases) {
    const fs::path root = testing::fresh_test_path("veldoran-sound");
    SoundPlaces places{
        .runtime_dir = root / "run", .alsa_devices = root / "snd", .pulse_server = c.pulse_server};
    fs::create_directories(places.runtime_dir);
    fs::create_directories(places.alsa_devices);
    for (const auto& socket : c.sockets) make_socket(places.runtime_dir / socket);
    for (const auto& device : c.devices) std::ofstream(places.alsa_devices / device) << "";
    EXPECT_EQ(sound_output_present(places), c.present) << c.machine;
    fs::remove_all(root);
  }
}

TEST(SoundOutput, AFileNamedLikeASocketIsNoServer) {
  const fs::path root = testing::fresh_test_path("veldoran-sound");
  SoundPlaces places{.runtime_dir = root, .alsa_devices = root / "missing"};
  fs::create_directories(root / "pulse");
  std::ofstream(root / "pulse" / "native") << "";
  EXPECT_FALSE(sound_output_present(places));
  fs::remove_all(root);
}

}  // namespace
}  // namespace veldoran::platform
