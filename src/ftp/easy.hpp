#pragma once
// One libcurl easy handle with the settings every transfer shares: time-outs, the
// low-speed abort, cancellation through the context, and streaming to or from a file.

#include <curl/curl.h>
#include <openssl/types.h>

#include <string>

#include "ftp/ftp.hpp"

namespace ftp {

class Easy {
 public:
  explicit Easy(const Options& opt);
  ~Easy();
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  CURL* get() const { return curl_; }
  // Writes the body into out.
  void WriteTo(util::File& out);
  // Collects the body in memory (small replies only).
  void WriteToString(std::string& out);
  // Reads the upload from in, from its current position.
  void ReadFrom(util::File& in);
  // Keeps the header lines of the reply (FTP and SFTP quote replies arrive there).
  void KeepHeaders(std::string& out);
  // Pins the TLS certificate by the SHA-256 fingerprint (hex, colons allowed).
  util::Error PinCertificate(const std::string& fingerprint);

  // Runs the transfer. The curl code is kept for the caller to sort the failure.
  CURLcode Perform();
  // The failure of the last Perform: the cancellation, a file error or curl's own text.
  util::Error LastError() const;
  // True when the last failure was writing into the local file.
  bool LocalWriteFailed() const { return static_cast<bool>(write_error_); }

 private:
  static size_t OnWrite(char* data, size_t size, size_t count, void* self);
  static size_t OnString(char* data, size_t size, size_t count, void* self);
  static size_t OnRead(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static CURLcode OnSSLContext(CURL*, void* ssl_ctx, void* self);
  static int VerifyByPin(X509_STORE_CTX* store, void* arg);

  const Options& opt_;
  CURL* curl_ = nullptr;
  util::File* out_ = nullptr;
  util::File* in_ = nullptr;
  std::string* string_out_ = nullptr;
  std::string* headers_ = nullptr;
  struct Pin {
    std::string hex;  // lower-case, without colons
    bool mismatch = false;
  } pin_;
  CURLcode last_ = CURLE_OK;
  char errbuf_[CURL_ERROR_SIZE] = {};
  util::Error write_error_;
  util::Error read_error_;
};

}  // namespace ftp
