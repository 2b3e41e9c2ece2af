#include "platform/sound_output.h"

#include <glib.h>

#include <cstdlib>
#include <system_error>

namespace veldoran::platform {
namespace fs = std::filesystem;

namespace {

bool is_socket_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_socket(path, ec);
}

bool has_playback_device(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("pcmC") && name.ends_with("p")) return true;
  }
  return false;
}

}  // namespace

SoundPlaces session_sound_places() {
  SoundPlaces places;
  places.runtime_dir = g_get_user_runtime_dir();
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
    places.pulse_server = server;
  }
  return places;
}

bool sound_output_present(const SoundPlaces& places) {
  if (places.pulse_server) return true;
  if (!places.runtime_dir.empty() && (is_socket_file(places.runtime_dir / "pulse" / "native") ||
                                      is_socket_file(places.runtime_dir / "pipewire-0"))) {
    return true;
  }
  return has_playback_device(places.alsa_devices);
}

}  // namespace veldoran::platform
