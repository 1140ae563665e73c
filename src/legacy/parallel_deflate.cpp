#include "legacy/parallel_deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "legacy/deflate_join.hpp"
#include "util/format.hpp"
#include "util/parallel.hpp"
#include "util/sha256.hpp"

namespace legacy {

namespace {

constexpr std::size_t kBlock = std::size_t{256} << 10;  // input bytes per block

using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

struct Block {
  std::size_t index = 0;
  std::shared_ptr<const std::string> input;
  bool last = false;
  bool done = false;
  std::string output;
  util::Error err;

  // The digest of the level, the last flag and the input: all the compressed bytes
  // depend on (the other compressor settings are fixed).
  BlockMemo::Key KeyOf(int level) const {
    const char head[2] = {static_cast<char>(level), static_cast<char>(last ? 1 : 0)};
    util::Sha256 hash;
    hash.Update(std::string_view(head, sizeof head));
    hash.Update(*input);
    return hash.Final();
  }

  // Takes the block from memo when it holds it, else compresses it; memo hears the result.
  void Run(libdeflate_compressor& compressor, int level, BlockMemo* memo) {
    if (memo == nullptr) {
      Compress(compressor);
      return;
    }
    const BlockMemo::Key key = KeyOf(level);
    std::optional<std::string> found;
    if (!last) found = memo->Find(key);
    if (found) {
      output = std::move(*found);
    } else {
      Compress(compressor);
      if (err) return;
    }
    memo->Keep(index, key, output);
  }

  // A whole stream of its own; every block but the last is then made to join the next.
  void Compress(libdeflate_compressor& compressor) {
    output.resize(libdeflate_deflate_compress_bound(&compressor, input->size()));
    const std::size_t produced =
        libdeflate_deflate_compress(&compressor, input->data(), input->size(), output.data(), output.size());
    if (produced == 0) {
      err = util::Error("compressed block larger than its bound");
      return;
    }
    output.resize(produced);
    if (!last) err = MakeJoinable(output);
  }
};

}  // namespace

util::Error DeflateParallel(const ByteSource& source, int level, unsigned threads,
                            const std::function<util::Error(std::string_view bytes)>& sink,
                            const std::function<void(std::size_t input_bytes)>& consumed, BlockMemo* memo) {
  const unsigned workers = threads > 0 ? threads : util::WorkerCount();
  // Blocks read ahead of the one being handed on: enough to keep every worker busy.
  const std::size_t ahead = std::size_t{4} * workers;

  std::mutex mu;
  std::condition_variable queued;    // workers wait for blocks
  std::condition_variable finished;  // the calling thread waits for the oldest block
  std::deque<std::shared_ptr<Block>> todo;
  bool stopping = false;
  auto work = [&] {
    const Compressor compressor(libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
    for (;;) {
      std::shared_ptr<Block> block;
      {
        std::unique_lock lock(mu);
        queued.wait(lock, [&] { return stopping || !todo.empty(); });
        if (todo.empty()) return;
        block = std::move(todo.front());
        todo.pop_front();
      }
      if (compressor) {
        block->Run(*compressor, level, memo);
      } else {
        block->err = util::Error(util::Format("no compressor for level %d", level));
      }
      {
        std::lock_guard lock(mu);
        block->done = true;
      }
      finished.notify_one();
    }
  };
  std::vector<std::jthread> pool;
  for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);
  auto stop = [&] {
    {
      std::lock_guard lock(mu);
      stopping = true;
      todo.clear();
    }
    queued.notify_all();
    pool.clear();
  };

  std::deque<std::shared_ptr<Block>> inFlight;  // in stream order
  // Hands on the oldest block once it is compressed.
  auto handOn = [&]() -> util::Error {
    std::shared_ptr<Block> block = std::move(inFlight.front());
    inFlight.pop_front();
    {
      std::unique_lock lock(mu);
      finished.wait(lock, [&] { return block->done; });
    }
    if (block->err) return block->err;
    if (util::Error err = sink(block->output)) return err;
    if (consumed) consumed(block->input->size());
    return {};
  };

  std::size_t blocks = 0;
  bool ended = false;
  util::Error err;
  // The next block is read before the current one is queued, so that the last block
  // is known to be the last.
  auto readBlock = [&]() -> util::Result<std::shared_ptr<const std::string>> {
    auto buffer = std::make_shared<std::string>(kBlock, '\0');
    auto n = source(std::span<char>(buffer->data(), buffer->size()));
    if (!n) return util::Fail(n.error());
    buffer->resize(*n);
    return std::shared_ptr<const std::string>(std::move(buffer));
  };
  auto next = readBlock();
  if (!next) err = next.error();
  while (!err && !ended) {
    std::shared_ptr<const std::string> input = std::move(*next);
    if (input->size() == kBlock) {
      next = readBlock();
      if (!next) {
        err = next.error();
        break;
      }
      ended = (*next)->empty();
    } else {
      ended = true;
    }
    auto block = std::make_shared<Block>();
    block->index = blocks++;
    block->input = input;
    block->last = ended;
    {
      std::lock_guard lock(mu);
      todo.push_back(block);
    }
    queued.notify_one();
    inFlight.push_back(std::move(block));
    while (!err && inFlight.size() >= ahead) err = handOn();
  }
  while (!err && !inFlight.empty()) err = handOn();
  stop();
  return err;
}

util::Error DeflateParallel(util::File& in, int level, unsigned threads,
                            const std::function<util::Error(std::string_view bytes)>& sink,
                            const std::function<void(std::size_t input_bytes)>& consumed) {
  return DeflateParallel([&in](std::span<char> buf) { return in.ReadFull(buf); }, level, threads, sink, consumed);
}

}  // namespace legacy
