// The page's contract for every command: its name, its keys with their kinds, and whether it
// runs inline or on the pool, in the order the dispatcher compares names. The table of the
// build must be this list, possibly with rows still missing, never with a row changed, added
// or out of order.
#include <gtest/gtest.h>

#include <sstream>

#include "launcher/command.h"

namespace veldoran::launcher {
namespace {

// "name key:kind key:kind run", "-" for no keys.
const char* const kContract[] = {
    "get_settings - async",
    "save_settings data:value async",
    "get_max_ram_gb - sync",
    "check_perf_optimize opts:value sync",
    "apply_perf_optimize opts:value sync",
    "decline_perf_optimize opts:value sync",
    "reset_perf_optimize_prompts - sync",
    "get_app_version - sync",
    "check_auth - async",
    "login data:value async",
    "register data:value async",
    "resend_verification data:value async",
    "login_via_site - async",
    "logout - async",
    "get_profile - async",
    "notify_ui_ready - sync",
    "fetch_servers - async",
    "fetch_launcher_data - async",
    "cached_launcher_data - async",
    "fetch_mc_versions - async",
    "fetch_servers_status - async",
    "check_mmorpg_beta - async",
    "get_local_extras - sync",
    "prepare_version version:optText modpack:optValue payload:optValue async",
    "launch_game opts:value async",
    "check_version_status payload:value async",
    "is_game_running - sync",
    "get_mc_root - sync",
    "open_mc_folder - async",
    "pick_mc_root - async",
    "estimate_install opts:optValue async",
    "complete_mc_root_setup opts:value async",
    "fetch_friends - async",
    "report_launcher_active focused:optBool async",
    "search_friends query:text async",
    "friends_request username:text async",
    "friends_accept requestId:value async",
    "friends_decline requestId:value async",
    "friends_remove username:text async",
    "fetch_friend_messages - async",
    "fetch_friend_thread username:text async",
    "mark_friend_thread_read username:text async",
    "mark_friend_messages_delivered - async",
    "send_friend_typing payload:value async",
    "send_friend_message payload:value async",
    "show_dm_notification opts:value sync",
    "notify_dm_desktop opts:value sync",
    "sync_tray_badge opts:value sync",
    "set_friend_dm_notify_context opts:value sync",
    "test_desktop_notification - sync",
    "enable_notifications - sync",
    "disable_notifications - sync",
    "steam_toast_clicked - sync",
    "steam_toast_action actionId:text sync",
    "fetch_retention - async",
    "claim_daily_reward - async",
    "retention_telegram_code - async",
    "retention_check_server payload:value async",
    "retention_check_discord - async",
    "retention_claim_link payload:value async",
    "fetch_server_privilege serverId:text async",
    "fetch_server_skin serverId:text async",
    "check_launcher_update opts:optValue async",
    "start_launcher_update - async",
    "start_uninstall - sync",
    "skip_launcher_update data:value sync",
    "send_crash_report opts:value async",
    "minimize - sync",
    "close - sync",
    "open_external url:text async",
    "trigger_discord_easter_egg - sync",
    "fetch_media_mode_status - async",
    "fetch_media_mode_guides - async",
    "fetch_media_mode_tools - async",
    "set_media_mode_enabled enabled:bool async",
    "get_media_tools_state profileId:text async",
    "sync_media_tools_now profileId:text async",
    "remove_media_tools_now profileId:text sync",
    "open_media_folder kind:text profileId:optText sync",
    "list_media_files kind:text profileId:optText sync",
    "delete_media_file kind:text profileId:optText filename:text sync",
    "get_media_thumbnail profileId:optText filename:text async",
    "get_media_image profileId:optText filename:text async",
    "copy_media_image profileId:optText filename:text async",
    "share_media_screenshot profileId:optText filename:text async",
    "publish_community_screenshot profileId:optText filename:text caption:optText async",
    "publish_community_picked_image caption:optText async",
    "fetch_community_feed cursor:optText async",
    "fetch_community_post postId:int async",
    "set_community_like postId:int liked:bool async",
    "add_community_comment postId:int body:text async",
    "report_community_post postId:int reason:optText note:optText async",
    "launch_obs - sync",
    "pick_obs_executable - async",
    "get_tray_visible - sync",
};

std::string describe(const CommandDef& command) {
  std::ostringstream out;
  out << command.name << " ";
  if (command.args.empty()) out << "- ";
  for (const auto& arg : command.args) out << arg.key << ":" << arg_kind_name(arg.kind) << " ";
  out << (command.run == Run::Sync ? "sync" : "async");
  return out.str();
}

TEST(CommandTableContract, RowsMatchThePageContractInOrder) {
  std::size_t next = 0;
  for (const auto& command : command_table()) {
    const std::string row = describe(command);
    std::size_t found = next;
    while (found < std::size(kContract) &&
           std::string_view(kContract[found]).substr(0, command.name.size() + 1) !=
               std::string(command.name) + " ") {
      ++found;
    }
    ASSERT_LT(found, std::size(kContract)) << "not in the contract or out of order: " << row;
    EXPECT_EQ(row, kContract[found]);
    EXPECT_NE(command.body, nullptr) << row;
    next = found + 1;
  }
}

}  // namespace
}  // namespace veldoran::launcher
