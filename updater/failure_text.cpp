#include "updater/failure_text.h"

#include <glib.h>

#include <array>
#include <string_view>
#include <utility>

#include "core/net/plain_errors.h"

namespace veldoran::updater {

namespace {

using core::update::FlowStep;

std::string_view heading(FlowStep step) {
  switch (step) {
    case FlowStep::Check:
      return "Не удалось проверить обновление";
    case FlowStep::Download:
      return "Не удалось скачать обновление";
    case FlowStep::Install:
    case FlowStep::Cancelled:  // not shown: a cancel ends `Update` without a window
      break;
  }
  return "Не удалось установить обновление";
}

// The first character upper-cased, when the text is valid UTF-8.
std::string capitalised(std::string text) {
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return text;
  }
  const gunichar first = g_utf8_get_char(text.c_str());
  const gunichar upper = g_unichar_toupper(first);
  if (upper == first) return text;
  std::array<char, 6> bytes{};
  const int size = g_unichar_to_utf8(upper, bytes.data());
  const std::size_t old_size =
      static_cast<std::size_t>(g_utf8_next_char(text.c_str()) - text.c_str());
  return std::string(bytes.data(), static_cast<std::size_t>(size)) + text.substr(old_size);
}

// A technical text the plain words do not cover, with its frame in words. A download frames
// a body that broke off "io: " too: the HTTP module's words for it tell it from the disk's.
std::string as_it_stands(std::string_view text) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFrames{{
      {"сеть: ", "Ошибка сети: "},
      {"io: error decoding response body", "Ошибка сети: error decoding response body"},
      {"io: error reading a body from connection",
       "Ошибка сети: error reading a body from connection"},
      {"io: ", "Ошибка диска: "},
  }};
  for (const auto& [frame, words] : kFrames) {
    if (text.starts_with(frame)) return std::string(words) + std::string(text.substr(frame.size()));
  }
  return capitalised(std::string(text));
}

}  // namespace

FailureWindowText failure_window_text(const core::update::FlowFailure& failure) {
  using core::update::FailureCause;
  std::string first(heading(failure.step));
  switch (failure.cause) {
    case FailureCause::DiskFull:
      return {std::move(first), core::full_disk_text(failure.root), false};
    case FailureCause::PackageDamaged:
      return {std::move(first), std::string(kDamagedPackageText), false};
    case FailureCause::PackageChanged:
      return {std::move(first), std::string(kChangedPackageText), false};
    case FailureCause::ForeignAnswer:
      return {std::move(first), std::string(core::kForeignAnswerText), false};
    case FailureCause::Other:
      break;
  }
  if (auto cause = core::plain_cause(failure.text, failure.root)) {
    return {std::move(first), std::move(*cause), false};
  }
  return {std::move(first), as_it_stands(failure.text), true};
}

}  // namespace veldoran::updater
