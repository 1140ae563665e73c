#pragma once

// Sample databases for packing tests, and an inflater independent of the code under test.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "util/file.hpp"

namespace testsupport {

// Some megabytes of mixed compressible and random bytes.
inline std::string SampleBytes(std::size_t size) {
  std::mt19937 rng(42);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    if (rng() % 3 == 0) {
      for (int i = 0; i < 512 && s.size() < size; ++i) s += static_cast<char>(rng());
    } else {
      s.append(std::min<std::size_t>(700, size - s.size()), static_cast<char>('a' + rng() % 26));
    }
  }
  return s;
}

// zlib's raw deflate of a whole buffer in one stream, the way a single compressor writes it.
inline std::string ZlibDeflate(std::string_view data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

// Raw inflate of a whole buffer, independent of the code under test.
inline std::string Inflate(std::string_view body) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  EXPECT_EQ(zs.avail_in, 0u) << "stream must end at the end of the file";
  inflateEnd(&zs);
  return out;
}

// What write writes into the writing end of a pipe, read on another thread.
inline std::string ThroughPipe(const std::function<void(util::File& out)>& write) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
  });
  {
    util::File out(fds[1], "pipe");
    write(out);
  }
  reader.join();
  return received;
}

}  // namespace testsupport
