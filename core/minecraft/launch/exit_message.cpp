#include "core/minecraft/launch/exit_message.h"

#include <initializer_list>
#include <vector>

#include "core/common/text_util.h"

namespace veldoran::core::mc {
namespace {

constexpr std::size_t kMaxErrorLineBytes = 220;

bool contains_any(std::string_view text, const std::vector<std::string_view>& parts) {
  for (auto part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

struct Rule {
  std::vector<std::string_view> patterns;
  std::string_view message;
};

const Rule kMemoryRule{
    {"outofmemory", "java heap space", "gc overhead"},
    "Не хватило оперативной памяти (Out of Memory). Увеличьте RAM в настройках лаунчера (для "
    "Adventure лучше 6–8 ГБ) и закройте лишние программы."};

const Rule kTailRules[] = {
    {{"incompatible mods found", "modresolutionexception",
      "missing or unsupported mandatory dependencies"},
     "Конфликт или несовместимость модов. Удалите папку профиля Adventure в Minecraft и "
     "запустите снова (лаунчер скачает моды заново)."},
    {{"unsupported major.minor version 65", "invalidmoduledescriptorexception",
      "unsupported class file major version", "java.lang.unsupportedclassversionerror"},
     "Adventure требует Java 21, но запускался на старой Java. Обновите лаунчер — он "
     "автоматически скачает и выберет Java 21."},
    {{"classnotfoundexception: org.lwjgl", "noclassdeffounderror: org/lwjgl",
      "org.lwjgl.system.struct"},
     "Не собрался classpath Minecraft (нет LWJGL). Обновите лаунчер, удалите папки "
     "versions/neoforge-* и versions/1.21.1 в Minecraft и запустите Adventure снова."},
    {{"could not find or load main class", "error: could not create the java virtual machine"},
     "Не удалось запустить Java. Проверьте антивирус/права и попробуйте переустановить "
     "лаунчер."},
};

}  // namespace

bool is_error_line(std::string_view line) {
  auto start = line.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) start = line.size();
  line = line.substr(start);
  if (line.starts_with("at ")) return false;
  std::string lower = lower_text(line);
  return contains_any(
      lower, {"exception", "caused by:", "error:", "noclassdeffound", "could not find or load",
              "fatal", "hs_err", "exception_access_violation", "earlywindow",
              "simplecustomearlyloading", "tesselating", "nullpointerexception"});
}

std::optional<std::string> scan_log_errors(std::string_view tail) {
  std::vector<std::string_view> lines;
  for (auto raw : split_lines(tail)) {
    auto line = trim_space(raw);
    if (line.empty()) continue;
    if (contains(lower_text(line), "error_notifier")) continue;
    lines.push_back(line);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (is_error_line(*it)) return std::string(*it);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("Description:")) continue;
    auto rest = trim_space(lines[i].substr(std::string_view("Description:").size()));
    if (rest.empty()) return std::nullopt;
    if (i + 1 < lines.size() && is_error_line(lines[i + 1])) {
      return std::string(rest) + ": " + std::string(lines[i + 1]);
    }
    return std::string(rest);
  }
  return std::nullopt;
}

bool is_generic_exit_message(std::string_view message) {
  message = trim_space(message);
  if (message.empty()) return true;
  if (message.starts_with("at ") && !contains(message, "Exception") &&
      !contains(message, "Error:")) {
    return true;
  }
  std::string lower = lower_text(message);
  return contains_any(
      lower, {"код выхода недоступен", "добавьте лаунчер в исключения", "игра закрылась сразу"});
}

std::string with_exit_code(std::string_view text, int exit_code) {
  if (exit_code == -1) return std::string(text) + " (код выхода недоступен)";
  return std::string(text) + " (код " + std::to_string(exit_code) + ")";
}

std::string exit_message(int exit_code, std::string_view tail) {
  std::string lower = lower_text(tail);
  if (contains_any(lower, kMemoryRule.patterns) || exit_code == 137) {
    return std::string(kMemoryRule.message);
  }
  for (const auto& rule : kTailRules) {
    if (contains_any(lower, rule.patterns)) return std::string(rule.message);
  }
  if (exit_code == 0) return "";
  auto found = scan_log_errors(tail);
  if (found) return with_exit_code(cut_with_ellipsis(*found, kMaxErrorLineBytes), exit_code);
  if (exit_code == -1) {
    return "Игра закрылась сразу (код выхода недоступен). Для Tessark: проверьте вход в "
           "аккаунт, антивирус (добавьте лаунчер в исключения) и Java; отправьте отчёт из "
           "лаунчера с логом.";
  }
  return "Игра закрылась сразу после запуска (код " + std::to_string(exit_code) +
         "). Для Adventure: обновите лаунчер, удалите в профиле Minecraft файл "
         "mods/SimpleCustomEarlyLoading-*.jar и папку config (или весь профиль Adventure), "
         "затем запустите снова. Если снова упадёт — отправьте отчёт из лаунчера.";
}

}  // namespace veldoran::core::mc
