#include "launcher/runtime_help.h"

#include "core/common/maker_site.h"

namespace veldoran::launcher {
namespace {

std::string project_page() {
  return std::string(core::kDefaultSiteUrl);
}

}  // namespace

std::string missing_runtime_text() {
  return std::string(
             "Не установлена библиотека WebKitGTK 4.1, в которой работает окно "
             "Veldoran.\n\nУстановите пакет ") +
         kWebKitPackage + ", например:\nsudo apt install " + kWebKitPackage +
         "\n\nПодробнее: " + project_page() + "\n\nЗатем снова откройте Veldoran.";
}

std::string build_failed_text(const std::string& error, const std::filesystem::path& log) {
  return error + "\n\nЕсли нет WebKitGTK: установите пакет " + kWebKitPackage +
         "\nПодробнее: " + project_page() + "\n\nЛог:\n" + log.string();
}

}  // namespace veldoran::launcher
