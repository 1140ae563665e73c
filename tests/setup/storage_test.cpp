/*
 * Checks how Save and SaveRaw write a Setup to a zip archive or a folder and how Load reads either
 * form back. Sample fills most record kinds, including a binary embedded file and a name with
 * characters that JSON escapes, and ExpectSameSetup compares a round trip both by EqualsFull and
 * through JSON. Further tests pin the archive's member order, compression and fixed times,
 * compatibility with Python's zipfile, and the refusals: names that leave the folder, documents
 * too deep or too large, a symlinked files folder, names the run keeps for itself and identifiers
 * that cannot be quoted.
 */
#include "setup/storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <functional>

#include "setup/document.hpp"
#include "setup/names.hpp"
#include "support/temp_dir.hpp"

namespace setup {
namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

::setup::Setup Sample() {
  ::setup::Setup s;
  // Angle brackets and an ampersand must survive the JSON round trip unchanged.
  s.Info.CompanyName = "Acme <&>";
  s.Info.CreationTime = 1715947380;
  s.Info.ICE = {"a", "b"};
  s.Locations = {{"src", "sftp", R"({"server":"h","username":"u","password":"secret"})"}};
  Input in;
  in.Source = "src";
  in.Path = "in/sales.csv";
  in.Table = "sales";
  in.Description.FieldSeparator = ";";
  in.Description.Columns = {{"item", "id", {}, ""}, {"qty", "decimal", {",", ".", ""}, "units"}};
  in.MonitorFile = true;
  s.Inputs = {in};
  Transformation t;
  t.File = "report";
  t.QueryFile = "report.sql";
  t.Description = in.Description;
  s.Transformations = {t};
  s.Schedules = {{{6, 0}, {8, 30}}};
  // The second embedded file holds a NUL and a 0xff byte, so file data has to be stored and read
  // as raw bytes rather than text.
  s.Files = {{"report.sql", "select item, qty from sales ", 42}, {"data.bin", std::string("\0\x01\xff", 3), 7}};
  s.InputGroups = {{"g1", "Group", {"sales"}}};
  return s;
}

// Lists member names in index order; an archive that cannot be opened yields an empty list, so the
// layout comparison fails instead of crashing.
std::vector<std::string> Members(const std::filesystem::path& archive) {
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  std::vector<std::string> names;
  if (!za) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    names.push_back(st.name);
  }
  zip_discard(za);
  return names;
}

// Besides EqualsFull, compares each of these lists through its JSON encoding.
void ExpectSameSetup(const ::setup::Setup& a, const ::setup::Setup& b) {
  EXPECT_TRUE(a.EqualsFull(b));
  EXPECT_TRUE(EqualsViaJSON(a.Inputs, b.Inputs));
  EXPECT_TRUE(EqualsViaJSON(a.Transformations, b.Transformations));
  EXPECT_TRUE(EqualsViaJSON(a.Schedules, b.Schedules));
  EXPECT_TRUE(EqualsViaJSON(a.Files, b.Files));
  EXPECT_TRUE(EqualsViaJSON(a.InputGroups, b.InputGroups));
}

// Save writes one JSON document per list in a fixed order, then a files/ folder entry and one
// member per embedded file; loading an archive leaves Path empty.
TEST(Storage, ArchiveRoundTripAndLayout) {
  TempDir dir;
  const ::setup::Setup s = Sample();
  const auto path = dir / "setup.zip";
  ASSERT_FALSE(Save(s, path));
  const std::vector<std::string> want = {"info.json",
                                         "locations.json",
                                         "bucketuploads.json",
                                         "inputs.json",
                                         "transformations.json",
                                         "aggregations.json",
                                         "downloads.json",
                                         "calculations.json",
                                         "executables.json",
                                         "uploads.json",
                                         "schedules.json",
                                         "files.json",
                                         "input_groups.json",
                                         "transformation_groups.json",
                                         "files/",
                                         "files/report.sql",
                                         "files/data.bin"};
  EXPECT_EQ(Members(path), want);
  auto back = Load(path);
  ASSERT_TRUE(back) << back.error().Message();
  ExpectSameSetup(s, *back);
  EXPECT_TRUE(back->Path.empty());

  // Saving again replaces the archive.
  ::setup::Setup other = s;
  other.Files.clear();
  ASSERT_FALSE(Save(other, path));
  EXPECT_EQ(Members(path).size(), 15u);
  auto again = Load(path);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Files.empty());
}

// An empty setup still writes every document, lists as [] plus a newline and info as tab-indented
// JSON with all five keys; every member has the same modification time and, apart from the folder
// entry, deflate compression.
TEST(Storage, ArchiveDocumentsAndTimes) {
  TempDir dir;
  const auto path = dir / "s.zip";
  ASSERT_FALSE(Save(::setup::Setup{}, path));
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  // Reads a whole member into a string sized from its stat entry.
  auto read = [&](const char* name) {
    zip_stat_t st;
    EXPECT_EQ(zip_stat(za, name, 0, &st), 0) << name;
    std::string out(st.size, '\0');
    zip_file_t* f = zip_fopen(za, name, 0);
    zip_fread(f, out.data(), out.size());
    zip_fclose(f);
    return out;
  };
  EXPECT_EQ(read("files.json"), "[]\n");
  EXPECT_EQ(read("locations.json"), "[]\n");
  EXPECT_EQ(read("info.json"),
            "{\n\t\"company_name\": \"\",\n\t\"creation_time\": 0,\n\t\"description\": \"\",\n\t\"ice\": [],\n"
            "\t\"latest_key\": \"\"\n}\n");
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // DOS date and time 0 read back as the earliest DOS moment, the same for every member.
    zip_stat_t first;
    zip_stat_index(za, 0, 0, &first);
    EXPECT_EQ(st.mtime, first.mtime) << st.name;
    if (std::string(st.name) != "files/") {
      EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    }
  }
  zip_discard(za);
}

// Runs python3's zipfile on the archive: testzip must find no bad member, the query must read back
// as text, and inputs.json must report the earliest DOS date, no extra field and compress type 8;
// python3 must be on the path and exit with status 0.
TEST(Storage, ReadableByPythonZipfile) {
  TempDir dir;
  const auto path = dir / "setup.zip";
  ASSERT_FALSE(Save(Sample(), path));
  const std::string cmd =
      "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
      "print(z.read('files/report.sql').decode()); i=z.getinfo('inputs.json'); print(i.date_time, i.extra, "
      "i.compress_type)\" " +
      path.string();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ASSERT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out, "select item, qty from sales \n(1980, 0, 0, 0, 0, 0) b'' 8\n");
}

// SaveRaw creates the missing parent folders, writes embedded files byte for byte under files/,
// writes documents without the archive's trailing newline, and can be repeated over the same
// folder.
TEST(Storage, FolderRoundTrip) {
  TempDir dir;
  const ::setup::Setup s = Sample();
  const auto folder = dir / "a" / "b";
  ASSERT_FALSE(SaveRaw(s, folder));
  EXPECT_EQ(ReadFile(folder / "files" / "data.bin"), std::string("\0\x01\xff", 3));
  EXPECT_EQ(ReadFile(folder / "uploads.json"), "[]");
  ASSERT_FALSE(SaveRaw(s, folder));  // overwrites
  auto back = Load(folder);
  ASSERT_TRUE(back) << back.error().Message();
  ExpectSameSetup(s, *back);
}

// A document holding null instead of a list loads as an empty list.
TEST(Storage, NullListsReadAsEmpty) {
  TempDir dir;
  ASSERT_FALSE(SaveRaw(Sample(), dir.path()));
  WriteFile(dir / "locations.json", "null");
  auto back = Load(dir.path());
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(back->Locations.empty());
}

// A file name containing .. makes both writers fail and leaves nothing at the target or outside
// it; Load also refuses a folder whose files.json names a path, and an archive with a member whose
// name climbs out of its folder.
TEST(Storage, HostileNamesRefused) {
  TempDir dir;
  ::setup::Setup s = Sample();
  s.Files.push_back({"../escape.sql", "x", 0});
  EXPECT_TRUE(Save(s, dir / "x.zip"));
  EXPECT_TRUE(SaveRaw(s, dir / "folder"));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir / "escape.sql"));

  // A folder whose file list names a file outside it.
  ASSERT_FALSE(SaveRaw(Sample(), dir / "f2"));
  WriteFile(dir / "f2" / "files.json", R"([{"name":"../../secret","last_modified":0}])");
  auto folder = Load(dir / "f2");
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().Message().find("not a plain file name"), std::string::npos);

  // An archive with a member that would land outside its folder.
  const auto evil = dir / "evil.zip";
  ASSERT_FALSE(Save(Sample(), evil));
  int err = 0;
  zip_t* za = zip_open(evil.c_str(), 0, &err);
  ASSERT_NE(za, nullptr);
  // Adds a one-byte member named ../evil.txt directly through libzip, bypassing Save's own name
  // checks.
  zip_source_t* src = zip_source_buffer(za, "x", 1, 0);
  ASSERT_GE(zip_file_add(za, "../evil.txt", src, 0), 0);
  ASSERT_EQ(zip_close(za), 0);
  auto archive = Load(evil);
  ASSERT_FALSE(archive);
  EXPECT_NE(archive.error().Message().find("outside its folder"), std::string::npos);
}

// Replaces (or adds) one member of an archive.
void PutMember(const std::filesystem::path& archive, const std::string& name, const std::string& bytes) {
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), 0, &err);
  ASSERT_NE(za, nullptr);
  // zip_source_buffer does not copy the bytes, so they must stay alive until zip_close writes the
  // archive; ZIP_FL_OVERWRITE replaces a member of the same name.
  zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(za), 0);
}

// Load checks each document's size and JSON nesting before decoding it and checks query files
// against the same byte cap, naming the member in the error; the folder form gives identical
// messages.
TEST(Storage, DeepOrOversizedDocumentsRefusedUnread) {
  TempDir dir;
  // 50,002 bracket levels, far past the 64-level limit.
  const std::string deep = "[" + std::string(50000, '[') + std::string(50000, ']') + "]";
  const std::string big(kMaxDocumentBytes + 1, ' ');
  struct Case {
    std::string what, member, bytes, error;
  };
  const std::vector<Case> cases = {
      {"location source nested 50,000 deep", "locations.json",
       R"([{"name":"src","type":"ftp","source":)" + deep + "}]",
       "error decoding locations.json :: JSON nested deeper than 64 levels"},
      {"info of spaces above the cap", "info.json", big,
       "error reading setup document (info.json) :: info.json is larger than 16777216 bytes"},
      {"query above the cap", "files/report.sql", "select 1" + big,
       "error reading embedded file (report.sql) :: files/report.sql is larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    const auto archive = dir / "s.zip";
    ASSERT_FALSE(Save(Sample(), archive));
    PutMember(archive, c.member, c.bytes);
    auto back = Load(archive);
    ASSERT_FALSE(back) << c.what;
    EXPECT_EQ(back.error().Message(), c.error) << c.what;

    // The folder form reads with the same limits.
    const auto folder = dir / "folder";
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(SaveRaw(Sample(), folder));
    WriteFile(folder / c.member, c.bytes);
    auto raw = Load(folder);
    ASSERT_FALSE(raw) << c.what;
    EXPECT_EQ(raw.error().Message(), c.error) << c.what;
  }

  // Nesting within the limit, brackets inside texts, and embedded files that are not
  // queries (a project, a data file) above the document cap are read.
  ::setup::Setup s = Sample();
  s.Locations[0].Source = R"({"server":"h[[[{{\"]]","x":[[[[1]]]]})";
  // data.bin is not a query, so it may exceed the document cap.
  s.Files[1].Data = std::string(kMaxDocumentBytes + 10, 'd');
  ASSERT_FALSE(Save(s, dir / "ok.zip"));
  auto ok = Load(dir / "ok.zip");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Files[1].Data.size(), kMaxDocumentBytes + 10);
  // JsonNestingDepth ignores brackets inside strings and stops at the limit plus one: the object
  // and the two arrays under b give 3, and the deep array reports 65.
  EXPECT_EQ(JsonNestingDepth(R"({"a":"[[[\"{{","b":[[]]})", 64), 3);
  EXPECT_EQ(JsonNestingDepth(deep, 64), 65);
}

// Load refuses a files folder that is a symbolic link, even one pointing at another valid setup's
// files, and reports it as not a folder.
TEST(Storage, SymlinkedFilesFolderRefused) {
  TempDir dir;
  ASSERT_FALSE(SaveRaw(Sample(), dir / "setup"));
  ASSERT_FALSE(SaveRaw(Sample(), dir / "elsewhere"));
  WriteFile(dir / "elsewhere" / "files" / "report.sql", "select secret from elsewhere ");
  std::filesystem::remove_all(dir / "setup" / "files");
  std::filesystem::create_directory_symlink(dir / "elsewhere" / "files", dir / "setup" / "files");
  auto back = Load(dir / "setup");
  ASSERT_FALSE(back);
  EXPECT_NE(back.error().Message().find("not a folder: "), std::string::npos) << back.error().Message();
}

// A Save into a folder that does not exist fails with the write error naming the path and does not
// create the folder.
TEST(Storage, SaveIntoMissingFolderLeavesNothing) {
  TempDir dir;
  const auto path = dir / "missing" / "s.zip";
  util::Error e = Save(Sample(), path);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("error writing zip data to file (" + path.string() + ")", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// CheckPathComponent returns an error for an empty name, a dot, two dots or anything with a slash,
// yet allows spaces and names that only start with dots; QuoteIdentifier wraps a name in back
// quotes and refuses one that holds a back quote or a NUL.
TEST(Names, PathComponentsAndIdentifiers) {
  for (const char* bad : {"", ".", "..", "a/b", "/abs"}) EXPECT_TRUE(CheckPathComponent("name", bad)) << bad;
  for (const char* good : {"sales", "a.csv", "a b", "..x"}) EXPECT_FALSE(CheckPathComponent("name", good)) << good;
  EXPECT_EQ(QuoteIdentifier("sales 2024").value(), "`sales 2024`");
  EXPECT_FALSE(QuoteIdentifier("a`b"));
  EXPECT_FALSE(QuoteIdentifier(std::string("a\0b", 3)));
}

// CheckSetupNames passes the sample and reports the offending name with its role: names the run
// keeps for its database, journal, script outputs and payloads, a table that cannot be quoted, a
// NUL shown escaped as \x00, and a bad column name inside a transformation.
TEST(Names, ReservedRunFilesAndSqlNamesRefused) {
  struct Case {
    std::string what;
    std::function<void(::setup::Setup&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"transformation over the database", [](::setup::Setup& s) { s.Transformations[0].File = "input.db"; },
       "transformation file uses a name the run keeps for itself: \"input.db\""},
      {"input table over the journal", [](::setup::Setup& s) { s.Inputs[0].Table = "input.db-journal"; },
       "input table uses a name the run keeps for itself: \"input.db-journal\""},
      {"a script's output file", [](::setup::Setup& s) { s.Transformations[0].File = "enrich.output"; },
       "transformation file uses a name the run keeps for itself: \"enrich.output\""},
      {"a pipeline script's payload", [](::setup::Setup& s) { s.Inputs[0].Table = "x_payload.json"; },
       "input table uses a name the run keeps for itself: \"x_payload.json\""},
      {"back-quote in a table", [](::setup::Setup& s) { s.Inputs[0].Table = "a`b"; },
       "input table is not allowed as a table name: \"a`b\""},
      {"NUL in a table", [](::setup::Setup& s) { s.Inputs[0].Table = std::string("a\0b", 3); },
       "input table is not a plain file name: \"a\\x00b\""},
      {"back-quote in a column", [](::setup::Setup& s) { s.Transformations[0].Description.Columns[0].Name = "it`em"; },
       "transformation report :: column name not allowed: \"it`em\""},
  };
  EXPECT_FALSE(CheckSetupNames(Sample()));
  for (const Case& c : cases) {
    ::setup::Setup s = Sample();
    c.change(s);
    util::Error e = CheckSetupNames(s);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e.Message(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace setup
