/*
 * Wraps one libcurl easy handle. The constructor applies the settings shared by every transfer:
 * time-outs, the low-speed abort, and a progress callback that aborts once the context is done.
 * WriteTo, WriteToString, ReadFrom and KeepHeaders point curl's callbacks at static functions that
 * receive this object as their data. PinCertificate installs an OpenSSL verify callback that
 * compares the leaf certificate's SHA-256 with the pin. Perform clears the previous run's errors
 * and keeps curl's code, and LastError then picks the most telling cause. curl holds pointers to
 * this object, its error buffer and the sinks, so all of them must stay in place until the handle
 * is cleaned up.
 */
#include "ftp/easy.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <mutex>

#include "util/format.hpp"

namespace ftp {

namespace {

// curl_global_init must not run concurrently with itself; call_once runs it exactly once per
// process.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Drops colons and whitespace and lower-cases the rest, e.g. "AB:cd 01" becomes "abcd01", the same
// form that Hex produces.
std::string NormalizeHex(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ':' || std::isspace(c)) continue;
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

// Writes two lower-case digits per byte, so a 32-byte SHA-256 gives 64 characters that compare
// directly with a normalized pin.
std::string Hex(const unsigned char* bytes, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

// Accepts the chain when the leaf certificate's SHA-256 equals the pin.
int Easy::VerifyByPin(X509_STORE_CTX* store, void* arg) {
  // arg is the pin_ member handed over by OnSSLContext.
  auto* pin = static_cast<Pin*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  // When no digest can be computed the chain is refused without setting mismatch, so LastError
  // falls back to curl's own text.
  if (!leaf || X509_digest(leaf, EVP_sha256(), md, &n) != 1) return 0;
  if (Hex(md, n) == pin->hex) return 1;
  // The flag lets LastError name the fingerprint key instead of giving curl's generic verification
  // error.
  pin->mismatch = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// opt_ keeps a reference, so the Options must outlive this object.
Easy::Easy(const Options& opt) : opt_(opt) {
  GlobalInit();
  curl_ = curl_easy_init();
  if (!curl_) return;
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf_);
  // curl takes milliseconds here, e.g. 30 s becomes 30000.
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count() * 1000));
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, opt.low_speed_bytes);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opt.low_speed_time.count()));
  // curl calls the transfer-info callback only while progress is enabled, and cancellation depends
  // on that callback.
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Easy::OnProgress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  // An FTP server that stays silent for the low-speed time fails the transfer even when no data is
  // flowing.
  curl_easy_setopt(curl_, CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(opt.low_speed_time.count()));
}

Easy::~Easy() {
  if (curl_) curl_easy_cleanup(curl_);
}

void Easy::WriteTo(util::File& out) {
  out_ = &out;
  // The sink has to be chosen before Perform, and out must stay valid until it returns.
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Easy::OnWrite);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
}

void Easy::WriteToString(std::string& out) {
  string_out_ = &out;
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Easy::OnString);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
}

void Easy::ReadFrom(util::File& in) {
  in_ = &in;
  // UPLOAD switches the handle from receiving to sending, with the data pulled from OnRead.
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &Easy::OnRead);
  curl_easy_setopt(curl_, CURLOPT_READDATA, this);
}

void Easy::KeepHeaders(std::string& out) {
  headers_ = &out;
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Easy::OnHeader);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
}

util::Error Easy::PinCertificate(const std::string& fingerprint) {
  pin_.hex = NormalizeHex(fingerprint);
  // After normalization the pin must be exactly 64 lower-case hex digits, the length of a SHA-256
  // in hex.
  if (pin_.hex.size() != 64 || pin_.hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return util::Errorf("the %q of the location is not a SHA-256 fingerprint (64 hexadecimal digits)",
                        std::string(kFingerprintKey));
  }
  // The pin alone decides: the chain and the name are not checked against the system's CAs.
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  // Peer verification stays on so that OpenSSL runs the verify callback and acts on its verdict;
  // host-name checking is turned off.
  curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(curl_, CURLOPT_SSL_CTX_FUNCTION, &Easy::OnSSLContext);
  curl_easy_setopt(curl_, CURLOPT_SSL_CTX_DATA, this);
  // A reused TLS session would skip the check.
  curl_easy_setopt(curl_, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  return {};
}

// curl calls this while it sets up the TLS context; the installed callback takes over OpenSSL's
// whole chain verification.
CURLcode Easy::OnSSLContext(CURL*, void* ssl_ctx, void* self) {
  auto* e = static_cast<Easy*>(self);
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), &VerifyByPin, &e->pin_);
  return CURLE_OK;
}

// A handle that failed to initialize reports CURLE_FAILED_INIT, which the FTP code counts as a
// connection failure.
CURLcode Easy::Perform() {
  if (!curl_) {
    last_ = CURLE_FAILED_INIT;
    return last_;
  }
  // Cleared on every run so that LastError never reports a cause from an earlier transfer.
  errbuf_[0] = 0;
  write_error_ = {};
  read_error_ = {};
  pin_.mismatch = false;
  last_ = curl_easy_perform(curl_);
  return last_;
}

util::Error Easy::LastError() const {
  if (last_ == CURLE_OK) return {};
  // Cancellation comes first, since a done context aborts through OnProgress and curl would only
  // report the abort.
  if (util::Error e = opt_.ctx.Err()) return e;
  if (write_error_) return write_error_;
  if (read_error_) return read_error_;
  if (pin_.mismatch) {
    return util::Errorf("the server's certificate does not match the %q of the location", std::string(kFingerprintKey));
  }
  // curl's error buffer is more specific than the generic text for the code, when curl filled it.
  std::string text = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(last_));
  if (last_ == CURLE_PEER_FAILED_VERIFICATION || last_ == CURLE_SSL_CACERT_BADFILE) {
    text += util::Format(" (a server with its own certificate is reached by setting %q in the location)",
                         std::string(kFingerprintKey));
  }
  // curl's code travels as the error's code, and StepError reads it back from there.
  return util::Error(text, static_cast<int>(last_));
}

size_t Easy::OnWrite(char* data, size_t size, size_t count, void* self) {
  auto* e = static_cast<Easy*>(self);
  // Returning 0 instead of n makes curl stop with a write error, and the file's own error is kept
  // for LastError.
  const size_t n = size * count;
  if (util::Error err = e->out_->Write(std::string_view(data, n))) {
    e->write_error_ = err;
    return 0;
  }
  return n;
}

size_t Easy::OnString(char* data, size_t size, size_t count, void* self) {
  auto* e = static_cast<Easy*>(self);
  e->string_out_->append(data, size * count);
  return size * count;
}

size_t Easy::OnRead(char* data, size_t size, size_t count, void* self) {
  auto* e = static_cast<Easy*>(self);
  auto n = e->in_->ReadFull(std::span<char>(data, size * count));
  if (!n) {
    e->read_error_ = n.error();
    // The abort code stops the upload, and the file's error is kept for LastError.
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

size_t Easy::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* e = static_cast<Easy*>(self);
  e->headers_->append(data, size * count);
  return size * count;
}

int Easy::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer, and LastError then reports the context's error.
  return static_cast<Easy*>(self)->opt_.ctx.Done() ? 1 : 0;
}

}  // namespace ftp
