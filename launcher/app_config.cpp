#include "launcher/app_config.h"

#include "core/common/maker_site.h"
#include "launcher/embedded_assets.h"

namespace veldoran::launcher {

std::string content_security_policy() {
  const std::string domain(core::kMakerDomain);
  const std::string site = "https://" + domain + " https://www." + domain + " https://*." + domain;
  return "default-src 'self'; "
         "script-src 'self' 'unsafe-inline' 'unsafe-eval' 'wasm-unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: asset: " +
         std::string(kSkinHeadOrigin) + " " + site +
         "; "
         "media-src 'self'; "
         "font-src 'self'; "
         "connect-src 'self' ipc: http://ipc.localhost " +
         site +
         "; "
         "object-src 'none'; "
         "base-uri 'self'";
}

platform::ShellConfig build_app_context() {
  platform::ShellConfig config;
  config.app_id = std::string(kAppId);
  config.title = std::string(kProductName);
  config.width = 1024;
  config.height = 680;
  config.background = "#0a0809";
  config.content_security_policy = content_security_policy();
  config.start_path = "/index.html";
  if (auto icon = load_embedded_asset(kWindowIconPath)) config.icon_png = std::move(icon->bytes);
  config.files = [](std::string_view path) -> std::optional<platform::ServedFile> {
    auto asset = load_embedded_asset(path);
    if (!asset) return std::nullopt;
    return platform::ServedFile{std::move(asset->bytes), std::move(asset->mime)};
  };
  return config;
}

}  // namespace veldoran::launcher
