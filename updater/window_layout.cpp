#include "updater/window_layout.h"

#include <algorithm>
#include <utility>

#include "updater/window_text.h"

namespace veldoran::updater {

namespace {

constexpr int kWidth = 500;
constexpr int kMargin = 28;
constexpr int kHeadingTop = 78;
constexpr int kHeadingMinHeight = 34;
constexpr int kCardGap = 10;
// The card's text starts 18 pixels in from the card's left edge and ends 14 before its right.
constexpr int kBodyLeft = 46;
constexpr int kBodyWidth = kWidth - 42 - kBodyLeft;
constexpr int kBodyTopPad = 14;
constexpr int kBodyBottomPad = 12;
constexpr int kBarHeight = 18;
constexpr int kPercentWidth = 52;
constexpr int kStatusWidth = kWidth - 84 - kMargin;
constexpr int kButtonHeight = 40;
constexpr int kMinScrollLines = 3;

// The usual window height and the card text's usual height of each layout: what short texts get.
// The message layout is taller than the other short ones, with its button below the card, so
// that an error's own text (after its one-line summary and a blank line) is readable.
int usual_height(Layout layout) {
  switch (layout) {
    case Layout::Prompt:
      return 360;
    case Layout::Progress:
      return 340;
    case Layout::Choice:
      return 500;
    case Layout::Message:
      return 360;
  }
  return 360;
}

int usual_body_height(Layout layout) {
  switch (layout) {
    case Layout::Progress:
      return 20;
    case Layout::Message:
      return 130;
    case Layout::Prompt:
    case Layout::Choice:
      return 80;
  }
  return 80;
}

// The rows below the card, from the card's bottom `y`; returns the lowest bottom.
int place_lower_rows(WindowGeometry& g, const WindowSpec& spec, int y) {
  const int full = kWidth - 2 * kMargin;
  auto add = [&](int id, int x, int top, int width, const std::string& text) {
    g.buttons.push_back({id, {x, top, width, kButtonHeight}, text});
  };
  switch (spec.layout) {
    case Layout::Prompt: {
      const int top = y + 42;
      add(1001, kMargin, top, 208, spec.first);
      add(1002, kWidth - kMargin - 208, top, 208, spec.second);
      return top + kButtonHeight;
    }
    case Layout::Progress: {
      g.percent = {kWidth - kMargin - kPercentWidth, y + 6, kPercentWidth, g.body_line};
      g.bar = {kMargin, g.percent.bottom() + 2, full, kBarHeight};
      g.status = {kMargin, g.bar.bottom() + 12, kStatusWidth, 2 * g.body_line};
      const int top = std::max(250, g.status.bottom() + 12);
      add(1002, kMargin, top, full, spec.second);
      return top + kButtonHeight;
    }
    case Layout::Choice: {
      const int top = y + 20;
      add(1001, kMargin, top, full, spec.first);
      if (spec.third) add(1003, kMargin, top + 52, full, *spec.third);
      add(1002, kMargin, top + 104, full, spec.second);
      return top + 104 + kButtonHeight;
    }
    case Layout::Message: {
      const int top = y + 12;
      add(1001, kMargin, top, full, spec.first);
      return top + kButtonHeight;
    }
  }
  return y;
}

// Everything for a body shown `view` pixels high.
WindowGeometry build(const WindowSpec& spec, int max_height, int heading_height, int body_height,
                     int body_line, int footer_height, int view) {
  WindowGeometry g;
  g.width = kWidth;
  g.body_height = body_height;
  g.body_line = body_line;
  g.close_box = {454, 10, 36, 36};
  g.emblem = {kMargin, 22, 40, 40};
  // The product name ends short of the close glyph.
  g.brand = {80, 24, g.close_box.x - 8 - 80, 34};
  g.heading = {kMargin, kHeadingTop, kWidth - 2 * kMargin, heading_height};

  const int card_top = g.heading.bottom() + kCardGap;
  g.body = {kBodyLeft, card_top + kBodyTopPad, kBodyWidth, view};
  int content_bottom = g.body.bottom();
  if (!spec.footer.empty()) {
    // A blank line between, as between paragraphs.
    g.footer = {kBodyLeft, g.body.bottom() + body_line, kBodyWidth, footer_height};
    content_bottom = g.footer.bottom();
  }
  content_bottom = std::max(content_bottom, g.body.y + usual_body_height(spec.layout));
  g.card = {kMargin, card_top, kWidth - 2 * kMargin, content_bottom + kBodyBottomPad - card_top};
  g.card_bar = {kMargin + 1, g.card.y + 10, 3, g.card.height - 20};
  if (g.scrolls()) g.scroll = {g.card.right() - 10, g.body.y, 4, g.body.height};

  const int lowest = place_lower_rows(g, spec, g.card.bottom());
  // A small screen takes the room below the last button first.
  g.height = std::max(std::min(usual_height(spec.layout), max_height), lowest + kMargin);
  return g;
}

bool inside(const Box& inner, const Box& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

}  // namespace

WindowGeometry layout_window(const WindowSpec& spec, PangoContext* context, int max_height) {
  const int heading_height =
      std::max(kHeadingMinHeight,
               measure_text(context, TextRole::Heading, spec.heading, kWidth - 2 * kMargin).height);
  const int body_line = measure_text(context, TextRole::Body, "Ag", kBodyWidth).height;
  const int body_height =
      spec.body.empty() ? 0 : measure_text(context, TextRole::Body, spec.body, kBodyWidth).height;
  const int footer_height =
      spec.footer.empty() ? 0
                          : measure_text(context, TextRole::Body, spec.footer, kBodyWidth).height;

  WindowGeometry g =
      build(spec, max_height, heading_height, body_height, body_line, footer_height, body_height);
  const int least = kMinScrollLines * body_line;
  if (g.height > max_height && body_height > least && body_line > 0) {
    // Whole lines only, so that the view never ends in half a line.
    const int room = body_height - (g.height - max_height);
    const int view = std::max(least, room / body_line * body_line);
    g = build(spec, max_height, heading_height, body_height, body_line, footer_height, view);
  }
  return g;
}

std::vector<std::string> layout_faults(const WindowGeometry& g, const WindowSpec& spec,
                                       PangoContext* context, std::string_view status) {
  std::vector<std::string> faults;
  auto wrapped = [&](const char* name, TextRole role, std::string_view text, const Box& box) {
    if (text.empty()) return;
    const TextSize size = measure_text(context, role, text, box.width);
    if (size.cut || size.height > box.height) faults.emplace_back(name);
  };
  wrapped("brand", TextRole::Brand, spec.brand, g.brand);
  wrapped("heading", TextRole::Heading, spec.heading, g.heading);
  if (!g.scrolls()) {
    wrapped("body", TextRole::Body, spec.body, g.body);
  } else if (g.scroll.empty() || g.body.height < kMinScrollLines * g.body_line) {
    // Only a scroll bar and a few lines at a time make the rest reachable.
    faults.emplace_back("body");
  }
  wrapped("footer", TextRole::Body, spec.footer, g.footer);
  if (spec.layout == Layout::Progress) {
    wrapped("status", TextRole::Status, status, g.status);
    wrapped("percent", TextRole::Percent, "100%", g.percent);
  }
  for (const auto& button : g.buttons) {
    // The button's frame and a little air on each side.
    const TextSize size =
        measure_text(context, TextRole::Button, button.text, button.box.width - 16);
    if (size.cut) faults.push_back(button.text);
  }

  std::vector<std::pair<std::string, Box>> rows{
      {"brand", g.brand}, {"heading", g.heading}, {"card", g.card},      {"percent", g.percent},
      {"bar", g.bar},     {"status", g.status},   {"close", g.close_box}};
  for (const auto& button : g.buttons) rows.emplace_back(button.text, button.box);
  const Box window{0, 0, g.width, g.height};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].second.empty()) continue;
    if (!inside(rows[i].second, window)) faults.push_back("outside: " + rows[i].first);
    for (std::size_t j = i + 1; j < rows.size(); ++j) {
      if (rows[i].second.overlaps(rows[j].second)) {
        faults.push_back("overlap: " + rows[i].first + "/" + rows[j].first);
      }
    }
  }
  for (const auto& [name, box] :
       {std::pair{"body", g.body}, std::pair{"footer", g.footer}, std::pair{"scroll", g.scroll}}) {
    if (!box.empty() && !inside(box, g.card)) faults.push_back(std::string("outside: ") + name);
  }
  if (g.footer.overlaps(g.body)) faults.emplace_back("overlap: body/footer");
  return faults;
}

}  // namespace veldoran::updater
