#include "legacy/parallel_deflate.hpp"

#include <sodium.h>
#include <zlib.h>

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

#include "util/parallel.hpp"

namespace legacy {

namespace {

constexpr std::size_t kBlock = std::size_t{128} << 10;  // input bytes per block
constexpr std::size_t kWindow = std::size_t{32} << 10;  // DEFLATE's reach back

struct Block {
  std::size_t index = 0;
  std::shared_ptr<const std::string> input;
  std::shared_ptr<const std::string> before;  // the previous block's input, for the dictionary
  bool last = false;
  bool done = false;
  std::string output;
  util::Error err;

  // The bytes the compressor is primed with.
  std::string_view Dictionary() const {
    if (!before) return {};
    const std::size_t n = std::min(kWindow, before->size());
    return std::string_view(*before).substr(before->size() - n);
  }

  // The digest of the level, the last flag, the dictionary's length, the dictionary and the
  // input: all the compressed bytes depend on (the other compressor settings are fixed).
  BlockMemo::Key KeyOf(int level) const {
    const std::string_view dictionary = Dictionary();
    unsigned char head[10] = {static_cast<unsigned char>(level), static_cast<unsigned char>(last ? 1 : 0)};
    for (int i = 0; i < 8; ++i) head[2 + i] = static_cast<unsigned char>(dictionary.size() >> (8 * i));
    crypto_generichash_state state;
    BlockMemo::Key key;
    crypto_generichash_init(&state, nullptr, 0, key.size());
    crypto_generichash_update(&state, head, sizeof head);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(dictionary.data()), dictionary.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(input->data()), input->size());
    crypto_generichash_final(&state, key.data(), key.size());
    return key;
  }

  // Takes the block from memo when it holds it, else compresses it; memo hears the result.
  void Run(int level, BlockMemo* memo) {
    if (memo == nullptr) {
      Compress(level);
      return;
    }
    const BlockMemo::Key key = KeyOf(level);
    std::optional<std::string> found;
    if (!last) found = memo->Find(key);
    if (found) {
      output = std::move(*found);
    } else {
      Compress(level);
      if (err) return;
    }
    memo->Keep(index, key, output);
  }

  void Compress(int level) {
    z_stream zs{};
    int rc = deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
      err = util::Error(zs.msg != nullptr ? zs.msg : zError(rc));
      return;
    }
    std::unique_ptr<z_stream, int (*)(z_stream*)> owned(&zs, deflateEnd);
    if (const std::string_view dictionary = Dictionary(); !dictionary.empty()) {
      rc = deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dictionary.data()),
                                static_cast<uInt>(dictionary.size()));
      if (rc != Z_OK) {
        err = util::Error(zs.msg != nullptr ? zs.msg : zError(rc));
        return;
      }
    }
    output.resize(deflateBound(&zs, static_cast<uLong>(input->size())) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input->data()));
    zs.avail_in = static_cast<uInt>(input->size());
    std::size_t produced = 0;
    auto run = [&](int flush) {
      for (;;) {
        if (produced == output.size()) output.resize(output.size() * 2);
        zs.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
        zs.avail_out = static_cast<uInt>(output.size() - produced);
        rc = deflate(&zs, flush);
        produced = output.size() - zs.avail_out;
        if (rc == Z_STREAM_ERROR) return false;
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_out != 0 && zs.avail_in == 0)) return true;
      }
    };
    // A sync flush ends every block on a byte boundary with an empty stored block;
    // the last block then closes the stream.
    if (!run(Z_SYNC_FLUSH) || (last && !run(Z_FINISH))) {
      err = util::Error(zs.msg != nullptr ? zs.msg : zError(rc));
      return;
    }
    output.resize(produced);
  }
};

}  // namespace

util::Error DeflateParallel(const ByteSource& source, int level, unsigned threads,
                            const std::function<util::Error(std::string_view bytes)>& sink,
                            const std::function<void(std::size_t input_bytes)>& consumed, BlockMemo* memo) {
  const unsigned workers = threads > 0 ? threads : util::WorkerCount();
  if (memo != nullptr) {
    // Picks the fastest hashing, once; hashing works without it.
    [[maybe_unused]] static const bool sodium_ready = sodium_init() >= 0;
  }
  // Blocks read ahead of the one being handed on: enough to keep every worker busy.
  const std::size_t ahead = std::size_t{4} * workers;

  std::mutex mu;
  std::condition_variable queued;    // workers wait for blocks
  std::condition_variable finished;  // the calling thread waits for the oldest block
  std::deque<std::shared_ptr<Block>> todo;
  bool stopping = false;
  auto work = [&] {
    for (;;) {
      std::shared_ptr<Block> block;
      {
        std::unique_lock lock(mu);
        queued.wait(lock, [&] { return stopping || !todo.empty(); });
        if (todo.empty()) return;
        block = std::move(todo.front());
        todo.pop_front();
      }
      block->Run(level, memo);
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

  std::shared_ptr<const std::string> previous;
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
    block->before = previous;
    block->last = ended;
    previous = input;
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
