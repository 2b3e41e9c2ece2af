// The desktop clipboard. Only on the GUI main thread (the toolkit is not thread-safe): callers
// on other threads hand the work to the main loop first.
#pragma once

#include <expected>
#include <string>

#include "platform/image.h"

namespace veldoran::platform {

// Offers the image on the clipboard in every image format the toolkit knows (PNG among them).
std::expected<void, std::string> set_clipboard_image(const Image& image);

}  // namespace veldoran::platform
