/*
 * Finds a workbook's parts by following its relationship files: the package root's relationships
 * name the workbook part, and the workbook part's own relationships name the shared strings,
 * styles and sheet parts. OpenWorkbook must run first, because ReadCellFormats reads the styles
 * part that it found. Each part is parsed by streaming its archive entry through an XmlHandler
 * subclass, which gathers what it needs into public fields. DecodeEscapes stands apart from the
 * rest: it turns the format's _xHHHH_ escapes into UTF-8.
 */
#include "app/dataimport/workbook.hpp"

#include <charconv>
#include <map>

#include "app/dataimport/xml_stream.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

namespace dataimport {

namespace {

// Relationship types are full URIs. They are matched by their ending only, so the part of the URI
// before the ending does not matter.
constexpr std::string_view kOfficeDocument = "/officeDocument";

struct Relationship {
  std::string type;
  std::string target;
};

// Collects a .rels part keyed by relationship Id. Relationships with TargetMode External point
// outside the archive and are skipped. If an Id repeats, the last one is kept.
class RelsHandler final : public XmlHandler {
 public:
  std::map<std::string, Relationship> by_id;
  void Start(std::string_view name, const char** attrs) override {
    if (name != "Relationship" || Attr(attrs, "TargetMode") == "External") return;
    by_id[std::string(Attr(attrs, "Id"))] = {std::string(Attr(attrs, "Type")), std::string(Attr(attrs, "Target"))};
  }
  void End(std::string_view) override {}
};

class WorkbookHandler final : public XmlHandler {
 public:
  struct Sheet {
    std::string name;
    std::string rel_id;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  void Start(std::string_view name, const char** attrs) override {
    if (name == "sheet") {
      std::string_view id;
      for (const char** a = attrs; *a != nullptr; a += 2) {
        const std::string_view attr(a[0]);
        // The relationship id attribute is found by its form rather than a fixed name: any
        // prefixed attribute whose name ends in ":id" counts, so the namespace prefix the file
        // chose does not matter. If several match, the last one wins.
        if (!Prefix(attr).empty() && attr.ends_with(":id")) id = a[1];
      }
      sheets.push_back({std::string(Attr(attrs, "name")), std::string(id)});
    } else if (name == "workbookPr") {
      const std::string_view v = Attr(attrs, "date1904");
      // Only "1" or "true" selects the 1904 date system; any other value, or no attribute, keeps
      // the 1900 system.
      date1904 = v == "1" || v == "true";
    }
  }
  void End(std::string_view) override {}
};

// custom maps a numFmtId to its format code. xf_formats gets one entry per xf inside cellXfs, in
// document order, so its index is a cell's s attribute. xf elements outside cellXfs are ignored
// through in_cell_xfs_.
class StylesHandler final : public XmlHandler {
 public:
  std::map<int, std::string> custom;
  std::vector<int> xf_formats;
  void Start(std::string_view name, const char** attrs) override {
    if (name == "numFmt") {
      custom[Number(Attr(attrs, "numFmtId"))] = std::string(Attr(attrs, "formatCode"));
    } else if (name == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name == "xf" && in_cell_xfs_) {
      xf_formats.push_back(Number(Attr(attrs, "numFmtId")));
    }
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
  }

 private:
  // A missing or unparsable id reads as 0, because from_chars leaves v untouched on failure.
  static int Number(std::string_view text) {
    int v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
  }
  bool in_cell_xfs_ = false;
};

// Opens one archive entry and streams it through handler. Parse errors get the part name added;
// errors from opening the entry are passed on as they are.
util::Error ParsePart(const ZipArchive& archive, std::string_view part, XmlHandler& handler) {
  auto entry = archive.OpenEntry(part);
  if (!entry) return entry.error();
  if (util::Error err = ParseEntry(*entry, handler)) return util::WrapErr(err, "error reading %s", part);
  return {};
}

// For example, "xl/workbook.xml" gives "xl". A name without a slash has no folder.
std::string_view Folder(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash);
}

// A relationship target resolved against the folder of the part that names it.
std::string ResolvePart(std::string_view folder, std::string_view target) {
  // A target with a leading slash is taken from the archive root, not from folder.
  std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                       : folder.empty()        ? std::string(target)
                                               : std::string(folder) + "/" + std::string(target);
  // Normalizes the segments: "." and empty segments are dropped, and ".." removes the previous
  // segment (at the root it is ignored). For example, folder "xl/worksheets" with target
  // "../media/a.png" gives "xl/media/a.png".
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const auto slash = joined.find('/', start);
    const std::string segment = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

util::Result<RelsHandler> ReadRels(const ZipArchive& archive, std::string_view part) {
  RelsHandler rels;
  const std::string folder(Folder(part));
  // The relationships of a part live in a sibling _rels folder. "xl/workbook.xml" gives
  // "xl/_rels/workbook.xml.rels", and the package root "" gives "_rels/.rels".
  const std::string name(part.substr(folder.empty() ? 0 : folder.size() + 1));
  const std::string rels_part = (folder.empty() ? "" : folder + "/") + "_rels/" + name + ".rels";
  // A part without a relationships file gets an empty set, not an error.
  if (!archive.Has(rels_part)) return rels;
  if (util::Error err = ParsePart(archive, rels_part, rels)) return util::Fail(err);
  return rels;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void DecodeEscapes(std::string_view text, std::string& out) {
  out.clear();
  // Fast path: text with no "_x" in it is copied unchanged.
  if (text.find("_x") == std::string_view::npos) {
    out.assign(text);
    return;
  }
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // An escape is exactly seven bytes: '_', 'x', four hex digits, '_'. For example, "_x0041_"
    // decodes to "A". Any other underscore is copied as it is, and the scan goes on at the next
    // byte.
    if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
      int value = 0;
      bool hex = true;
      for (std::size_t k = 2; k < 6 && hex; ++k) {
        const int h = HexValue(text[i + k]);
        hex = h >= 0;
        value = value * 16 + h;
      }
      if (hex) {
        // Surrogate code points cannot be written alone in UTF-8, so they become U+FFFD.
        util::AppendUtf8(out, value >= 0xD800 && value <= 0xDFFF ? 0xFFFD : static_cast<std::uint32_t>(value));
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
}

util::Result<Workbook> OpenWorkbook(const std::string& path, const ZipLimits& limits) {
  auto archive = ZipArchive::Open(path, limits);
  if (!archive) return util::Fail(archive.error());
  Workbook wb{std::move(*archive), {}, false, {}, {}};

  // This default is used when the root relationships name no office document part.
  std::string workbook_part = "xl/workbook.xml";
  auto root = ReadRels(wb.archive, "");
  if (!root) return util::Fail(root.error());
  for (const auto& [id, rel] : root->by_id) {
    // If several relationships qualify, the one with the greatest Id wins, because the map
    // iterates in Id order.
    if (rel.type.ends_with(kOfficeDocument)) workbook_part = ResolvePart("", rel.target);
  }
  if (!wb.archive.Has(workbook_part)) return util::Fail(util::Error("not a workbook: no workbook part"));

  WorkbookHandler book;
  if (util::Error err = ParsePart(wb.archive, workbook_part, book)) return util::Fail(err);
  wb.date1904 = book.date1904;
  // The workbook's relationships are resolved against the workbook part's own folder.
  auto rels = ReadRels(wb.archive, workbook_part);
  if (!rels) return util::Fail(rels.error());
  const std::string_view folder = Folder(workbook_part);
  for (const auto& [id, rel] : rels->by_id) {
    if (rel.type.ends_with("/sharedStrings")) wb.shared_strings_part = ResolvePart(folder, rel.target);
    if (rel.type.ends_with("/styles")) wb.styles_part = ResolvePart(folder, rel.target);
  }
  // Sheets keep the workbook's order. The name comes from the workbook XML; the part comes from
  // the relationship that the sheet's id points at.
  for (const auto& sheet : book.sheets) {
    const auto rel = rels->by_id.find(sheet.rel_id);
    // Only worksheets hold rows; chart sheets and the like are left out.
    if (rel == rels->by_id.end() || !rel->second.type.ends_with("/worksheet")) continue;
    wb.sheets.push_back({sheet.name, ResolvePart(folder, rel->second.target)});
  }
  return wb;
}

util::Result<std::vector<NumberFormat>> ReadCellFormats(const Workbook& workbook) {
  StylesHandler handler;
  // Without a styles part, xf_formats stays empty. The result is then empty, and every cell
  // formats as if it had no style.
  if (!workbook.styles_part.empty() && workbook.archive.Has(workbook.styles_part)) {
    if (util::Error err = ParsePart(workbook.archive, workbook.styles_part, handler)) return util::Fail(err);
  }
  // Compiled once per format id; styles share them.
  std::map<int, NumberFormat> compiled;
  std::vector<NumberFormat> formats;
  formats.reserve(handler.xf_formats.size());
  for (const int id : handler.xf_formats) {
    auto it = compiled.find(id);
    if (it == compiled.end()) {
      // A custom format with the same id takes the place of the builtin one.
      const auto custom = handler.custom.find(id);
      it = compiled
               .emplace(id, custom != handler.custom.end() ? NumberFormat::Compile(custom->second)
                                                           : NumberFormat::Builtin(id))
               .first;
    }
    formats.push_back(it->second);
  }
  return formats;
}

}  // namespace dataimport
