/*
 * Checks the install record, the JSON file named kInstallRecordName inside an install root that
 * lists the root's entries an install of ours owns. Reading is strict: any file at that name that
 * is not exactly a valid record reads as Foreign, and adding refuses to write over it. add_entries
 * takes only names that are free or already recorded, calls the adoption once for a root without a
 * record, and makes a missing root; remove_entries drops names and deletes the record once it is
 * empty. Concurrent adders and a held folder lock check that adding waits for the root's folder
 * lock and loses no name.
 */
#include "core/update/install_record.h"

#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Unknown keys are tolerated, but duplicate keys, duplicate names, trailing text, non-string
// names, non-UTF-8 bytes and names that could leave the root or name the record itself each fail
// the whole record rather than skipping one entry.
TEST(InstallRecord, StrictReading) {
  struct Case {
    std::string text;
    std::optional<EntryNames> names;
  } cases[] = {
      {R"({"entries": []})", EntryNames{}},
      {R"({"entries": ["updates", "app-1.2.0", "Update"]})",
       EntryNames{"Update", "app-1.2.0", "updates"}},
      {R"({"entries": ["Загрузки-старые"], "future": {"x": 1}})", EntryNames{"Загрузки-старые"}},
      // Not a record.
      {"", std::nullopt},
      {"[]", std::nullopt},
      {R"(["updates"])", std::nullopt},
      {"{}", std::nullopt},
      {R"({"entries": "updates"})", std::nullopt},
      {R"({"entries": {"updates": true}})", std::nullopt},
      {R"({"entries": null})", std::nullopt},
      {R"({"entries": ["updates", 5]})", std::nullopt},
      {R"({"entries": [["updates"]]})", std::nullopt},
      {R"({"entries": ["updates"]} trailing)", std::nullopt},
      {R"({"entries": ["updates"], "entries": ["app-2"]})", std::nullopt},
      {R"({"entries": ["updates", "updates"]})", std::nullopt},
      // Names that are no single entry of the root, or the record itself.
      {R"({"entries": [""]})", std::nullopt},
      {R"({"entries": ["."]})", std::nullopt},
      {R"({"entries": [".."]})", std::nullopt},
      {R"({"entries": ["../Documents"]})", std::nullopt},
      {R"({"entries": ["app/x"]})", std::nullopt},
      {R"({"entries": ["/home"]})", std::nullopt},
      {R"({"entries": ["a\u0000b"]})", std::nullopt},
      {R"({"entries": [".veldoran-install.json"]})", std::nullopt},
      {R"({"entries": [")" + std::string(256, 'a') + R"("]})", std::nullopt},
      {std::string(R"({"entries": [")") + "\xff\xfe" + R"("]})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_install_record(c.text), c.names) << c.text;
  }
  // Pairs with the 256-character case above: 255 is accepted, 256 is not.
  EXPECT_TRUE(is_recordable_name(std::string(255, 'a')));
}

TEST(InstallRecord, WrittenSortedAndReadBack) {
  const EntryNames names{"updates", "Update", "app-1.2.0", "current.json"};
  // Names come out one per line in byte order, so uppercase "Update" sorts before the lowercase
  // ones, and the text ends at the brace with no final newline.
  const std::string text = install_record_text(names);
  EXPECT_EQ(text,
            "{\n  \"entries\": [\n    \"Update\",\n    \"app-1.2.0\",\n    \"current.json\",\n"
            "    \"updates\"\n  ]\n}");
  // Reading the written text gives back an equal set, whatever order the names were given in.
  EXPECT_EQ(parse_install_record(text), names);
  EXPECT_EQ(install_record_text({}), "{\n  \"entries\": []\n}");
}

TEST(InstallRecord, OnlyARegularFileHoldingARecordCounts) {
  using State = RecordFile::State;
  testing::TempDir tmp;
  const fs::path record = tmp.path() / std::string(kInstallRecordName);
  // Neither an absent record nor an absent root is an error: both read as Missing.
  EXPECT_EQ(read_install_record(tmp.path()).state, State::Missing);
  EXPECT_EQ(read_install_record(tmp.path() / "no-root").state, State::Missing);

  spit(record, R"({"entries": ["updates"]})");
  const auto valid = read_install_record(tmp.path());
  EXPECT_EQ(valid.state, State::Valid);
  EXPECT_EQ(valid.names, EntryNames{"updates"});

  // Well-formed JSON that breaks the strict rules is Foreign, not Missing, so it is kept rather
  // than treated as free to write.
  spit(record, R"({"entries": ["updates", "updates"]})");
  EXPECT_EQ(read_install_record(tmp.path()).state, State::Foreign);

  // A link to a good record elsewhere is no record of this root.
  fs::remove(record);
  spit(tmp.path() / "elsewhere.json", R"({"entries": ["updates"]})");
  // The record is judged by its own entry, not by what a link there points to.
  fs::create_symlink(tmp.path() / "elsewhere.json", record);
  EXPECT_EQ(read_install_record(tmp.path()).state, State::Foreign);

  fs::remove(record);
  fs::create_directories(record);
  EXPECT_EQ(read_install_record(tmp.path()).state, State::Foreign);

  fs::remove(record);
  // Opening a FIFO for reading blocks until a writer appears, so the read runs through
  // finishes_despite_fifo and must still come back Foreign.
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  const auto fifo =
      testing::finishes_despite_fifo(record, [&] { return read_install_record(tmp.path()); });
  EXPECT_EQ(fifo.state, State::Foreign);
}

// Fixture: a root holding the player's things under names an install of ours would use.
struct Root {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "Veldoran";
  // Three entries the player owns: a file, a folder, and a dangling directory link at the name the
  // app-current link would take.
  Root() {
    spit(root / "current.json", "player's");
    spit(root / "updates" / "router-firmware.bin", "FW");
    // The link points nowhere, so only a check that does not follow links sees that this name is
    // taken.
    fs::create_directory_symlink(tmp.path() / "missing", root / "app-current");
  }
  std::string record_text() const { return slurp(root / std::string(kInstallRecordName)); }
};

TEST(InstallRecord, AddsOnlyNamesThatAreFreeOrRecorded) {
  Root r;
  // The first add creates the record; the call returns the record's full name set.
  auto added = add_entries(r.root, {"app-1.2.0", "app.next"});
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_EQ(*added, (EntryNames{"app-1.2.0", "app.next"}));
  EXPECT_EQ(read_install_record(r.root).names, *added);

  // Each name the player already uses (a dangling link too) is refused, and nothing written.
  for (const char* name : {"current.json", "updates", "app-current"}) {
    const std::string before = r.record_text();
    // "Update" is free, yet the whole call fails: one taken name refuses every name in it and
    // leaves the record byte for byte as it was.
    auto refused = add_entries(r.root, {"Update", name});
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().display(), "в папке установки уже есть чужой «" + std::string(name) +
                                             "»: " + (r.root / name).string());
    EXPECT_EQ(r.record_text(), before);
  }
  EXPECT_EQ(slurp(r.root / "current.json"), "player's");

  // A recorded name may exist; adding it again changes nothing.
  fs::create_directories(r.root / "app-1.2.0");
  ASSERT_TRUE(add_entries(r.root, {"app-1.2.0", "Update"}));
  EXPECT_EQ(read_install_record(r.root).names, (EntryNames{"Update", "app-1.2.0", "app.next"}));

  auto bad = add_entries(r.root, {"../Documents"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "недопустимое имя в папке установки: ../Documents");
}

TEST(InstallRecord, ARootWithoutRecordStartsFromWhatIsAdopted) {
  Root r;
  int adoptions = 0;
  // Counts calls so the test can see the adoption runs once, for the root's first record only.
  const Adoption adopt = [&] {
    ++adoptions;
    return EntryNames{"updates"};
  };
  // Nothing added: the root is taken, its record written with what was adopted.
  ASSERT_TRUE(add_entries(r.root, {}, adopt));
  EXPECT_EQ(read_install_record(r.root).names, EntryNames{"updates"});
  ASSERT_TRUE(add_entries(r.root, {"Update"}, adopt));
  EXPECT_EQ(adoptions, 1) << "a root with a record adopts nothing more";
  EXPECT_EQ(read_install_record(r.root).names, (EntryNames{"Update", "updates"}));

  // A missing root is made, and gets an empty record.
  const fs::path fresh = r.tmp.path() / "new" / "Veldoran";
  // Both the root and its missing parent are made.
  ASSERT_TRUE(add_entries(fresh, {}));
  EXPECT_EQ(slurp(fresh / std::string(kInstallRecordName)), "{\n  \"entries\": []\n}");
}

TEST(InstallRecord, SomethingElseAtTheRecordsNameIsNeverWrittenOver) {
  Root r;
  const fs::path record = r.root / std::string(kInstallRecordName);
  // Anything at the record's name that is no valid record stays untouched by adding and by
  // removing; removing still reports success.
  spit(record, "my notes, not JSON");
  auto refused = add_entries(r.root, {"app-1.2.0"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "в папке установки уже есть чужой «" +
                                           std::string(kInstallRecordName) +
                                           "»: " + record.string());
  EXPECT_EQ(slurp(record), "my notes, not JSON");
  EXPECT_FALSE(fs::exists(r.root / "app-1.2.0"));
  EXPECT_TRUE(remove_entries(r.root, {"current.json"}));
  EXPECT_EQ(slurp(record), "my notes, not JSON");
}

TEST(InstallRecord, RemovingTheLastNameRemovesTheRecord) {
  Root r;
  ASSERT_TRUE(add_entries(r.root, {"app-1.2.0", "Update"}));
  // Names that were never recorded are ignored rather than failing the call.
  ASSERT_TRUE(remove_entries(r.root, {"app-1.2.0", "never-recorded"}));
  EXPECT_EQ(read_install_record(r.root).names, EntryNames{"Update"});
  ASSERT_TRUE(remove_entries(r.root, {"Update"}));
  // symlink_status, so even a dangling link left at the record's name would be seen.
  EXPECT_FALSE(fs::exists(fs::symlink_status(r.root / std::string(kInstallRecordName))));
  // Whole-file writes leave nothing beside the record.
  EXPECT_EQ(testing::entry_count(r.root), 3);
  // A root without a record: nothing to do.
  EXPECT_TRUE(remove_entries(r.root, {"Update"}));
}

// The launcher and `Update` change one record at once: no name is lost.
TEST(InstallRecord, ChangesAtOnceAreNeverLost) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  // The root and its empty record exist before the writers start, so they race only on changing
  // it.
  ASSERT_TRUE(add_entries(root, {}));
  std::vector<std::future<bool>> writers;
  // Eight writers each add ten distinct names, 80 in all; a read-modify-write that was not
  // serialized would drop some, and the final count would fall short.
  for (int i = 0; i < 8; ++i) {
    writers.push_back(std::async(std::launch::async, [&root, i] {
      for (int j = 0; j < 10; ++j) {
        const std::string name = "app-" + std::to_string(i) + "." + std::to_string(j);
        if (!add_entries(root, {name})) return false;
      }
      return true;
    }));
  }
  for (auto& w : writers) EXPECT_TRUE(w.get());
  EXPECT_EQ(read_install_record(root).names.size(), 80u);
}

TEST(InstallRecord, WaitsForTheFolderLock) {
  testing::TempDir tmp;
  // Holds the root's folder lock with no wait, as another holder would.
  auto held = platform::FileLock::acquire_folder(tmp.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  auto adding = std::async(std::launch::async, [&] { return add_entries(tmp.path(), {"Update"}); });
  // After 300 ms the add is still blocked on the lock rather than failing or writing.
  EXPECT_EQ(adding.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  { auto released = std::move(*held); }
  ASSERT_TRUE(adding.get());
  EXPECT_EQ(read_install_record(tmp.path()).names, EntryNames{"Update"});
}

}  // namespace
}  // namespace veldoran::core::update
