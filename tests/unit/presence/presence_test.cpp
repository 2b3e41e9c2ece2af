// Discord rich presence against a loopback stand-in of Discord's IPC socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/presence/discord_ipc.h"
#include "core/presence/presence.h"
#include "platform/discord_socket.h"
#include "tests/fakes/lib/discord_ipc_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::presence {
namespace {

using namespace std::chrono_literals;
using fakes::DiscordIpcFake;
using fakes::IpcFrame;

PresenceConfig test_config(const std::filesystem::path& socket) {
  PresenceConfig config;
  config.site_base = "https://veldoran.net";
  config.candidates = [socket] { return std::vector<std::filesystem::path>{socket}; };
  config.tick = 20ms;
  config.reconnect_delay = 50ms;
  config.io_timeout = 1000ms;
  config.pid = 4242;
  return config;
}

std::vector<IpcFrame> activity_frames(const DiscordIpcFake& fake) {
  std::vector<IpcFrame> out;
  for (auto& frame : fake.frames()) {
    if (frame.opcode == 1) out.push_back(frame);
  }
  return out;
}

// Waits until `pred` holds for the fake's frames.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

TEST(PresenceText, KeepsFirst128CharactersNotBytes) {
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "ж";
  PresenceState state;
  state.set(cyrillic, "x", false);
  auto record = state.snapshot();
  EXPECT_EQ(record.details.size(), 128u * 2);
  EXPECT_EQ(record.details, cyrillic.substr(0, 256));
  EXPECT_EQ(first_chars("abc", 128), "abc");
}

TEST(PresenceState, StartsWithLauncherTextsAndChanged) {
  PresenceState state;
  auto record = state.snapshot();
  EXPECT_EQ(record.details, "В лаунчере");
  EXPECT_EQ(record.state, "Выбирает сервер");
  EXPECT_GT(record.start, 0u);
  EXPECT_TRUE(state.take_dirty());
  EXPECT_FALSE(state.take_dirty());
}

TEST(PresenceActivity, LooksInOrderWithBadgeWhileInGame) {
  PresenceConfig config = test_config("/nonexistent");
  PresenceRecord record{"Играет · Tessark", "Veldoran", 1700000000, true, false};
  auto full = build_activity(record, kActivityLooks[0], config);
  EXPECT_EQ(
      full.dump(),
      R"({"state":"Veldoran","details":"Играет · Tessark","timestamps":{"start":1700000000},)"
      R"("assets":{"large_image":"fav-icon-512","large_text":"Veldoran","small_image":"fav-icon-512","small_text":"Minecraft"},)"
      R"("buttons":[{"label":"Сайт","url":"https://veldoran.net/?from=discord"},{"label":"Discord","url":"https://discord.gg/veldoran"}],"type":0})");

  record.in_game = false;
  auto logo = build_activity(record, kActivityLooks[3], config);
  EXPECT_EQ(
      logo["assets"].dump(),
      R"({"large_image":"https://veldoran.net/assets/icons/logo.png","large_text":"Veldoran"})");
  EXPECT_FALSE(logo.contains("buttons"));
  auto bare = build_activity(record, kActivityLooks[4], config);
  EXPECT_FALSE(bare.contains("assets"));
  EXPECT_FALSE(bare.contains("buttons"));
}

TEST(DiscordSocketPlaces, NumbersFirstThenPlaces) {
  auto candidates = platform::discord_socket_candidates({"/run/user/1000", "/tmp"});
  ASSERT_EQ(candidates.size(), 60u);
  EXPECT_EQ(candidates[0], "/run/user/1000/discord-ipc-0");
  EXPECT_EQ(candidates[1], "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0");
  EXPECT_EQ(candidates[2], "/run/user/1000/snap.discord/discord-ipc-0");
  EXPECT_EQ(candidates[3], "/tmp/discord-ipc-0");
  EXPECT_EQ(candidates[6], "/run/user/1000/discord-ipc-1");
}

TEST(DiscordSocket, RefusesAPathThatIsNotAnOwnedSocket) {
  testing::TempDir dir;
  auto plain = dir.path() / "discord-ipc-0";
  { std::ofstream(plain) << "not a socket"; }
  auto opened = platform::DiscordSocket::connect(plain, 100ms);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), std::make_error_code(std::errc::permission_denied));

  // A real socket whose file another user owns is not used either.
  DiscordIpcFake fake(dir.path() / "discord-ipc-1");
  if (::chown((dir.path() / "discord-ipc-1").c_str(), ::geteuid() + 1, -1) != 0) {
    GTEST_SKIP() << "giving the socket to another user needs root";
  }
  auto foreign = platform::DiscordSocket::connect(dir.path() / "discord-ipc-1", 100ms);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(fake.connections(), 0);
}

TEST(DiscordIpc, HandshakeAndFramesAsDiscordReadsThem) {
  testing::TempDir dir;
  DiscordIpcFake fake(dir.path() / "discord-ipc-0");
  auto client = DiscordIpcClient::connect(
      {dir.path() / "missing" / "discord-ipc-0", dir.path() / "discord-ipc-0"},
      "1318274602934571104", 1000ms);
  ASSERT_TRUE(client) << client.error().display();
  ASSERT_TRUE(client->set_activity(77, nullptr));
  ASSERT_TRUE(fake.wait_for_frames(2, 2000ms));
  auto frames = fake.frames();
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, (nlohmann::json{{"v", 1}, {"client_id", "1318274602934571104"}}));
  EXPECT_EQ(frames[1].opcode, 1u);
  EXPECT_EQ(frames[1].payload["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(frames[1].payload["args"]["pid"], 77);
  EXPECT_TRUE(frames[1].payload["args"]["activity"].is_null());
  EXPECT_FALSE(frames[1].payload["nonce"].get<std::string>().empty());
  EXPECT_NE(next_nonce(), next_nonce());
}

TEST(DiscordIpc, WriteToAClosedPeerIsAnErrorNotSigpipe) {
  testing::TempDir dir;
  auto client = [&] {
    DiscordIpcFake fake(dir.path() / "discord-ipc-0");
    auto connected = DiscordIpcClient::connect({dir.path() / "discord-ipc-0"}, "1", 1000ms);
    EXPECT_TRUE(connected);
    return std::move(*connected);
  }();
  // The fake is gone: without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  EXPECT_FALSE(client.peer_alive());
  auto first = client.set_activity(1, nullptr);
  auto second = client.set_activity(1, nullptr);
  EXPECT_FALSE(first && second);
}

TEST(DiscordRpcWorker, PushesRecordUpdatesClearsAndReconnects) {
  testing::TempDir dir;
  auto socket = dir.path() / "discord-ipc-0";
  DiscordIpcFake fake(socket);
  auto state = std::make_shared<PresenceState>();
  auto config = test_config(socket);
  std::jthread worker([&](std::stop_token stop) { run_discord_rpc_worker(state, config, stop); });

  // The initial record is pushed on connection, with the first look.
  ASSERT_TRUE(eventually([&] { return activity_frames(fake).size() >= 1; }));
  auto first = activity_frames(fake)[0].payload["args"];
  EXPECT_EQ(first["pid"], 4242);
  EXPECT_EQ(first["activity"]["details"], "В лаунчере");
  EXPECT_EQ(first["activity"]["assets"]["large_image"], "fav-icon-512");
  EXPECT_TRUE(first["activity"].contains("buttons"));

  state->set("Играет · Tessark", "Veldoran", true);
  ASSERT_TRUE(eventually([&] {
    auto frames = activity_frames(fake);
    return frames.back().payload["args"]["activity"].value("details", "") == "Играет · Tessark";
  }));
  EXPECT_EQ(activity_frames(fake).back().payload["args"]["activity"]["assets"]["small_text"],
            "Minecraft");

  state->clear();
  ASSERT_TRUE(eventually(
      [&] { return activity_frames(fake).back().payload["args"]["activity"].is_null(); }));

  // Discord goes away and comes back: the worker reconnects, shakes hands again and pushes
  // the latest record (still cleared).
  fake.drop_client();
  ASSERT_TRUE(eventually([&] { return fake.connections() >= 2; }));
  ASSERT_TRUE(eventually([&] {
    for (auto& frame : fake.frames()) {
      if (frame.connection == 2 && frame.opcode == 1) return true;
    }
    return false;
  }));
  std::vector<IpcFrame> second;
  for (auto& frame : fake.frames()) {
    if (frame.connection == 2) second.push_back(frame);
  }
  EXPECT_EQ(second[0].opcode, 0u);
  EXPECT_TRUE(second[1].payload["args"]["activity"].is_null());
}

TEST(DiscordRpcWorker, TwoChangesWithinARoundGiveOnePushWithTheLaterTexts) {
  testing::TempDir dir;
  auto socket = dir.path() / "discord-ipc-0";
  DiscordIpcFake fake(socket);
  auto state = std::make_shared<PresenceState>();
  auto config = test_config(socket);
  config.tick = 300ms;
  std::jthread worker([&](std::stop_token stop) { run_discord_rpc_worker(state, config, stop); });
  ASSERT_TRUE(eventually([&] { return activity_frames(fake).size() >= 1; }));
  state->set("first", "a", false);
  state->set("second", "b", false);
  ASSERT_TRUE(eventually([&] { return activity_frames(fake).size() >= 2; }));
  std::this_thread::sleep_for(700ms);
  auto frames = activity_frames(fake);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].payload["args"]["activity"]["details"], "second");
}

TEST(DiscordRpcWorker, ConnectsOnceDiscordAppearsAndRefreshesPeriodically) {
  testing::TempDir dir;
  auto socket = dir.path() / "discord-ipc-0";
  auto state = std::make_shared<PresenceState>();
  state->set("latest", "texts", false);
  auto config = test_config(socket);
  config.refresh = 150ms;
  std::jthread worker([&](std::stop_token stop) { run_discord_rpc_worker(state, config, stop); });
  std::this_thread::sleep_for(200ms);
  DiscordIpcFake fake(socket);
  ASSERT_TRUE(eventually([&] { return activity_frames(fake).size() >= 3; }));
  for (auto& frame : activity_frames(fake)) {
    EXPECT_EQ(frame.payload["args"]["activity"]["details"], "latest");
  }
}

}  // namespace
}  // namespace veldoran::core::presence
