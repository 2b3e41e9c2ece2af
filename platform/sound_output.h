// Whether the machine has somewhere to play a sound. Asked before a notification sound: on a
// machine with no sound server and no sound card the sound library tries every device it knows
// and writes a screenful of errors to the terminal, for a sound nobody could hear.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veldoran::platform {

// Where an output would show itself.
struct SoundPlaces {
  // The user's runtime folder: a sound server's socket lies there ("pulse/native" of PulseAudio
  // or PipeWire's PulseAudio service, "pipewire-0" of PipeWire).
  std::filesystem::path runtime_dir;
  // ALSA's device folder: a playback device is a "pcmC<card>D<device>p" entry.
  std::filesystem::path alsa_devices = "/dev/snd";
  // PULSE_SERVER, which names a sound server elsewhere.
  std::optional<std::string> pulse_server;
};

// This session's places: XDG_RUNTIME_DIR (GLib's runtime folder), /dev/snd and PULSE_SERVER.
SoundPlaces session_sound_places();

// True when a sound server's socket or PULSE_SERVER is there, or an ALSA playback device.
bool sound_output_present(const SoundPlaces& places);

}  // namespace veldoran::platform
