/*
 * Tests three helpers that do no I/O: how FTPUploadTarget turns a remote path into the folders to
 * create and the final path with its time stamp filled in, which SFTP servers an allow list
 * admits, and what RedactURL strips from a URL. LocalTime turns calendar fields into an instant in
 * the machine's time zone, so the expected stamp matches whatever zone the test runs in.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "ftp/ftp.hpp"

namespace {

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // -1 lets mktime work out whether daylight saving applies to that local time.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(FTPUploadTarget, DirectoriesAndNowStamp) {
  const auto now = LocalTime(2024, 1, 31, 9, 30);
  struct Case {
    std::string remote;
    std::vector<std::string> dirs;
    std::string path;
  };
  // <now> becomes yyyymmdd_hhmm, each time it appears, only in the file name, so a <now> folder
  // stays literal; folder prefixes are listed shallowest first, and a leading slash gives "/" as a
  // folder and a doubled slash in the path.
  const Case cases[] = {
      {"out/<now>.csv", {"/out"}, "/out/20240131_0930.csv"},
      {"x.csv", {}, "/x.csv"},
      {"a/b/c.csv", {"/a", "/a/b"}, "/a/b/c.csv"},
      {"<now>/r_<now>_<now>.csv", {"/<now>"}, "/<now>/r_20240131_0930_20240131_0930.csv"},
      {"/lead.csv", {"/"}, "//lead.csv"},
  };
  for (const Case& c : cases) {
    const ftp::FTPTarget t = ftp::FTPUploadTarget(c.remote, now);
    EXPECT_EQ(t.directories, c.dirs) << c.remote;
    EXPECT_EQ(t.path, c.path) << c.remote;
  }
}

TEST(SFTPHostAllowed, DotBoundedSuffixAndSamePort) {
  const std::vector<std::string> allowed = {"skylo.com:22", "files.example.org:22"};
  struct Case {
    std::string server;
    bool ok;
  };
  // A server passes only if it equals an allowed entry or ends with a dot followed by that entry,
  // on the same port; matching is case sensitive and a server with no port fails.
  const Case cases[] = {
      {"skylo.com:22", true},           {"sftp.skylo.com:22", true}, {"a.b.files.example.org:22", true},
      {"evil-skylo.com:22", false},     {"skylo.com:2222", false},   {"sftp.skylo.com:2222", false},
      {"skylo.com.evil.net:22", false}, {"skylo.com", false},        {"xskylo.com:22", false},
      {"SKYLO.COM:22", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ftp::SFTPHostAllowed(c.server, allowed), c.ok) << c.server;
}

TEST(RedactURL, DropsQueryFragmentAndUserInfo) {
  EXPECT_EQ(ftp::RedactURL("https://h.example/a/b?key=secret#x"), "https://h.example/a/b");
  EXPECT_EQ(ftp::RedactURL("https://user:pw@h.example/a"), "https://h.example/a");
  // An @ after the first slash of the path is not user info, so nothing is removed.
  EXPECT_EQ(ftp::RedactURL("http://h.example/a@b"), "http://h.example/a@b");
}

}  // namespace
