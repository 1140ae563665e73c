/*
 * Moves files between the run and its locations. TransferFetcher and TransferSender return
 * closures that keep base transfer options and dispatch on the location type. Each transfer pins
 * the server's fingerprint into a copy of those options. Uploads find their location among the
 * node's dependencies and read the file from the manager's directory. Before an upload,
 * ValidateFile finds the dependency that produced the file and runs SQL checks on its date and
 * decimal columns in the input database. CheckKeyDestination limits where the API key may be sent.
 */
#include "processing/pipeline/transfers.hpp"

#include <arpa/inet.h>

#include "legacy/sanitize.hpp"
#include "processing/pipeline/nodes.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

constexpr std::string_view kWarningLine = "****************************";

// Works on a copy, so the shared base options never carry a fingerprint from an earlier location.
ftp::Options WithPin(ftp::Options o, const std::string& fingerprint) {
  o.fingerprint = fingerprint;
  return o;
}

// The location among the node's dependencies named source (the last one); empty when none.
util::Result<setup::Location> Destination(const setup::Node& node, const std::string& source) {
  // A dependency with that name that is not a location fails the lookup, even if another one
  // matched.
  setup::Location found;
  for (const setup::Node* d : node.Dependencies) {
    if (d->Name != source) continue;
    auto* l = std::get_if<setup::Location>(&d->Elem);
    if (!l) return util::Fail(util::Error("dependency is not Location"));
    found = *l;
  }
  return found;
}

util::Error SendToBucket(ProcessingManager& m, util::File& file, const setup::BucketLocation& b,
                         const ftp::Options& base) {
  // The address is checked before the key is attached. The form carries the file by its path and
  // the bucket name as a plain field.
  const std::string url = util::Format("%supload/%d/%s", m.endpoint, b.OrganizationID, b.Bucket);
  if (util::Error e = CheckKeyDestination(url)) return e;
  std::vector<ftp::FormField> fields;
  fields.push_back({"project_file", "", file.Path().string(), ""});
  fields.push_back({"bucket", b.Bucket, "", ""});
  return ftp::PostForm(url, {{"X-Corvane-API-Key", m.skyloAPIKey}}, fields, base);
}

// A transformation or aggregation dependency whose File matches is returned at once. A matching
// csv output of a calculation is kept while later dependencies are still searched. err is set, and
// the result left empty, when a node's element disagrees with its Type or the output JSON does not
// parse.
std::optional<setup::FileDescription> ProducerDescription(const std::string& file, const setup::Node& node,
                                                          util::Error& err) {
  std::optional<setup::FileDescription> desc;
  for (const setup::Node* d : node.Dependencies) {
    if (d->Type == "transformation") {
      auto* t = std::get_if<setup::Transformation>(&d->Elem);
      if (!t) {
        err = util::Errorf("node %s is not transformation as expected", d->Name);
        return std::nullopt;
      }
      if (t->File == file) return t->Description;
    } else if (d->Type == "aggregation") {
      auto* a = std::get_if<setup::Aggregation>(&d->Elem);
      if (!a) {
        err = util::Errorf("node %s is not aggregation as expected", d->Name);
        return std::nullopt;
      }
      if (a->File == file) return a->Description;
    } else if (d->Type == "calculation") {
      auto* c = std::get_if<setup::Calculation>(&d->Elem);
      if (!c) {
        err = util::Errorf("node %s is not calculation as expected", d->Name);
        return std::nullopt;
      }
      for (const setup::CalculationOutput& o : c->Outputs) {
        if (o.Type != "csv" || o.File != file) continue;
        setup::CsvCalculationOutput csv;
        try {
          // An empty Output is read as an empty object.
          err = setup::FromJson(setup::Json::parse(o.Output.empty() ? "{}" : o.Output), csv);
        } catch (const std::exception& ex) {
          err = util::Error(ex.what());
        }
        if (err) return std::nullopt;
        desc = csv.Description;
        break;
      }
    }
  }
  return desc;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

}  // namespace

util::Error CheckKeyDestination(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return util::Errorf("invalid upload address: %s", ftp::RedactURL(url));
  std::string scheme = url.substr(0, scheme_end);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "https") return {};
  std::string host = url.substr(scheme_end + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.find('@') != std::string::npos) host = host.substr(host.rfind('@') + 1);
  if (!host.starts_with("["))
    host = host.substr(0, host.find(':'));
  else
    host = host.substr(0, host.find(']') + 1);
  if (scheme == "http" && IsLoopbackHost(host)) return {};
  return util::Errorf("the API key is sent only over https: %s", ftp::RedactURL(url));
}

LocationFetcher TransferFetcher(ftp::Options base) {
  return [base = std::move(base)](const setup::Location& loc, const setup::LocationImpl& impl,
                                  const std::string& remote, util::File& out) -> util::Error {
    // impl must hold the alternative matching loc.Type; std::get throws bad_variant_access
    // otherwise.
    if (loc.Type == "ftp") {
      const auto& f = std::get<setup::FTPLocation>(impl);
      if (util::Error e =
              ftp::GetFTPFile(f.Server, f.Username, f.Password, remote, out, WithPin(base, f.Fingerprint))) {
        return util::Errorf("error getting file from FTP: %w", e);
      }
      return {};
    }
    if (loc.Type == "ftps") {
      const auto& f = std::get<setup::FTPSLocation>(impl);
      if (util::Error e =
              ftp::GetFTPSFile(f.Server, f.Username, f.Password, remote, out, WithPin(base, f.Fingerprint))) {
        return util::Errorf("error getting file from FTPS: %w", e);
      }
      return {};
    }
    if (loc.Type == "sftp") {
      const auto& f = std::get<setup::SFTPLocation>(impl);
      if (util::Error e =
              ftp::GetSFTPFile(f.Server, f.Username, f.Password, remote, out, WithPin(base, f.Fingerprint))) {
        return util::Errorf("error getting file from SFTP: %w", e);
      }
      return {};
    }
    if (loc.Type == "http") {
      const auto& h = std::get<setup::HTTPLocation>(impl);
      // remote is appended to the configured URL as it stands, with no separator added.
      ftp::HTTPRequest req{h.URL + remote, h.Method, h.Headers, h.Payload};
      return ftp::FetchHTTP(req, out, WithPin(base, h.Fingerprint));
    }
    return util::Error("unknown source type");
  };
}

util::Error PutFileToLocation(ProcessingManager& m, util::File& file, const std::string& remote,
                              const setup::Location& loc, const ftp::Options& base) {
  // Only ftp, sftp and bucket are handled here. ftps, which the fetcher accepts, ends as an
  // unknown type.
  auto [valid, impl] = loc.VerifySource();
  if (!valid) return util::Error("unable to verify source in location");
  if (loc.Type == "ftp") {
    const auto& f = std::get<setup::FTPLocation>(impl);
    m.Log("Connecting to FTP server:", f.Server);
    if (util::Error e = ftp::PutFTPFile(f.Server, f.Username, f.Password, remote, file, WithPin(base, f.Fingerprint))) {
      return util::Errorf("error putting file on FTP server: %w", e);
    }
    return {};
  }
  if (loc.Type == "sftp") {
    const auto& f = std::get<setup::SFTPLocation>(impl);
    m.Log("Connecting to SFTP server:", f.Server);
    if (util::Error e =
            ftp::PutSFTPFile(f.Server, f.Username, f.Password, remote, file, WithPin(base, f.Fingerprint))) {
      return util::Errorf("error putting file on SFTP server: %w", e);
    }
    return {};
  }
  if (loc.Type == "bucket") return SendToBucket(m, file, std::get<setup::BucketLocation>(impl), base);
  return util::Error("unknown source type");
}

UploadSender TransferSender(ftp::Options base) {
  return [base = std::move(base)](RunState& run, setup::Node& node) -> util::Error {
    auto* up = std::get_if<setup::Upload>(&node.Elem);
    if (!up) return util::Error("node element is not Upload");
    auto dest = Destination(node, up->Source);
    if (!dest) return dest.error();
    // The file name is checked as a single path component before it is joined to the manager's
    // directory.
    if (util::Error e = setup::CheckPathComponent("upload file", up->File)) return e;
    auto file = util::File::Open(run.manager.FileInDirectory(up->File));
    if (!file) return file.error();
    ftp::Options opt = base;
    // Each upload carries the run's context in its own copy of the options.
    opt.ctx = run.ctx;
    if (util::Error e = PutFileToLocation(run.manager, *file, up->Path, *dest, opt)) {
      return util::Errorf("error uploading file to location: %w", e);
    }
    return {};
  };
}

util::Error ValidateFile(ProcessingManager& m, const util::Context& ctx, const std::string& file,
                         const setup::Node& node) {
  // Empty names and .tulx files skip validation.
  if (file.empty() || file.ends_with(".tulx")) return {};
  m.Log("Validating file for upload:", file);
  util::Error err;
  auto desc = ProducerDescription(file, node, err);
  if (err) return err;
  // The input database must open even when no producer description is found.
  auto db = m.GetInputDB();
  if (!db) return db.error();
  if (!desc) return {};
  if (util::Error e = ValidateColumns(*desc)) return e;
  for (const setup::Column& c : desc->Columns) {
    if (util::Error e = ValidateColumn(m, ctx, file, c.Name, c.Type)) return e;
  }
  return {};
}

util::Error ValidateColumn(ProcessingManager& m, const util::Context& ctx, const std::string& table,
                           const std::string& column, const std::string& type) {
  // LIMIT 1 reports only the first offending value. NULL values are never reported, because NOT
  // BETWEEN and glob yield NULL for them.
  const std::string name = legacy::SanitizeColumn(column);
  auto qt = setup::QuoteIdentifier(table);
  if (!qt) return qt.error();
  auto qc = setup::QuoteIdentifier(name);
  if (!qc) return qc.error();
  std::string sql;
  std::string failure;
  if (type == "date" || type == "timestamp") {
    sql = util::Format("SELECT %s FROM %s WHERE %s NOT BETWEEN '1500-01-01' AND '9999-12-31' LIMIT 1", *qc, *qt, *qc);
    failure = "`%s`.`%s` contains invalid date: '%s'";
  } else if (type == "decimal" || type == "calculated") {
    // Digits, signs, separators and the exponent letter only: "12a" and "N/A" are reported.
    sql = util::Format("SELECT %s FROM %s WHERE %s glob '*[^-+,.0-9eE]*' LIMIT 1", *qc, *qt, *qc);
    failure = "`%s`.`%s` contains value that is not decimal: '%s'";
  } else {
    return {};
  }
  auto db = m.GetInputDB();
  if (!db) return db.error();
  auto row = db->QueryRow(ctx, sql);
  // No matching row means the column passed.
  if (!row) return row.error().Is(dbtools::ErrNoRows()) ? util::Error() : row.error();
  const std::string value = row->empty() ? std::string() : row->at(0).AsText();
  // Only a non-empty offending text fails. The message names the table, the sanitized column and
  // the value.
  if (!value.empty()) return util::Errorf(failure, table, name, value);
  return {};
}

}  // namespace processing
