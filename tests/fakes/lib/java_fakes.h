// Java programs the tests start as stand-ins (the game client, a loader installer), compiled
// from tests/fakes/java at test time with the machine's javac. Compiled once per source
// content into the build folder; concurrent test processes share the result.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace veldoran::fakes {

// The machine's Java 17 ("java" found on PATH, else /usr/bin/java).
std::filesystem::path system_java();

// Whether the machine has a JDK (java and javac) to compile and run the Java stand-ins.
bool jdk_available();

// A folder of classes holding veldoran.fake.ServersDatReader (main class name below): it reads
// an NBT file with Java's own DataInputStream, as the game does, and prints its string tags.
std::filesystem::path servers_dat_reader_classes();
inline constexpr const char* kServersDatReaderMainClass = "veldoran.fake.ServersDatReader";

// A folder of classes holding veldoran.fake.GameClient (main class name below).
std::filesystem::path fake_game_classes();
// The same classes packed as a jar.
std::filesystem::path fake_game_jar();
inline constexpr const char* kFakeGameMainClass = "veldoran.fake.GameClient";

// A Java agent jar (Premain-Class veldoran.fake.AuthAgent, which prints "[agent] premain " and
// its argument) padded past 10,000 bytes, the least a real agent is taken for.
std::filesystem::path fake_agent_jar();

// An installer jar in the Forge/NeoForge layout (META-INF/MANIFEST.MF with its Main-Class,
// version.json, install_profile.json, and the artifacts it carries under "maven/": path under
// "libraries" and bytes) whose "--installClient <root>" writes what the real one writes. What
// it writes is steered by the file "fake-installer-mode.txt" in the root.
std::filesystem::path fake_installer_jar(const std::string& version_json,
                                         const std::string& install_profile_json,
                                         const std::map<std::string, std::string>& maven = {});

}  // namespace veldoran::fakes
