// The script the window benches run in the launcher's page through the test builds' scenario
// hook (VELDORAN_TEST_SCENARIO): it reports when the server cards are on screen ("cards
// shown"), switches to the screen under test and reports when that is shown ("screen shown",
// with the middle of the first server card in window coordinates when there is one). Nothing
// of it runs after that, so it costs the measured page nothing.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace veldoran::bench {

inline constexpr const char* kPageScenario = R"js(
(() => {
  const report = (o) => window.__veldoranTestReport(o);
  const afterPaint = (then) => requestAnimationFrame(() => requestAnimationFrame(then));
  const tabs = {friends: 'tabFriends', community: 'tabCommunity'};
  const firstCard = () => document.querySelector('#serversGrid .server-card');
  const shown = () => {
    const card = firstCard();
    const box = card && card.offsetParent ? card.getBoundingClientRect() : null;
    report({bench: 'screen shown', card: box ?
        {x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 3)} : null});
  };
  const onCards = () => {
    afterPaint(() => {
      report({bench: 'cards shown'});
      const tab = document.getElementById(tabs[BENCH_SCREEN] || '');
      if (tab) tab.click();
      afterPaint(shown);
    });
  };
  if (BENCH_SCREEN === 'login') {
    afterPaint(shown);
    return;
  }
  if (firstCard()) {
    onCards();
    return;
  }
  const watch = new MutationObserver(() => {
    if (!firstCard()) return;
    watch.disconnect();
    onCards();
  });
  watch.observe(document.getElementById('serversGrid'), {childList: true});
})();
)js";

// Writes the scenario for `screen` ("login", "servers", "friends" or "community") to `file`.
inline bool write_page_scenario(const std::filesystem::path& file, const std::string& screen) {
  std::ofstream out(file, std::ios::binary);
  out << "const BENCH_SCREEN = " << nlohmann::json(screen).dump() << ";\n" << kPageScenario;
  return static_cast<bool>(out);
}

// The settings a bench's launcher starts with when it shows more than the sign-in screen:
// signed in as "player" with `cookie`, every first-start question already answered.
inline std::string signed_in_settings(const std::string& cookie) {
  return nlohmann::json{{"username", "player"},
                        {"sessionCookie", cookie},
                        {"mcRootSetupDone", true},
                        {"notificationsEnabled", true},
                        {"notificationsPromptDone", true},
                        {"notificationsSchema", "1.5.53-native-design"}}
      .dump(2);
}

// The card's middle from a "screen shown" line ("TEST-REPORT {…}").
inline std::optional<std::pair<int, int>> card_point(const std::string& line) {
  const auto brace = line.find('{');
  if (brace == std::string::npos) return std::nullopt;
  const auto report = nlohmann::json::parse(line.substr(brace), nullptr, false);
  if (!report.is_object() || !report.contains("card") || !report["card"].is_object()) {
    return std::nullopt;
  }
  const auto& card = report["card"];
  if (!card.value("x", nlohmann::json()).is_number() ||
      !card.value("y", nlohmann::json()).is_number()) {
    return std::nullopt;
  }
  return std::pair{card["x"].get<int>(), card["y"].get<int>()};
}

}  // namespace veldoran::bench
