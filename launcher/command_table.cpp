// The command table: every command the page can call, in the order the dispatcher compares
// names. This is the one place where commands are registered; a comment line marks the place
// of a command whose body is not part of this build yet (its number, name, keys and run).
#include "launcher/command.h"
#include "launcher/commands/account_commands.h"
#include "launcher/commands/catalogue_commands.h"
#include "launcher/commands/friends_commands.h"
#include "launcher/commands/game_commands.h"
#include "launcher/commands/install_commands.h"
#include "launcher/commands/launch_commands.h"
#include "launcher/commands/media_commands.h"
#include "launcher/commands/notification_commands.h"
#include "launcher/commands/rewards_commands.h"
#include "launcher/commands/settings_commands.h"
#include "launcher/commands/update_commands.h"
#include "launcher/commands/window_commands.h"

namespace veldoran::launcher {

const std::vector<CommandDef>& command_table() {
  static const std::vector<CommandDef> table = {
      {"get_settings", {}, Run::Settings, get_settings},                                        // 1
      {"save_settings", {{"data", ArgKind::Value}}, Run::Settings, save_settings},              // 2
      {"get_max_ram_gb", {}, Run::Sync, get_max_ram_gb},                                        // 3
      {"check_perf_optimize", {{"opts", ArgKind::Value}}, Run::Sync, check_perf_optimize},      // 4
      {"apply_perf_optimize", {{"opts", ArgKind::Value}}, Run::Sync, apply_perf_optimize},      // 5
      {"decline_perf_optimize", {{"opts", ArgKind::Value}}, Run::Sync, decline_perf_optimize},  // 6
      {"reset_perf_optimize_prompts", {}, Run::Sync, reset_perf_optimize_prompts},              // 7
      {"get_app_version", {}, Run::Sync, get_app_version},                                      // 8
      {"check_auth", {}, Run::Async, check_auth},                                               // 9
      {"login", {{"data", ArgKind::Value}}, Run::Async, login},                              // 10
      {"register", {{"data", ArgKind::Value}}, Run::Async, register_account},                // 11
      {"resend_verification", {{"data", ArgKind::Value}}, Run::Async, resend_verification},  // 12
      {"login_via_site", {}, Run::Async, login_via_site},                                    // 13
      {"logout", {}, Run::Async, logout},                                                    // 14
      {"get_profile", {}, Run::Async, get_profile},                                          // 15
      {"notify_ui_ready", {}, Run::Sync, notify_ui_ready},                                   // 16
      {"fetch_servers", {}, Run::Async, fetch_launcher_data},                                // 17
      {"fetch_launcher_data", {}, Run::Async, fetch_launcher_data},                          // 18
      {"cached_launcher_data", {}, Run::Async, cached_launcher_data},                        // 19
      {"fetch_mc_versions", {}, Run::Async, fetch_mc_versions},                              // 20
      {"fetch_servers_status", {}, Run::Async, fetch_servers_status},                        // 21
      {"check_mmorpg_beta", {}, Run::Async, check_mmorpg_beta},                              // 22
      {"get_local_extras", {}, Run::Sync, get_local_extras},                                 // 23
      {"prepare_version",
       {{"version", ArgKind::OptText},
        {"modpack", ArgKind::OptValue},
        {"payload", ArgKind::OptValue}},
       Run::Async,
       prepare_version},                                                     // 24
      {"launch_game", {{"opts", ArgKind::Value}}, Run::Async, launch_game},  // 25
      {"check_version_status",
       {{"payload", ArgKind::Value}},
       Run::Async,
       check_version_status},                                                             // 26
      {"is_game_running", {}, Run::Sync, is_game_running},                                // 27
      {"get_mc_root", {}, Run::Sync, get_mc_root},                                        // 28
      {"open_mc_folder", {}, Run::Async, open_mc_folder},                                 // 29
      {"pick_mc_root", {}, Run::Async, pick_mc_root},                                     // 30
      {"estimate_install", {{"opts", ArgKind::OptValue}}, Run::Async, estimate_install},  // 31
      {"complete_mc_root_setup",
       {{"opts", ArgKind::Value}},
       Run::Settings,
       complete_mc_root_setup},                          // 32
      {"fetch_friends", {}, Run::Async, fetch_friends},  // 33
      {"report_launcher_active",
       {{"focused", ArgKind::OptBool}},
       Run::Async,
       report_launcher_active},                                                           // 34
      {"search_friends", {{"query", ArgKind::Text}}, Run::Async, search_friends},         // 35
      {"friends_request", {{"username", ArgKind::Text}}, Run::Async, friends_request},    // 36
      {"friends_accept", {{"requestId", ArgKind::Value}}, Run::Async, friends_accept},    // 37
      {"friends_decline", {{"requestId", ArgKind::Value}}, Run::Async, friends_decline},  // 38
      {"friends_remove", {{"username", ArgKind::Text}}, Run::Async, friends_remove},      // 39
      {"fetch_friend_messages", {}, Run::Async, fetch_friend_messages},                   // 40
      {"fetch_friend_thread",
       {{"username", ArgKind::Text}},
       Run::Async,
       fetch_friend_thread},  // 41
      {"mark_friend_thread_read",
       {{"username", ArgKind::Text}},
       Run::Async,
       mark_friend_thread_read},                                                              // 42
      {"mark_friend_messages_delivered", {}, Run::Async, mark_friend_messages_delivered},     // 43
      {"send_friend_typing", {{"payload", ArgKind::Value}}, Run::Async, send_friend_typing},  // 44
      {"send_friend_message",
       {{"payload", ArgKind::Value}},
       Run::Async,
       send_friend_message},                                                                  // 45
      {"show_dm_notification", {{"opts", ArgKind::Value}}, Run::Sync, show_dm_notification},  // 46
      {"notify_dm_desktop", {{"opts", ArgKind::Value}}, Run::Sync, show_dm_notification},     // 47
      {"sync_tray_badge", {{"opts", ArgKind::Value}}, Run::Sync, sync_tray_badge},            // 48
      {"set_friend_dm_notify_context",
       {{"opts", ArgKind::Value}},
       Run::Sync,
       set_friend_dm_notify_context},                                                        // 49
      {"test_desktop_notification", {}, Run::Sync, test_desktop_notification},               // 50
      {"enable_notifications", {}, Run::Sync, enable_notifications},                         // 51
      {"disable_notifications", {}, Run::Sync, disable_notifications},                       // 52
      {"steam_toast_clicked", {}, Run::Sync, steam_toast_clicked},                           // 53
      {"steam_toast_action", {{"actionId", ArgKind::Text}}, Run::Sync, steam_toast_action},  // 54
      {"fetch_retention", {}, Run::Async, fetch_retention},                                  // 55
      {"claim_daily_reward", {}, Run::Async, claim_daily_reward},                            // 56
      {"retention_telegram_code", {}, Run::Async, retention_telegram_code},                  // 57
      {"retention_check_server",
       {{"payload", ArgKind::Value}},
       Run::Async,
       retention_check_server},                                              // 58
      {"retention_check_discord", {}, Run::Async, retention_check_discord},  // 59
      {"retention_claim_link",
       {{"payload", ArgKind::Value}},
       Run::Async,
       retention_claim_link},  // 60
      {"fetch_server_privilege",
       {{"serverId", ArgKind::Text}},
       Run::Async,
       fetch_server_privilege},                                                             // 61
      {"fetch_server_skin", {{"serverId", ArgKind::Text}}, Run::Async, fetch_server_skin},  // 62
      {"check_launcher_update",
       {{"opts", ArgKind::OptValue}},
       Run::Async,
       check_launcher_update},                                                                // 63
      {"start_launcher_update", {}, Run::Async, start_launcher_update},                       // 64
      {"start_uninstall", {}, Run::Sync, start_uninstall},                                    // 65
      {"skip_launcher_update", {{"data", ArgKind::Value}}, Run::Sync, skip_launcher_update},  // 66
      {"send_crash_report", {{"opts", ArgKind::Value}}, Run::Async, send_crash_report},       // 67
      {"minimize", {}, Run::Sync, minimize},                                                  // 68
      {"close", {}, Run::Sync, close},                                                        // 69
      {"open_external", {{"url", ArgKind::Text}}, Run::Async, open_external},                 // 70
      {"trigger_discord_easter_egg", {}, Run::Sync, trigger_discord_easter_egg},              // 71
      {"fetch_media_mode_status", {}, Run::Async, fetch_media_mode_status},                   // 72
      {"fetch_media_mode_guides", {}, Run::Async, fetch_media_mode_guides},                   // 73
      {"fetch_media_mode_tools", {}, Run::Async, fetch_media_mode_tools},                     // 74
      {"set_media_mode_enabled",
       {{"enabled", ArgKind::Bool}},
       Run::Async,
       set_media_mode_enabled},  // 75
      {"get_media_tools_state",
       {{"profileId", ArgKind::Text}},
       Run::Async,
       get_media_tools_state},  // 76
      {"sync_media_tools_now",
       {{"profileId", ArgKind::Text}},
       Run::Async,
       sync_media_tools_now},  // 77
      {"remove_media_tools_now",
       {{"profileId", ArgKind::Text}},
       Run::Sync,
       remove_media_tools_now},  // 78
      {"open_media_folder",
       {{"kind", ArgKind::Text}, {"profileId", ArgKind::OptText}},
       Run::Sync,
       open_media_folder},  // 79
      {"list_media_files",
       {{"kind", ArgKind::Text}, {"profileId", ArgKind::OptText}},
       Run::Sync,
       list_media_files},  // 80
      {"delete_media_file",
       {{"kind", ArgKind::Text}, {"profileId", ArgKind::OptText}, {"filename", ArgKind::Text}},
       Run::Sync,
       delete_media_file},  // 81
      {"get_media_thumbnail",
       {{"profileId", ArgKind::OptText}, {"filename", ArgKind::Text}},
       Run::Picture,
       get_media_thumbnail},  // 82
      {"get_media_image",
       {{"profileId", ArgKind::OptText}, {"filename", ArgKind::Text}},
       Run::Picture,
       get_media_image},  // 83
      {"copy_media_image",
       {{"profileId", ArgKind::OptText}, {"filename", ArgKind::Text}},
       Run::Picture,
       copy_media_image},  // 84
      {"share_media_screenshot",
       {{"profileId", ArgKind::OptText}, {"filename", ArgKind::Text}},
       Run::Async,
       share_media_screenshot},  // 85
      {"publish_community_screenshot",
       {{"profileId", ArgKind::OptText},
        {"filename", ArgKind::Text},
        {"caption", ArgKind::OptText}},
       Run::Async,
       publish_community_screenshot},  // 86
      {"publish_community_picked_image",
       {{"caption", ArgKind::OptText}},
       Run::Async,
       publish_community_picked_image},  // 87
      {"fetch_community_feed",
       {{"cursor", ArgKind::OptText}},
       Run::Async,
       fetch_community_feed},                                                                  // 88
      {"fetch_community_post", {{"postId", ArgKind::Int}}, Run::Async, fetch_community_post},  // 89
      {"set_community_like",
       {{"postId", ArgKind::Int}, {"liked", ArgKind::Bool}},
       Run::Async,
       set_community_like},  // 90
      {"add_community_comment",
       {{"postId", ArgKind::Int}, {"body", ArgKind::Text}},
       Run::Async,
       add_community_comment},  // 91
      {"report_community_post",
       {{"postId", ArgKind::Int}, {"reason", ArgKind::OptText}, {"note", ArgKind::OptText}},
       Run::Async,
       report_community_post},                                       // 92
      {"launch_obs", {}, Run::Sync, launch_obs},                     // 93
      {"pick_obs_executable", {}, Run::Async, pick_obs_executable},  // 94
      {"get_tray_visible", {}, Run::Sync, get_tray_visible},         // 95
  };
  return table;
}

}  // namespace veldoran::launcher
