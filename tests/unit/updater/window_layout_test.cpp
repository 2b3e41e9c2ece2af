#include "updater/window_layout.h"

#include <gtest/gtest.h>

#include "core/update/uninstall.h"
#include "core/update/update_flows.h"
#include "updater/window_text.h"

namespace veldoran::updater {
namespace {

using core::update::build_prompt_text;
using core::update::kPromptQuestion;
using core::update::prompt_notes;

constexpr const char* kHint = "Повторите позже или скачайте лаунчер с veldoran.net/launcher.";

std::string lines(int count, const std::string& stem) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += stem + std::to_string(i) + "\n";
  return out;
}

WindowSpec prompt(std::string changelog, std::string heading = "Обновление  v1.0.0 → v1.2.0") {
  WindowSpec spec;
  spec.heading = std::move(heading);
  spec.body = prompt_notes(changelog);
  spec.footer = std::string(kPromptQuestion);
  spec.layout = Layout::Prompt;
  spec.first = "Установить";
  spec.second = "Позже";
  return spec;
}

WindowSpec progress(std::string heading = "Загрузка обновления…") {
  WindowSpec spec;
  spec.heading = std::move(heading);
  spec.body = "Идёт загрузка и установка. Не закрывайте окно.";
  spec.layout = Layout::Progress;
  spec.second = "Отмена";
  return spec;
}

// As `show_message` and the error dialog make it.
WindowSpec message(std::string title, const std::string& text, std::string footer = {}) {
  WindowSpec spec;
  spec.heading = std::move(title);
  spec.body = build_prompt_text(text, 360);
  spec.footer = std::move(footer);
  spec.layout = Layout::Message;
  spec.first = "Закрыть";
  return spec;
}

// As `show_whole_message` makes it: the text uncut.
WindowSpec whole_message(std::string title, std::string text) {
  WindowSpec spec = message(std::move(title), "");
  spec.body = std::move(text);
  return spec;
}

// The uninstaller's longest kind of result: a root under a long home folder, a game folder with a
// long name, what could not be removed and the player's screenshots.
std::string long_uninstall_result() {
  core::update::UninstallOutcome outcome;
  outcome.root = "/home/" + std::string(24, 'v') + "/.local/share/Veldoran";
  outcome.root_remains = true;
  outcome.kept_game_folders = {outcome.root / "Veldoran" / ("minecraft-" + std::string(120, 'z'))};
  outcome.failed = {outcome.root / "app-1.5.80", outcome.root / "updates"};
  for (int i = 1; i <= 5; ++i) {
    outcome.kept_entries.push_back(
        outcome.root / ("Снимок экрана от 2026-01-0" + std::to_string(i) + " 12-00-00.png"));
  }
  return core::update::uninstall_result_text(core::update::UninstallMode::Everything, outcome);
}

WindowSpec choice(std::string body) {
  WindowSpec spec;
  spec.uninstaller_scheme = true;
  spec.heading = "Что удалить?";
  spec.body = std::move(body);
  spec.layout = Layout::Choice;
  spec.first = "Только лаунчер";
  spec.second = "Отмена";
  spec.third = "Удалить всё";
  return spec;
}

const std::string kNetworkError =
    "Не удалось проверить обновление\n\nсеть: "
    "https://www.veldoran.net/api/launcher/version?format=zip&engine=tauri: error sending "
    "request for url (https://www.veldoran.net/api/launcher/version?format=zip&engine=tauri): "
    "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server";
const std::string kDigestError =
    "Не удалось проверить обновление\n\nSHA-256 не совпал (ожидали " + std::string(64, 'c') +
    ", получили e37b528630cd3ece3ebe79a6bd21c58a502ab56f062dfe7e19adb57fe30f1b85)";

class WindowLayout : public ::testing::Test {
 protected:
  TextContext text_ = new_text_context();
};

TEST_F(WindowLayout, EveryTextIsShownWholeOnLargeAndSmallScreens) {
  struct Case {
    const char* name;
    WindowSpec spec;
    std::vector<std::string> statuses;
  };
  const std::string long_path =
      "/home/a-rather-long-user-name/.local/share/Veldoran/updates/.extract-4194303";
  const Case cases[] = {
      {"prompt, short notes",
       prompt("Новый экран серверов, быстрый запуск и исправления входа."),
       {}},
      {"prompt, 40 short lines", prompt(lines(40, "Строка ")), {}},
      {"prompt, 40 long lines",
       prompt(lines(40, "Исправлена ошибка входа через сайт, пункт ")),
       {}},
      {"prompt, one unbroken word", prompt(std::string(300, 'f')), {}},
      {"prompt, long versions", prompt("Исправления.",
                                       "Обновление  v1.5.84-beta.20260101.nightly+build.4711 → "
                                       "v1.6.0-beta.20260215.nightly+build.4802")},
      {"progress",
       progress(),
       {"Подготовка…", "Ожидание выхода лаунчера…", "Проверка версии…", "Кэш найден, установка…",
        "Скачивание… 123 / 456 МБ", "Распаковка лаунчера… 100%",
        "распаковка вложенного launcher.zip…", "подъём win-unpacked/Veldoran", "Отмена…",
        "stage app.next ← " + long_path, "prune: app-1.5.84"}},
      {"progress, long version",
       progress("Установка v1.6.0-beta.20260215.nightly+build.4802"),
       {"Ожидание выхода лаунчера…"}},
      {"error, unreachable site", message("Veldoran — ошибка", kNetworkError, kHint), {}},
      {"error, digests", message("Veldoran — ошибка", kDigestError, kHint), {}},
      {"error, 360 characters", message("Veldoran — ошибка", std::string(500, 'w'), kHint), {}},
      {"error, 360 characters of short lines",
       message("Veldoran — ошибка", lines(120, "e"), kHint),
       {}},
      {"uninstall result",
       message("Veldoran", "Лаунчер удалён. Файлы Minecraft в папке сохранены."),
       {}},
      {"not an install folder",
       message("Veldoran — удаление", "Это не папка установки Veldoran, ничего не удалено:\n" +
                                          long_path + "/" + std::string(120, 'x')),
       {}},
      {"uninstall result, long paths", whole_message("Veldoran", long_uninstall_result()), {}},
      {"uninstall choice",
       choice("Только лаунчер — программа и ярлыки. Файлы игры останутся.\n\n"
              "Удалить всё — папка установки и настройки входа."),
       {}},
      {"uninstall choice, a longer text",
       choice("Только лаунчер — программа и ярлыки. Файлы игры, настройки и сохранённый вход "
              "останутся на месте.\n\nУдалить всё — папка установки, настройки входа и всё, что "
              "лаунчер скачал; папка с игрой и её миры останутся.\n\nОтмена — ничего не "
              "меняется."),
       {}},
  };
  for (const int max_height : {640, 480}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", at most " + std::to_string(max_height));
      const WindowGeometry g = layout_window(c.spec, text_.get(), max_height);
      EXPECT_LE(g.height, max_height);
      EXPECT_EQ(layout_faults(g, c.spec, text_.get()), std::vector<std::string>{});
      for (const auto& status : c.statuses) {
        EXPECT_EQ(layout_faults(g, c.spec, text_.get(), status), std::vector<std::string>{})
            << status;
      }
      if (g.scrolls()) {
        // Whole lines, at least three, and the last one reachable.
        EXPECT_GE(g.body.height, 3 * g.body_line);
        EXPECT_EQ(g.body.height % g.body_line, 0);
        EXPECT_FALSE(g.scroll.empty());
      }
    }
  }
}

// A long card text grows the window only as far as the screen allows; the rest scrolls, and the
// prompt's question stays below it in view.
TEST_F(WindowLayout, ALongChangelogScrollsAboveTheQuestion) {
  const WindowSpec spec = prompt(lines(40, "Строка "));
  const WindowGeometry g = layout_window(spec, text_.get(), 640);
  EXPECT_TRUE(g.scrolls());
  // As tall as allowed, less what does not make a whole line.
  EXPECT_LE(g.height, 640);
  EXPECT_GT(g.height, 640 - g.body_line);
  EXPECT_GT(g.body_height, g.body.height);
  EXPECT_GT(g.footer.y, g.body.bottom());
  EXPECT_LT(g.footer.bottom(), g.card.bottom());
  for (const auto& button : g.buttons) EXPECT_GT(button.box.y, g.card.bottom());

  const WindowGeometry small = layout_window(spec, text_.get(), 480);
  EXPECT_LE(small.height, 480);
  EXPECT_GT(small.height, 480 - small.body_line);
  EXPECT_LT(small.body.height, g.body.height);
}

// Short texts keep the usual places (the buttons' tops are where a user's hand expects them).
TEST_F(WindowLayout, ShortTextsKeepTheUsualPlaces) {
  struct Case {
    const char* name;
    WindowSpec spec;
    int height;
    std::vector<std::pair<int, int>> buttons;  // id, top
  };
  const Case cases[] = {
      {"prompt", prompt("Новый экран серверов."), 360, {{1001, 270}, {1002, 270}}},
      {"choice",
       choice("Только лаунчер — программа и ярлыки. Файлы игры останутся.\n\n"
              "Удалить всё — папка установки и настройки входа."),
       500,
       {{1001, 248}, {1003, 300}, {1002, 352}}},
      {"message", message("Veldoran", "Удалено всё в папке установки."), 360, {{1001, 290}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowGeometry g = layout_window(c.spec, text_.get(), 640);
    EXPECT_EQ(g.width, 500);
    EXPECT_EQ(g.height, c.height);
    EXPECT_EQ(g.card.y, 122);
    EXPECT_FALSE(g.scrolls());
    std::vector<std::pair<int, int>> tops;
    for (const auto& button : g.buttons) tops.emplace_back(button.id, button.box.y);
    EXPECT_EQ(tops, c.buttons);
  }
}

// The percent figure, the bar and the status line each keep to their own row under the card.
TEST_F(WindowLayout, TheProgressRowsDoNotTouchTheCard) {
  const WindowGeometry g = layout_window(progress(), text_.get(), 640);
  EXPECT_GT(g.percent.y, g.card.bottom());
  EXPECT_GE(g.bar.y, g.percent.bottom());
  EXPECT_GE(g.status.y, g.bar.bottom());
  EXPECT_GE(g.buttons.at(0).box.y, g.status.bottom());
  EXPECT_EQ(g.height, 340);
  // "100%" at the bar's right end.
  EXPECT_EQ(g.percent.right(), g.bar.right());
}

// The check itself: what the old fixed rows did wrong is named.
TEST_F(WindowLayout, TheCheckNamesEveryCutTextAndOverlap) {
  const WindowSpec spec = message("Veldoran — ошибка", kDigestError, kHint);
  WindowGeometry g = layout_window(spec, text_.get(), 640);
  ASSERT_EQ(layout_faults(g, spec, text_.get()), std::vector<std::string>{});
  g.body.height = 80;
  g.footer.y = g.body.bottom() + g.body_line;
  EXPECT_EQ(layout_faults(g, spec, text_.get()), std::vector<std::string>{"body"});

  const WindowSpec bar = progress();
  g = layout_window(bar, text_.get(), 640);
  g.percent.y = g.card.bottom() - 8;
  EXPECT_EQ(layout_faults(g, bar, text_.get()), std::vector<std::string>{"overlap: card/percent"});
  g = layout_window(bar, text_.get(), 640);
  EXPECT_EQ(layout_faults(g, bar, text_.get(), "подъём " + std::string(200, 'n') + "/Veldoran"),
            std::vector<std::string>{"status"});
  g.height = g.buttons.at(0).box.bottom() - 10;
  EXPECT_EQ(layout_faults(g, bar, text_.get()), std::vector<std::string>{"outside: Отмена"});
}

// A digest or a path broken across lines must read back exactly as it is: a hyphen drawn at a
// break inside a word would be copied by hand along with it.
TEST_F(WindowLayout, WrappedDigestsAndPathsGainNoCharacters) {
  struct Case {
    TextRole role;
    std::string text;
    int width;
  };
  const std::string path =
      "/home/a-rather-long-user-name/.local/share/Veldoran/minecraft/" + std::string(90, 'x');
  // The card's, the heading's and the status line's widths in the window, and a narrow one.
  const Case cases[] = {
      {TextRole::Body, kDigestError, 412},
      {TextRole::Body, "Файлы Minecraft сохранены в папке:\n" + path, 412},
      {TextRole::Body, path, 120},
      {TextRole::Heading, "Установка в " + path, 444},
      {TextRole::Status, "e37b528630cd3ece3ebe79a6bd21c58a502ab56f062dfe7e19adb57fe30f1b85", 388},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.width));
    TextLayout layout = new_text_layout(text_.get(), c.role, c.text, c.width);
    ASSERT_FALSE(pango_layout_is_ellipsized(layout.get()));
    std::string joined;
    std::size_t next = 0;
    int breaks_in_text = 0;
    for (GSList* it = pango_layout_get_lines_readonly(layout.get()); it; it = it->next) {
      const auto* line = static_cast<PangoLayoutLine*>(it->data);
      const std::size_t start = line->start_index;
      // Between lines, only the line feed that ends a paragraph.
      const std::string gap = c.text.substr(next, start - next);
      EXPECT_TRUE(gap.empty() || gap == "\n") << "gap \"" << gap << "\"";
      const std::string text = c.text.substr(start, line->length);
      joined += gap + text;
      next = start + text.size();
      // One glyph for each character at most: an inserted hyphen is a glyph of its own.
      int glyphs = 0;
      int characters = 0;
      for (GSList* run = line->runs; run; run = run->next) {
        const auto* item = static_cast<PangoGlyphItem*>(run->data);
        glyphs += item->glyphs->num_glyphs;
        characters += item->item->num_chars;
      }
      EXPECT_LE(glyphs, characters) << "line \"" << text << "\"";
      if (next < c.text.size() && !text.empty() && text.back() != ' ' && c.text[next] != '\n') {
        ++breaks_in_text;
      }
    }
    EXPECT_EQ(joined + c.text.substr(next), c.text);
    // The case does break where no space or line feed is.
    EXPECT_GT(breaks_in_text, 0);
  }
}

}  // namespace
}  // namespace veldoran::updater
