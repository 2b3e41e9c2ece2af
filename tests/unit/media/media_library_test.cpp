// The media library against a temporary game profile: kinds, listing, deletion, folder
// opening, screenshot checks and JPEG previews (sizes, byte limits, the on-disk cache).
#include "core/media/media_library.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/unit/pictures.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// A w × h picture; `noisy` fills it with pixels that do not compress, for the byte limits.
void write_picture(const fs::path& path, int width, int height, const char* type,
                   bool noisy = false) {
  // RGB without alpha, 8 bits per channel, so each pixel takes three bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  ASSERT_NE(pixbuf, nullptr);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows can be padded beyond width × 3, so each row is addressed by the rowstride.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // A fixed seed makes the noisy picture the same on every run, so the JPEG sizes compared in the
  // quality-ladder test repeat.
  unsigned state = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * 3; ++x) {
      // The generator advances for every byte even when noise is off. With noise on, the byte is
      // bits 16 to 23 of the state; without it, the byte is x + y truncated to 8 bits, a gradient
      // that compresses well.
      state = state * 1103515245u + 12345u;
      pixels[y * stride + x] =
          noisy ? static_cast<guchar>(state >> 16) : static_cast<guchar>(x + y);
    }
  // gdk_pixbuf_save does not make folders, so the parent is created first.
  fs::create_directories(path.parent_path());
  // type is a gdk-pixbuf saver name such as "png", "jpeg" or "bmp".
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr));
  g_object_unref(pixbuf);
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  testing::spit(path, std::string(bytes));
}

// Seconds since the epoch are converted through file_clock, which lets the listing's modifiedAt be
// checked exactly; negative values set a time before the epoch.
void set_time(const fs::path& path, std::int64_t seconds_since_epoch) {
  const auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds_since_epoch));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

std::string jpeg_of(const json& answer) {
  const std::string url = answer.at("dataUrl");
  const std::string prefix = "data:image/jpeg;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const std::string b64 = url.substr(prefix.size());
  // EVP_DecodeBlock writes three bytes per four characters and counts '=' padding as zero bytes.
  // The buffer is therefore sized at b64.size() / 4 × 3, and the padding is trimmed afterwards:
  // "QQ==" decodes to n = 3, and two '=' leave 1 byte.
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), b64.size());
  // EVP_DecodeBlock returns -1 for input it cannot decode.
  EXPECT_GE(n, 0);
  std::size_t padding = 0;
  while (padding < b64.size() && b64[b64.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// The bytes are written to a fixed file in the temporary folder and decoded by the platform
// decoder. {0, 0} on failure lets the caller's size comparison fail instead of dereferencing an
// empty result.
std::pair<int, int> jpeg_size(const TempDir& tmp, std::string_view jpeg) {
  const fs::path file = tmp.path() / "decoded.jpg";
  write_bytes(file, jpeg);
  // Every JPEG starts with the bytes FF D8 FF.
  EXPECT_TRUE(jpeg.starts_with("\xff\xd8\xff"));
  auto image = platform::decode_image_file(file);
  EXPECT_TRUE(image.has_value());
  return image ? std::pair{image->width(), image->height()} : std::pair{0, 0};
}

// The process's peak resident memory so far, in KiB.
long peak_memory_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is a high-water mark for the whole process, so a before/after difference shows only
  // growth past any earlier peak, and the bounds below are upper limits only.
  return usage.ru_maxrss;
}

// Each test gets a fresh temporary folder. The cache folder is only a path; the fixture does not
// create it, which the pixel-bound test relies on.
class MediaLibrary : public ::testing::Test {
 protected:
  TempDir tmp;
  // tmp is declared before these members, so its path exists when they are initialised.
  fs::path profile = tmp.path() / "profiles" / "p1";
  fs::path shots = profile / "screenshots";
  fs::path cache = tmp.path() / "data" / "media-thumbnails";
};

// Kinds are trimmed and matched regardless of case, singular or plural. "replay" gives
// replay_recordings when no replay folder exists, "replays" gives replays when that folder exists,
// and "Replay_Recordings" gives replay_recordings when both exist. Kinds other than screenshots
// and replays have no media folder.
TEST_F(MediaLibrary, KindsPickTheirFolderAndTheReplayFolderThatExists) {
  struct Case {
    std::vector<std::string> existing;
    std::string kind;
    std::optional<std::string> folder;
  } cases[] = {
      {{}, " Screenshot ", "screenshots"},
      {{}, "SCREENSHOTS", "screenshots"},
      {{}, "replay", "replay_recordings"},
      {{"replays"}, "replays", "replays"},
      {{"replays", "replay_recordings"}, "Replay_Recordings", "replay_recordings"},
      {{}, "recordings", std::nullopt},
      {{}, "logs", std::nullopt},
      {{}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The profile is removed before each case so that only that case's folders exist.
    fs::remove_all(profile);
    for (const auto& d : c.existing) fs::create_directories(profile / d);
    const auto kind = media_kind_folder(profile, c.kind);
    ASSERT_EQ(kind.has_value(), c.folder.has_value()) << c.kind;
    if (c.folder) {
      EXPECT_EQ(kind->folder, profile / *c.folder) << c.kind;
    }
  }
}

// Only regular files with picture extensions are listed: the text file, the folder named .png, the
// symlink and the name that is not valid UTF-8 are all left out. totalBytes is 7 + 5 + 1 = 13.
// modifiedAt is in milliseconds, so 1,700,000,100 s becomes 1,700,000,100,000, and the time before
// the epoch is clamped to 0.
TEST_F(MediaLibrary, ListingShowsOnlyThePicturesNewestFirst) {
  write_bytes(shots / "old.png", "12345");
  write_bytes(shots / "new.JPG", "1234567");
  write_bytes(shots / "ancient.webp", "1");
  write_bytes(shots / "notes.txt", "text");
  fs::create_directories(shots / "folder.png");
  fs::create_symlink(shots / "old.png", shots / "link.png");
  write_bytes(shots / std::string("bad\xff.png"), "x");
  set_time(shots / "old.png", 1'700'000'000);
  set_time(shots / "new.JPG", 1'700'000'100);
  set_time(shots / "ancient.webp", -5);

  // The kind is echoed back exactly as given, trailing space included, while the folder lookup
  // uses it trimmed.
  const json answer = list_media_files(profile, "Screenshots ");
  ASSERT_TRUE(answer.at("ok")) << answer.dump();
  EXPECT_EQ(answer.at("kind"), "Screenshots ");
  EXPECT_EQ(answer.at("path"), shots.string());
  EXPECT_EQ(answer.at("totalBytes"), 13);
  // Free space comes from the file system, so it is only checked to be positive.
  EXPECT_GT(answer.at("freeBytes").get<std::uint64_t>(), 0u);
  const json expected = json::array({
      {{"name", "new.JPG"}, {"size", 7}, {"modifiedAt", 1'700'000'100'000ull}},
      {{"name", "old.png"}, {"size", 5}, {"modifiedAt", 1'700'000'000'000ull}},
      {{"name", "ancient.webp"}, {"size", 1}, {"modifiedAt", 0}},
  });
  EXPECT_EQ(answer.at("files"), expected);
}

// With no replay folder present, listing replays creates replay_recordings and returns an empty
// list. recordings and logs can be opened as folders but neither listed nor deleted from.
TEST_F(MediaLibrary, ListingCreatesTheReplayFolderAndRefusesOtherKinds) {
  const json replays = list_media_files(profile, "replays");
  ASSERT_TRUE(replays.at("ok"));
  EXPECT_TRUE(fs::is_directory(profile / "replay_recordings"));
  EXPECT_EQ(replays.at("files"), json::array());
  for (auto kind : {"recordings", "logs", "videos"}) {
    EXPECT_EQ(list_media_files(profile, kind),
              (json{{"ok", false}, {"error", "Неизвестный тип медиафайлов"}}))
        << kind;
    EXPECT_EQ(delete_media_file(profile, kind, "a.png").at("error"), "Неизвестный тип медиафайлов");
  }
}

TEST_F(MediaLibrary, DeletionChecksTheNameTheTypeAndTheObject) {
  write_bytes(shots / "SHOT.PNG", "x");
  write_bytes(tmp.path() / "outside.png", "keep");
  fs::create_symlink(tmp.path() / "outside.png", shots / "link.png");
  fs::create_directories(shots / "dir.png");
  write_bytes(profile / "escape.png", "keep");
  // The name cases cover both kinds of separator, a name that is blank after trimming, "..", and a
  // 6-byte string with an embedded NUL. They are followed by an unsupported extension, a missing
  // file, a symlink and a folder, the last two refused even though their names end in .png.
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"../escape.png", "Некорректное имя файла"},
      {"a\\b.png", "Некорректное имя файла"},
      {"a/b.png", "Некорректное имя файла"},
      {"   ", "Некорректное имя файла"},
      {"..", "Некорректное имя файла"},
      {std::string("x\0.png", 6), "Некорректное имя файла"},
      {"anim.gif", "Неподдерживаемый тип файла"},
      {"missing.png", "Файл не найден"},
      {"link.png", "Удаление этого объекта запрещено"},
      {"dir.png", "Удаление этого объекта запрещено"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(delete_media_file(profile, "screenshots", c.name),
              (json{{"ok", false}, {"error", c.error}}))
        << c.name;
  // None of the refused names touched anything: the file outside, the one in the profile root and
  // the link itself all remain.
  EXPECT_TRUE(fs::exists(tmp.path() / "outside.png"));
  EXPECT_TRUE(fs::exists(profile / "escape.png"));
  EXPECT_TRUE(fs::is_symlink(shots / "link.png"));

  // The name is trimmed, the singular kind is accepted, and the upper-case .PNG passes; the answer
  // reports the trimmed name.
  EXPECT_EQ(delete_media_file(profile, "screenshot", "  SHOT.PNG "),
            (json{{"ok", true}, {"deleted", "SHOT.PNG"}}));
  EXPECT_FALSE(fs::exists(shots / "SHOT.PNG"));
}

// Each folder kind maps to a folder, with "profile" and "game" both meaning the profile itself.
// The folder is created before the injected opener receives it, and the opener is called exactly
// once.
TEST_F(MediaLibrary, OpeningCreatesTheKindsFolderAndHandsItToTheOpener) {
  fs::create_directories(profile / "replays");
  struct Case {
    std::string kind;
    fs::path folder;
  } cases[] = {
      {" Profile", profile},
      {"game", profile},
      {"screenshot", shots},
      {"replays", profile / "replays"},
      {"RECORDINGS", profile / "recordings"},
      {"logs", profile / "logs"},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> opened;
    const json answer = open_media_folder(profile, c.kind, [&](const fs::path& folder) {
      opened.push_back(folder);
      return std::expected<void, std::string>{};
    });
    EXPECT_EQ(answer, (json{{"ok", true}, {"path", c.folder.string()}})) << c.kind;
    EXPECT_EQ(opened, std::vector<fs::path>{c.folder}) << c.kind;
    EXPECT_TRUE(fs::is_directory(c.folder)) << c.kind;
  }
  // An unknown kind is reported trimmed and lower-cased, and the opener is never called.
  bool called = false;
  EXPECT_EQ(open_media_folder(profile, " Videos ",
                              [&](const fs::path&) {
                                called = true;
                                return std::expected<void, std::string>{};
                              }),
            (json{{"ok", false}, {"error", "Неизвестный тип папки: videos"}}));
  EXPECT_FALSE(called);
  // When the opener fails, its message is appended to the error and the path is still returned.
  EXPECT_EQ(open_media_folder(profile, "logs",
                              [](const fs::path&) -> std::expected<void, std::string> {
                                return std::unexpected(std::string("no opener"));
                              }),
            (json{{"ok", false},
                  {"error", "Не удалось открыть папку: no opener"},
                  {"path", (profile / "logs").string()}}));
}

TEST_F(MediaLibrary, ScreenshotChecks) {
  write_bytes(shots / "pic.webp", "x");
  write_bytes(tmp.path() / "outside.png", "x");
  fs::create_symlink(tmp.path() / "outside.png", shots / "link.png");
  fs::create_directories(shots / "dir.png");
  {
    // resize_file makes the two files exactly at the limit and one byte over without writing any
    // content.
    std::ofstream(shots / "limit.png").close();
    fs::resize_file(shots / "limit.png", kMaxMediaImageBytes);
    std::ofstream(shots / "over.png").close();
    fs::resize_file(shots / "over.png", kMaxMediaImageBytes + 1);
  }
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"../outside.png", "Некорректное имя файла"},
      {"", "Некорректное имя файла"},
      {"pic.webp", "Неподдерживаемый формат изображения"},
      {"missing.png", "Изображение не найдено"},
      {"link.png", "Изображение недоступно или слишком велико"},
      {"dir.png", "Изображение недоступно или слишком велико"},
      {"over.png", "Изображение недоступно или слишком велико"},
  };
  for (const auto& c : cases) {
    const auto image = resolve_media_image(profile, c.name);
    ASSERT_FALSE(image.has_value()) << c.name;
    EXPECT_EQ(image.error(), (json{{"ok", false}, {"error", c.error}})) << c.name;
  }
  // A file exactly at kMaxMediaImageBytes passes; the name is trimmed and the path is returned in
  // canonical form.
  const auto limit = resolve_media_image(profile, " limit.png ");
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(limit->path, fs::canonical(shots / "limit.png"));
  EXPECT_EQ(limit->size, kMaxMediaImageBytes);
  // Passing the checks is not being a picture.
  EXPECT_EQ(make_thumbnail(profile, cache, "limit.png", kThumbnailSize)
                .at("error")
                .get<std::string>()
                .rfind("Не удалось прочитать изображение: ", 0),
            0u);
}

TEST_F(MediaLibrary, PreviewsFitTheBoxWithinTheByteLimit) {
  write_picture(shots / "small.png", 100, 50, "png");
  write_picture(shots / "wide.jpeg", 800, 200, "jpeg");
  struct Case {
    std::string name;
    PreviewSize size;
    std::pair<int, int> expected;
  } cases[] = {
      {"small.png", kThumbnailSize, {384, 192}},
      {"small.png", kFullImageSize, {1920, 960}},
      {"wide.jpeg", kThumbnailSize, {384, 96}},
      {"WIDE.jpeg", kThumbnailSize, {0, 0}},
  };
  for (const auto& c : cases) {
    const json answer = make_thumbnail(profile, cache, c.name, c.size);
    if (c.expected.first == 0) {
      EXPECT_EQ(answer.at("error"), "Изображение не найдено") << c.name;
      continue;
    }
    ASSERT_TRUE(answer.at("ok")) << c.name << answer.dump();
    const std::string jpeg = jpeg_of(answer);
    // Every returned JPEG stays within the size class's byte limit.
    EXPECT_LE(jpeg.size(), c.size.max_bytes);
    EXPECT_EQ(jpeg_size(tmp, jpeg), c.expected) << c.name;
  }
  // A 1 × 10000 picture scales by 216/10000 to a height of 216; its width of 0.0216 is kept at 1
  // rather than 0.
  EXPECT_EQ(fit_preview(1, 10000, kThumbnailSize), (std::pair{1, 216}));
}

TEST_F(MediaLibrary, TheQualityLadderKeepsTheLimitOrGivesUp) {
  // The noisy picture fills the box exactly, so only the JPEG quality changes its size.
  write_picture(shots / "noise.png", 384, 216, "png", true);
  // With a 10,000,000-byte limit the first quality tried always fits, which gives the size to
  // undercut.
  const json q82 = make_thumbnail(profile, cache, "noise.png", {384, 216, 10'000'000});
  const std::size_t best = jpeg_of(q82).size();
  // A limit just under the quality-82 size takes a lower quality that fits.
  const PreviewSize tighter{384, 216, best - 1};
  const json lower = make_thumbnail(profile, cache, "noise.png", tighter);
  ASSERT_TRUE(lower.at("ok")) << lower.dump();
  EXPECT_LT(jpeg_of(lower).size(), best);
  // No quality brings this noise under 1000 bytes, so the ladder ends in an error rather than
  // exceeding the limit.
  EXPECT_EQ(make_thumbnail(profile, cache, "noise.png", {384, 216, 1000}),
            (json{{"ok", false}, {"error", "Превью превышает допустимый размер"}}));
  write_bytes(shots / "broken.png", "not a picture");
  EXPECT_TRUE(make_thumbnail(profile, cache, "broken.png", kThumbnailSize)
                  .at("error")
                  .get<std::string>()
                  .starts_with("Не удалось прочитать изображение: "));
}

TEST_F(MediaLibrary, PreviewsAreCachedPerFileVersionAndSizeClass) {
  write_picture(shots / "a.png", 100, 50, "png");
  set_time(shots / "a.png", 1'700'000'000);
  const auto image = resolve_media_image(profile, "a.png");
  ASSERT_TRUE(image.has_value());
  // The cache name depends on the resolved image and the size class, so the thumbnail and
  // full-size previews of one file never share an entry.
  const fs::path thumb_file = cache / preview_cache_name(*image, kThumbnailSize);
  EXPECT_NE(preview_cache_name(*image, kThumbnailSize), preview_cache_name(*image, kFullImageSize));
  // The file name is 64 characters followed by four more.
  EXPECT_EQ(thumb_file.filename().string().size(), 64u + 4u);

  const json first = make_thumbnail(profile, cache, "a.png", kThumbnailSize);
  ASSERT_TRUE(fs::exists(thumb_file));
  // The first preview is written to the cache as exactly the bytes it returned.
  EXPECT_EQ(testing::slurp(thumb_file), jpeg_of(first));
  // The cache answers without decoding again.
  testing::spit(thumb_file, std::string("cached bytes"));
  // The cached bytes are returned even though they are not a JPEG: only their size is checked.
  EXPECT_EQ(jpeg_of(make_thumbnail(profile, cache, "a.png", kThumbnailSize)), "cached bytes");
  // A cache file over the byte limit is not used.
  testing::spit(thumb_file, std::string(kThumbnailSize.max_bytes + 1, 'x'));
  // The regenerated preview equals the first one, so encoding the same file gives the same bytes.
  EXPECT_EQ(jpeg_of(make_thumbnail(profile, cache, "a.png", kThumbnailSize)), jpeg_of(first));

  // Touching the file makes another cache entry; deleting it leaves the cached previews.
  set_time(shots / "a.png", 1'700'000'500);
  (void)make_thumbnail(profile, cache, "a.png", kThumbnailSize);
  // The new modification time gives a new cache name, and the old entry stays beside it.
  EXPECT_EQ(testing::entry_count(cache), 2);
  ASSERT_TRUE(delete_media_file(profile, "screenshots", "a.png").at("ok"));
  EXPECT_TRUE(fs::exists(thumb_file));
}

// A few hundred kilobytes of PNG that decode to 432 MB: refused from the header for the
// previews and the clipboard alike, and nothing of it decoded.
TEST_F(MediaLibrary, APictureOverThePixelBoundIsRefusedFromItsHeader) {
  // 12000 × 12000 is 144,000,000 pixels, over the 100-megapixel bound.
  ASSERT_TRUE(testing::write_png_bomb(shots / "bomb.png", 12000, 12000));
  ASSERT_LT(fs::file_size(shots / "bomb.png"), 1024u * 1024u);
  const long before = peak_memory_kib();
  const json refused = {
      {"ok", false},
      {"error",
       "Не удалось прочитать изображение: 12000 × 12000 pixels is more than 100 megapixels"}};
  EXPECT_EQ(make_thumbnail(profile, cache, "bomb.png", kThumbnailSize), refused);
  EXPECT_EQ(make_thumbnail(profile, cache, "bomb.png", kFullImageSize), refused);
  const auto copied = decode_media_image(profile, "bomb.png");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error(), refused);
  // The growth bound is 64 × 1024 KiB, which is 64 MiB.
  EXPECT_LT(peak_memory_kib() - before, 64 * 1024);
  // A refused picture writes no preview, and the cache folder does not even get created.
  EXPECT_FALSE(fs::exists(cache));
}

// A large JPEG is decoded at an eighth of its size for the preview, not whole (144 MB).
TEST_F(MediaLibrary, ALargeJpegIsDecodedNearThePreviewsSize) {
  // For 8000 × 6000 the height limit governs: 8000 × 216 / 6000 = 288, giving 288 × 216.
  ASSERT_TRUE(testing::write_large_jpeg(shots / "large.jpg", 8000, 6000));
  const long before = peak_memory_kib();
  const json answer = make_thumbnail(profile, cache, "large.jpg", kThumbnailSize);
  ASSERT_TRUE(answer.at("ok")) << answer.dump();
  EXPECT_LT(peak_memory_kib() - before, 48 * 1024);
  EXPECT_EQ(jpeg_size(tmp, jpeg_of(answer)), (std::pair{288, 216}));
}

// The gallery asks for every thumbnail of a profile at once, on as many threads. Each of these
// pictures decodes whole to 162 MB (9000 × 6000 RGB); together they are decoded within the
// process's one budget of pixels, not all at the same time.
TEST_F(MediaLibrary, ThumbnailsAskedForTogetherDecodeWithinOneBudget) {
  // Each picture is 9000 × 6000 = 54 megapixels, under the 100-megapixel bound, so each is
  // decoded. Its thumbnail is 9000 × 216 / 6000 = 324 wide.
  constexpr int kPictures = 8;
  const auto name = [](int i) { return "big-" + std::to_string(i) + ".png"; };
  for (int i = 0; i < kPictures; ++i)
    ASSERT_TRUE(testing::write_png_bomb(shots / name(i), 9000, 6000));
  const long before = peak_memory_kib();
  std::vector<json> answers(kPictures);
  {
    // The jthreads join when this block ends, so every answer is written before it is read; each
    // thread writes only its own element.
    std::vector<std::jthread> askers;
    for (int i = 0; i < kPictures; ++i)
      askers.emplace_back(
          [&, i] { answers[i] = make_thumbnail(profile, cache, name(i), kThumbnailSize); });
  }
  for (const json& answer : answers) {
    ASSERT_TRUE(answer.at("ok")) << answer.dump();
    EXPECT_EQ(jpeg_size(tmp, jpeg_of(answer)), (std::pair{324, 216}));
  }
  // The budget's pixels at four bytes each, and room for the rest.
  const long budget_kib = static_cast<long>(platform::kDecodePixelBudget * 4 / 1024);
  // Eight whole decodes at once would need about 8 × 162 MB; the peak must stay under the budget
  // plus 64 MiB.
  EXPECT_LT(peak_memory_kib() - before, budget_kib + 64 * 1024);
}

// Previews read PNG and JPEG by their contents, whatever the name says.
TEST_F(MediaLibrary, PreviewsGoByTheContentNotTheName) {
  // JPEG content under a .png name decodes by its content: min(384/200, 216/100) = 1.92 gives 384
  // × 192.
  write_picture(shots / "jpeg-named.png", 200, 100, "jpeg");
  const json answer = make_thumbnail(profile, cache, "jpeg-named.png", kThumbnailSize);
  ASSERT_TRUE(answer.at("ok")) << answer.dump();
  EXPECT_EQ(jpeg_size(tmp, jpeg_of(answer)), (std::pair{384, 192}));
  // BMP content is refused despite the .png name, with the decoder's reason in the error.
  write_picture(shots / "bmp-named.png", 20, 10, "bmp");
  EXPECT_EQ(make_thumbnail(profile, cache, "bmp-named.png", kThumbnailSize),
            (json{{"ok", false},
                  {"error", "Не удалось прочитать изображение: not a PNG or JPEG image"}}));
}

}  // namespace
}  // namespace veldoran::core::media
