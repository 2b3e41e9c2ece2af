/*
 * Sets the updater window's texts in Pango from a fixed font table keyed by text role.
 * new_text_context builds the shared context. new_text_layout turns a role, a text and a pixel
 * width into a layout with that role's size, weight, alignment, wrapping and line limit.
 * measure_text builds that same layout and reads its pixel size and whether it was cut, so a
 * measured text matches the one drawn with the same context and width.
 */
#include "updater/window_text.h"

#include <pango/pangocairo.h>

#include <string>

namespace veldoran::updater {

namespace {

constexpr const char* kFontFamily = "Segoe UI,Inter,DejaVu Sans,sans-serif";

struct RoleFont {
  int px;
  PangoWeight weight;
  bool wraps;
  // Lines before "…"; 0: no limit.
  int max_lines;
  PangoAlignment align;
};

// Every role with max_lines 1 has wraps false, so its text stays on one line and ends in "…" when
// it is wider than the layout.
RoleFont role_font(TextRole role) {
  switch (role) {
    case TextRole::Brand:
      return {28, PANGO_WEIGHT_BOLD, false, 1, PANGO_ALIGN_LEFT};
    case TextRole::Heading:
      return {17, PANGO_WEIGHT_SEMIBOLD, true, 0, PANGO_ALIGN_LEFT};
    case TextRole::Body:
      return {14, PANGO_WEIGHT_NORMAL, true, 0, PANGO_ALIGN_LEFT};
    case TextRole::Status:
      return {14, PANGO_WEIGHT_NORMAL, true, 2, PANGO_ALIGN_LEFT};
    case TextRole::Percent:
      return {14, PANGO_WEIGHT_NORMAL, false, 1, PANGO_ALIGN_RIGHT};
    case TextRole::Button:
      return {15, PANGO_WEIGHT_SEMIBOLD, false, 1, PANGO_ALIGN_CENTER};
    case TextRole::CloseGlyph:
      return {22, PANGO_WEIGHT_NORMAL, false, 1, PANGO_ALIGN_CENTER};
  }
  // Reached only for a value outside the listed roles; such a value gets the Body font.
  return {14, PANGO_WEIGHT_NORMAL, true, 0, PANGO_ALIGN_LEFT};
}

}  // namespace

TextContext new_text_context() {
  TextContext context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);
  pango_cairo_context_set_resolution(context.get(), 96);
  return context;
}

TextLayout new_text_layout(PangoContext* context, TextRole role, std::string_view text, int width) {
  const RoleFont font = role_font(role);
  TextLayout layout(pango_layout_new(context));
  PangoFontDescription* description = pango_font_description_from_string(kFontFamily);
  // An absolute size is in device units, so a Body text is 14 px tall whatever the context's
  // resolution.
  pango_font_description_set_absolute_size(description, font.px * PANGO_SCALE);
  pango_font_description_set_weight(description, font.weight);
  pango_layout_set_font_description(layout.get(), description);
  pango_font_description_free(description);
  pango_layout_set_text(layout.get(), std::string(text).c_str(), -1);
  // The width is needed by one-line roles too: without it neither centring nor right alignment nor
  // "…" would have a width to work against.
  pango_layout_set_width(layout.get(), width * PANGO_SCALE);
  pango_layout_set_alignment(layout.get(), font.align);
  if (font.wraps) {
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    // A digest or a path broken inside a "word" must not gain a hyphen at the break: a reader
    // copying it by hand would copy the hyphen too.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout.get(), attributes);
    pango_attr_list_unref(attributes);
  }
  // For example, with Status's two lines, a third wrapped line is dropped and the second ends in
  // "…".
  if (font.max_lines != 0) {
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    // A negative height counts lines.
    pango_layout_set_height(layout.get(), -font.max_lines);
  }
  return layout;
}

TextSize measure_text(PangoContext* context, TextRole role, std::string_view text, int width) {
  TextLayout layout = new_text_layout(context, role, text, width);
  TextSize size;
  pango_layout_get_pixel_size(layout.get(), &size.width, &size.height);
  // The layout is freed when this returns; only its size and cut flag are kept.
  size.cut = pango_layout_is_ellipsized(layout.get());
  return size;
}

}  // namespace veldoran::updater
