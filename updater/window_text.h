// How the updater's window sets its texts: the font of each kind of text and one Pango context
// whose measures do not depend on the screen's font settings, so that the layout worked out
// before the window exists (window_layout.h) is exactly the one drawn.
#pragma once

#include <glib-object.h>
#include <pango/pango.h>

#include <memory>
#include <string_view>

namespace veldoran::updater {

enum class TextRole {
  // The product name: 28 px bold, one line.
  Brand,
  // The heading: 17 px semibold, wrapped.
  Heading,
  // The card's text and its last line: 14 px, wrapped.
  Body,
  // The progress status: 14 px, wrapped, cut with "…" after two lines.
  Status,
  // The progress figure: 14 px, one line, right-aligned.
  Percent,
  // A button's text: 15 px semibold, one line, centred.
  Button,
  // The close glyph: 22 px, one line, centred.
  CloseGlyph,
};

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using TextContext = std::unique_ptr<PangoContext, GObjectUnref>;
using TextLayout = std::unique_ptr<PangoLayout, GObjectUnref>;

// A context of the Cairo font map with fixed font options (grey antialiasing, unhinted
// metrics) and 96 dpi.
TextContext new_text_context();

// `text` set in the role's font and wrapping, `width` pixels wide. One-line roles end with "…"
// when the text is wider; wrapped roles break at words, and inside a word too long for a line
// without adding a hyphen there: the lines together show the text's own characters only.
TextLayout new_text_layout(PangoContext* context, TextRole role, std::string_view text, int width);

struct TextSize {
  int width = 0;
  int height = 0;
  // Part of the text was left out for "…".
  bool cut = false;
};

// The pixel size `new_text_layout` gives the text.
TextSize measure_text(PangoContext* context, TextRole role, std::string_view text, int width);

}  // namespace veldoran::updater
