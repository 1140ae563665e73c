/*
 * Saves a setup either as one zip archive or as a folder of JSON documents with a files subfolder,
 * and loads it back from either form. A fixed table of documents drives both directions: each
 * entry names its member and pairs an encoder with a decoder over the Setup. Saving builds the
 * archive in memory, clears every member's timestamps so equal setups give equal bytes, then
 * replaces the target file. Loading checks the archive's entries first, then reads each document
 * and afterwards the embedded file bytes through a size-capped Reader.
 */
#include "setup/storage.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "setup/document.hpp"
#include "setup/names.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/json_file.hpp"
#include "util/json_write.hpp"
#include "util/replace_file.hpp"

namespace setup {

namespace {

// One document of the setup: its member name, the error prefix used when writing it into a folder,
// and how to encode it from and decode it into a Setup.
struct Document {
  const char* name;
  const char* folder_error;
  std::function<Json(const Setup&)> encode;
  std::function<util::Error(const Json&, Setup&)> decode;
};

// Builds the entry for a document that is a plain JSON array of one Setup list member; decoding
// replaces that list, and null gives an empty one.
template <typename T>
Document ListDoc(const char* name, const char* err, std::vector<T> Setup::*member) {
  return {name, err, [member](const Setup& s) { return Json(s.*member); },
          [member](const Json& j, Setup& s) { return FromJsonList(j, s.*member); }};
}

// Built once on first call; this order is the order of members in the archive and of decoding, and
// every document here must exist when loading.
const std::vector<Document>& Documents() {
  static const std::vector<Document> docs = {
      {"info.json", "error saving info file", [](const Setup& s) { return Json(s.Info); },
       [](const Json& j, Setup& s) { return j.is_null() ? util::Error() : FromJson(j, s.Info); }},
      ListDoc("locations.json", "error saving locations file", &Setup::Locations),
      ListDoc("bucketuploads.json", "error saving bucket uploads file", &Setup::BucketUploads),
      ListDoc("inputs.json", "error saving inputs file", &Setup::Inputs),
      ListDoc("transformations.json", "error saving transformations file", &Setup::Transformations),
      ListDoc("aggregations.json", "error saving aggregations file", &Setup::Aggregations),
      ListDoc("downloads.json", "error saving downloads file", &Setup::Downloads),
      ListDoc("calculations.json", "error saving calculations file", &Setup::Calculations),
      ListDoc("executables.json", "error saving executables file", &Setup::Executables),
      ListDoc("uploads.json", "error saving uploads file", &Setup::Uploads),
      ListDoc("schedules.json", "error saving schedules files", &Setup::Schedules),
      {"files.json", "error saving files file",
       [](const Setup& s) {
         // files.json holds only names and modification times; the bytes go into separate members
         // under files/.
         Json arr = Json::array();
         for (const File& f : s.Files) arr.push_back(FileInfo{f.Name, f.LastModified});
         return arr;
       },
       [](const Json& j, Setup& s) {
         // Decoded files carry empty data; ReadAll fills each one from files/<name> after all
         // documents are read.
         std::vector<FileInfo> infos;
         if (util::Error e = FromJsonList(j, infos)) return e;
         s.Files.clear();
         for (const FileInfo& i : infos) s.Files.push_back(File{i.Name, {}, i.LastModified});
         return util::Error();
       }},
      ListDoc("input_groups.json", "error saving input_groups file", &Setup::InputGroups),
      ListDoc("transformation_groups.json", "error saving transformation_groups file", &Setup::TransformationGroups),
  };
  return docs;
}

// Tab-indented JSON; exceptions from encoding become errors.
util::Result<std::string> EncodeDocument(const Document& d, const Setup& s) {
  try {
    return util::MarshalJsonIndent(d.encode(s), "\t");
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

util::Error ZipError(zip_t* za) { return util::Error(zip_strerror(za)); }

// Adds a member holding a copy of bytes; the index or -1.
zip_int64_t AddMember(zip_t* za, const std::string& name, const std::string& bytes) {
  // An empty buffer source serves empty members; for non-empty data it is replaced by one over a
  // malloc'd copy, which libzip frees itself because the last argument is 1.
  zip_source_t* src = zip_source_buffer(za, nullptr, 0, 0);
  if (!bytes.empty()) {
    // libzip reads the data when the archive is closed: give it its own copy.
    void* copy = std::malloc(bytes.size());
    if (!copy) return -1;
    std::memcpy(copy, bytes.data(), bytes.size());
    zip_source_free(src);
    src = zip_source_buffer(za, copy, bytes.size(), 1);
  }
  if (!src) return -1;
  // ZIP_FL_OVERWRITE replaces a member of the same name instead of failing.
  const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (idx < 0) {
    // A source that was not added is still ours to free; once added, the archive owns it.
    zip_source_free(src);
    return -1;
  }
  zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
  // libzip converts this time through the local time zone, so ZeroTimes clears the stored fields
  // afterwards.
  zip_file_set_dostime(za, static_cast<zip_uint64_t>(idx), 0, 0, 0);
  return idx;
}

util::Error ZeroTimes(std::string& b);

// Builds the whole archive in memory: one member per document, then a files/ directory entry and
// one member per embedded file.
util::Result<std::string> ArchiveBytes(const Setup& s) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &zerr);
  if (!buf) return util::Fail(util::Error(zip_error_strerror(&zerr)));
  zip_t* za = zip_open_from_source(buf, ZIP_TRUNCATE, &zerr);
  if (!za) {
    zip_source_free(buf);
    return util::Fail(util::Error(zip_error_strerror(&zerr)));
  }
  // The extra reference keeps buf alive after zip_close, so the finished bytes can be read back
  // from it; every exit path then frees buf itself.
  zip_source_keep(buf);
  // Discards the unfinished archive and drops the extra reference to buf.
  auto fail = [&](util::Error e) -> util::Result<std::string> {
    zip_discard(za);
    zip_source_free(buf);
    return util::Fail(e);
  };
  for (const Document& d : Documents()) {
    auto text = EncodeDocument(d, s);
    if (!text) return fail(util::WrapErr(text.error(), "error writing data (%s) to zip", d.name));
    // Each document member is its JSON text followed by a newline.
    if (AddMember(za, d.name, *text + "\n") < 0) {
      return fail(util::WrapErr(ZipError(za), "error creating file (%s) in zip", d.name));
    }
  }
  const zip_int64_t dir = zip_dir_add(za, "files", ZIP_FL_ENC_UTF_8);
  if (dir < 0) return fail(util::WrapErr(ZipError(za), "error creating files folder in zip"));
  zip_file_set_dostime(za, static_cast<zip_uint64_t>(dir), 0, 0, 0);
  for (const File& f : s.Files) {
    const std::string member = "files/" + f.Name;
    if (AddMember(za, member, f.Data) < 0) {
      return fail(util::WrapErr(ZipError(za), "error creating file (%s) in zip", member));
    }
  }
  // Member sources are read and compressed only at close; when closing fails the archive is still
  // open and must be discarded.
  if (zip_close(za) != 0) {
    util::Error e = util::WrapErr(ZipError(za), "error closing zip");
    zip_discard(za);
    zip_source_free(buf);
    return util::Fail(e);
  }
  std::string out;
  zip_stat_t st;
  // Reopening the buffer reads back what zip_close wrote; st.size is the full archive length, and
  // a short read counts as failure.
  if (zip_source_stat(buf, &st) != 0 || zip_source_open(buf) != 0) {
    zip_source_free(buf);
    return util::Fail(util::Error("error closing zip"));
  }
  out.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t n = zip_source_read(buf, out.data(), out.size());
  zip_source_close(buf);
  zip_source_free(buf);
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) return util::Fail(util::Error("error closing zip"));
  // Timestamps are cleared last, on the finished bytes.
  if (util::Error e = ZeroTimes(out)) return util::Fail(e);
  return out;
}

// Little-endian reads as used in ZIP headers; callers keep at + 4 (or at + 2) within b.
std::uint32_t Le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t Le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Sets the DOS time and date of every member to 0, in the central directory and in the
// local headers (libzip writes the time it is given through the local time zone).
util::Error ZeroTimes(std::string& b) {
  // 22 bytes is the smallest end-of-central-directory record.
  if (b.size() < 22) return util::Error("error closing zip");
  // The end record is searched backwards from the last place it could start, since an archive
  // comment may follow it; reaching 0 without a match fails.
  std::size_t eocd = b.size() - 22;
  while (eocd > 0 && Le32(b, eocd) != 0x06054b50) --eocd;
  if (Le32(b, eocd) != 0x06054b50) return util::Error("error closing zip");
  // Offset 10 of the end record holds the total entry count, offset 16 the start of the central
  // directory.
  const std::size_t count = Le16(b, eocd + 10);
  std::size_t at = Le32(b, eocd + 16);
  for (std::size_t i = 0; i < count; ++i) {
    if (at + 46 > b.size() || Le32(b, at) != 0x02014b50) return util::Error("error closing zip");
    // Bytes 12 to 15 of a central directory header are the DOS time and date.
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(at + 12), b.begin() + static_cast<std::ptrdiff_t>(at + 16), '\0');
    // Offset 42 gives the local header's position; its time and date sit at offsets 10 to 13.
    const std::size_t local = Le32(b, at + 42);
    if (local + 30 > b.size() || Le32(b, local) != 0x04034b50) return util::Error("error closing zip");
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(local + 10), b.begin() + static_cast<std::ptrdiff_t>(local + 14),
              '\0');
    // A central header is 46 fixed bytes followed by the name, extra field and comment, whose
    // lengths sit at offsets 28, 30 and 32.
    at += 46 + Le16(b, at + 28) + Le16(b, at + 30) + Le16(b, at + 32);
  }
  return {};
}

// ---- reading ----

bool HostileMember(std::string_view name) {
  // Empty names, names starting with '/', and any backslash are refused outright.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return true;
  std::size_t start = 0;
  // Each '/'-separated part is compared whole, so 'files/../x' and '..' are refused while 'a..b'
  // passes; start may equal name.size() so an empty last part is visited too.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

util::Error TooLarge(const std::string& name, std::uint64_t limit) {
  return util::Errorf("%s is larger than %d bytes", name, static_cast<std::int64_t>(limit));
}

// Source of setup members by archive-style name such as 'files/q.sql', letting ReadAll serve
// archives and folders alike.
class Reader {
 public:
  virtual ~Reader() = default;
  // The bytes of a member; refused unread when it is larger than limit.
  virtual util::Result<std::string> Read(const std::string& name, std::uint64_t limit) = 0;
};

// Owns the archive handle and discards it on destruction, so nothing is written back; read_ sums
// bytes across all members against kMaxArchiveBytes.
class ArchiveReader final : public Reader {
 public:
  explicit ArchiveReader(zip_t* za) : za_(za) {}
  ~ArchiveReader() override { zip_discard(za_); }
  util::Result<std::string> Read(const std::string& name, std::uint64_t limit) override {
    zip_stat_t st;
    if (zip_stat(za_, name.c_str(), 0, &st) != 0) return util::Fail(util::Errorf("%s not in archive", name));
    // The header size is checked first, and only when libzip reports one.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) return util::Fail(TooLarge(name, limit));
    // Opening by st.index keeps the stat and the read on the same entry.
    zip_file_t* f = zip_fopen_index(za_, st.index, 0);
    if (!f) return util::Fail(util::Errorf("error opening %s in archive: %s", name, zip_strerror(za_)));
    std::string out;
    std::array<char, 65536> chunk;
    for (;;) {
      const zip_int64_t n = zip_fread(f, chunk.data(), chunk.size());
      if (n < 0) {
        zip_fclose(f);
        return util::Fail(util::Errorf("error reading %s in archive", name));
      }
      if (n == 0) break;
      read_ += static_cast<std::uint64_t>(n);
      if (read_ > kMaxArchiveBytes) {
        zip_fclose(f);
        return util::Fail(util::Error("setup archive too large"));
      }
      // The stated size may lie: the cap holds while reading too.
      if (out.size() + static_cast<std::size_t>(n) > limit) {
        zip_fclose(f);
        return util::Fail(TooLarge(name, limit));
      }
      out.append(chunk.data(), static_cast<std::size_t>(n));
    }
    zip_fclose(f);
    return out;
  }

 private:
  zip_t* za_;
  std::uint64_t read_ = 0;
};

// Reads members from a folder; lstat does not follow symbolic links, so a link at the member or
// its folder fails the regular-file or folder check.
class FolderReader final : public Reader {
 public:
  explicit FolderReader(std::filesystem::path dir) : dir_(std::move(dir)) {}
  util::Result<std::string> Read(const std::string& name, std::uint64_t limit) override {
    const std::filesystem::path p = dir_ / name;
    // Only the part of the name before the first slash is checked as a folder.
    if (const auto slash = name.find('/'); slash != std::string::npos) {
      // The folder a member sits in is a real folder of the setup, never a link elsewhere.
      const std::filesystem::path folder = dir_ / name.substr(0, slash);
      struct stat fst {};
      if (::lstat(folder.c_str(), &fst) != 0) return util::Fail(util::PathError("stat", folder, errno));
      if (!S_ISDIR(fst.st_mode)) return util::Fail(util::Errorf("not a folder: %s", folder));
    }
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return util::Fail(util::PathError("stat", p, errno));
    if (!S_ISREG(st.st_mode)) return util::Fail(util::Errorf("not a regular file: %s", p));
    // The size from lstat is checked before opening, and the cap is checked again while reading in
    // case the file has grown.
    if (static_cast<std::uint64_t>(st.st_size) > limit) return util::Fail(TooLarge(name, limit));
    auto f = util::File::Open(p);
    if (!f) return util::Fail(f.error());
    std::string out;
    std::array<char, 65536> chunk;
    for (;;) {
      auto n = f->ReadFull(chunk);
      if (!n) return util::Fail(n.error());
      if (*n == 0) break;
      if (out.size() + *n > limit) return util::Fail(TooLarge(name, limit));
      out.append(chunk.data(), *n);
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
};

// The embedded files that hold queries: they are read whole and checked character by character.
bool IsQueryFile(const Setup& s, const std::string& name) {
  // A name counts when any transformation's QueryFile equals it exactly.
  for (const Transformation& t : s.Transformations) {
    if (t.QueryFile == name) return true;
  }
  return false;
}

// Any missing or oversized document fails the whole load rather than leaving defaults; each
// decoder fills its own members of one Setup.
util::Result<Setup> ReadAll(Reader& r) {
  Setup s;
  for (const Document& d : Documents()) {
    auto bytes = r.Read(d.name, kMaxDocumentBytes);
    if (!bytes) return util::Fail(util::WrapErr(bytes.error(), "error reading setup document (%s)", d.name));
    auto j = ParseDocument(*bytes, kMaxDocumentDepth);
    if (!j) return util::Fail(util::WrapErr(j.error(), "error decoding %s", d.name));
    // Decoders may throw nlohmann::json exceptions; these become errors naming the document.
    try {
      if (util::Error e = d.decode(*j, s)) return util::Fail(util::WrapErr(e, "error decoding %s", d.name));
    } catch (const std::exception& e) {
      return util::Fail(util::WrapErr(util::Error(e.what()), "error decoding %s", d.name));
    }
  }
  for (File& f : s.Files) {
    // Each name is checked before it is joined to 'files/'.
    if (util::Error e = CheckPathComponent("embedded file", f.Name)) return util::Fail(e);
    // IsQueryFile relies on transformations.json, already decoded by the loop above.
    const std::uint64_t limit = IsQueryFile(s, f.Name) ? kMaxDocumentBytes : kMaxArchiveBytes;
    auto bytes = r.Read("files/" + f.Name, limit);
    if (!bytes) return util::Fail(util::WrapErr(bytes.error(), "error reading embedded file (%s)", f.Name));
    f.Data = std::move(*bytes);
  }
  return s;
}

}  // namespace

// Names are checked before any bytes are built; the archive goes through a ReplacingFile, and
// Commit is called only after the whole write succeeds.
util::Error Save(const Setup& s, const std::filesystem::path& path) {
  for (const File& f : s.Files) {
    if (util::Error e = CheckPathComponent("embedded file", f.Name)) return e;
  }
  auto bytes = ArchiveBytes(s);
  if (!bytes) return bytes.error();
  auto out = util::ReplacingFile::Create(path);
  if (!out) return util::WrapErr(out.error(), "error writing zip data to file (%s)", path);
  if (util::Error e = out->file().Write(*bytes)) return util::WrapErr(e, "error writing zip data to file (%s)", path);
  if (util::Error e = out->Commit()) return util::WrapErr(e, "error writing zip data to file (%s)", path);
  return {};
}

// Writes the same documents as separate pretty JSON files plus files/<name>; existing folders are
// reused and nothing already in them is removed.
util::Error SaveRaw(const Setup& s, const std::filesystem::path& folder) {
  for (const File& f : s.Files) {
    if (util::Error e = CheckPathComponent("embedded file", f.Name)) return e;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return util::Errorf("mkdir %s: %s", folder, ec.message());
  for (const Document& d : Documents()) {
    Json value;
    try {
      value = d.encode(s);
    } catch (const std::exception& e) {
      return util::WrapErr(util::WrapErr(util::Error(e.what()), "error encoding JSON data"), "%s", d.folder_error);
    }
    if (util::Error e = util::WritePrettyJSONFile(folder / d.name, value))
      return util::WrapErr(e, "%s", d.folder_error);
  }
  const std::filesystem::path files = folder / "files";
  std::filesystem::create_directories(files, ec);
  if (ec) return util::WrapErr(util::Error(ec.message()), "error creating files location (%s)", files);
  for (const File& f : s.Files) {
    auto out = util::File::Create(files / f.Name, 0644);
    // Close runs only after a successful write, and its error is reported as well.
    util::Error e = out ? out->Write(f.Data) : out.error();
    if (!e && out) e = out->Close();
    if (e) return util::WrapErr(e, "error writing data to file (%s)", f.Name);
  }
  return {};
}

// A folder is read directly; any other path is opened as a zip archive.
util::Result<Setup> Load(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    FolderReader r(path);
    return ReadAll(r);
  }
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    util::Error e = util::Errorf("error opening setup archive (%s): %s", path, zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return util::Fail(e);
  }
  // reader owns za from here, so every early return below discards the archive.
  ArchiveReader reader(za);
  // Before any member is read, the entry count, each entry name and the sum of header sizes are
  // checked; ArchiveReader enforces the caps again while decompressing, as stated sizes alone are
  // not relied on.
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || count > kMaxArchiveEntries) return util::Fail(util::Error("setup archive has too many entries"));
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return util::Fail(util::Error("error reading setup archive"));
    }
    if (HostileMember(st.name)) return util::Fail(util::Errorf("archive entry outside its folder: %q", st.name));
    total += st.size;
    if (total > kMaxArchiveBytes) return util::Fail(util::Error("setup archive too large"));
  }
  return ReadAll(reader);
}

}  // namespace setup
