#include "core/common/text_util.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace veldoran::core::mc {
namespace {

// Names as a file manager lists them, whatever order they come in.
TEST(ShownBefore, TheOrderAFileManagerShows) {
  const std::vector<std::vector<std::string>> orders = {
      {"album", "notes.txt", "Zeta.txt"},
      {"file1", "file9", "File10", "file010b"},
      {"report.pdf", "Ёлка", "ель", "Заметки", "яблоко"},
      {"zz", "#draft", ".hidden"},
      // Names that differ only in case come both, in byte order.
      {"Notes", "notes"},
  };
  for (const auto& want : orders) {
    std::vector<std::string> names(want.rbegin(), want.rend());
    std::sort(names.begin(), names.end(), shown_before);
    EXPECT_EQ(names, want);
  }
}

}  // namespace
}  // namespace veldoran::core::mc
