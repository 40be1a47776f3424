// The read-ahead cache over plain in-memory sources: the byte stream it
// produces, its chunk boundaries, the padding to 300 blocks, the waiting
// rule, aborts and the error texts.
#include <gtest/gtest.h>

#include <random>

#include "memory_source.h"
#include "platform/clock.h"
#include "recording/engine_state.h"
#include "recording/read_ahead_cache.h"

using recording::CacheFileEntry;
using recording::TReadAheadCache;
using testsrc::MemoryFiles;
using testsrc::MemorySource;
using testsrc::Pattern;

namespace {

constexpr int32_t kMiB = 1048576;

struct Taken {
  std::vector<uint8_t> bytes;
  std::vector<int32_t> lengths;
  bool ended = false;  // a take returned 0
};

enum class TakeBy { Copy, Chunk };  // into a transfer buffer, as a disc session; the chunk itself, as an image file

// Takes chunks as the write thread does (under the shared lock) until the
// end of data or the time limit.
Taken TakeAll(TReadAheadCache& cache, platform::CriticalSection& cs, unsigned limitMs = 20000,
              std::function<void(size_t)> afterTake = nullptr, TakeBy by = TakeBy::Copy) {
  Taken t;
  std::vector<uint8_t> buffer(recording::kTransferBufferSize);
  std::unique_ptr<recording::CacheChunk> chunk;
  const uint64_t until = platform::TickCountMs() + limitMs;
  while (platform::TickCountMs() < until) {
    int32_t n;
    {
      platform::CriticalSectionLock guard(cs);
      if (by == TakeBy::Copy) {
        n = cache.TakeChunk(buffer.data(), buffer.size());
      } else {
        n = cache.TakeChunk(chunk);
        EXPECT_EQ(n > 0, chunk != nullptr);
        if (n > 0) buffer.assign(chunk->Data, chunk->Data + n);
      }
    }
    if (n == 0) {
      t.ended = true;
      break;
    }
    if (n < 0) {
      cache.WaitForData(5);
      continue;
    }
    t.lengths.push_back(n);
    t.bytes.insert(t.bytes.end(), buffer.begin(), buffer.begin() + n);
    if (afterTake) afterTake(t.lengths.size());
  }
  return t;
}

std::vector<uint8_t> Blocks(size_t count, uint32_t seed) { return Pattern(count * 2048, seed); }

void AppendPadded(std::vector<uint8_t>& stream, const std::vector<uint8_t>& data) {
  stream.insert(stream.end(), data.begin(), data.end());
  stream.resize((stream.size() + 2047) / 2048 * 2048, 0);
}

bool WaitFor(const std::function<bool()>& done, unsigned ms = 10000) {
  const uint64_t until = platform::TickCountMs() + ms;
  while (!done()) {
    if (platform::TickCountMs() > until) return false;
    platform::SleepMs(2);
  }
  return true;
}

class CacheTest : public ::testing::Test {
 protected:
  platform::CriticalSection cs;
  recording::CriticalSectionShare share{cs};
  MemoryFiles files;

  std::unique_ptr<TReadAheadCache> Compilation(std::vector<uint8_t> metadata, std::vector<CacheFileEntry> table,
                                            int64_t imageSize, bool pad, int32_t chunk = 65536,
                                            int32_t cacheSize = 4 * kMiB, MemorySource** sourceOut = nullptr) {
    auto* source = new MemorySource(std::move(metadata), std::move(table), files);
    if (sourceOut) *sourceOut = source;
    return std::unique_ptr<TReadAheadCache>(
        new TReadAheadCache(cacheSize, share, chunk, pad, imageSize, std::unique_ptr<MemorySource>(source), ""));
  }
};

}  // namespace

// Metadata, then each data file in table order padded to whole blocks;
// folders, entries without a source and empty files give no bytes; chunks
// carry exactly ChunkSize bytes except the last one.
TEST_F(CacheTest, StreamsMetadataThenFilesInTableOrderOnBlockBoundaries) {
  const std::pair<int32_t, TakeBy> cases[] = {
      {65536, TakeBy::Copy}, {55296, TakeBy::Copy}, {65536, TakeBy::Chunk}, {8 * 2048, TakeBy::Chunk}};
  for (const auto& [chunk, by] : cases) {
    SCOPED_TRACE(chunk);
    SCOPED_TRACE(by == TakeBy::Copy ? "copy" : "chunk");
    const std::vector<uint8_t> meta = Blocks(151, 1);  // ends inside a chunk
    files.files["C:\\a.bin"] = Pattern(100000, 2);
    files.files["C:\\one.txt"] = Pattern(1, 3);
    files.files["C:\\empty"] = {};
    files.files["C:\\c.bin"] = Pattern(3 * 65536 + 4095, 4);
    std::vector<CacheFileEntry> table = {
        {"", 0, 0x10},                   // a folder entry
        {"C:\\a.bin", 100000, 0x20},
        {"C:\\one.txt", 1, 0x20},
        {"C:\\empty", 0, 0x20},
        {"", 5000, 0x20},                 // no source path
        {"C:\\c.bin", 3 * 65536 + 4095, 0x20},
        {"C:\\DIR", 2048, 0x10},          // a folder entry with a size
    };
    std::vector<uint8_t> expected = meta;
    AppendPadded(expected, files.files["C:\\a.bin"]);
    AppendPadded(expected, files.files["C:\\one.txt"]);
    AppendPadded(expected, files.files["C:\\c.bin"]);
    MemorySource* source = nullptr;
    auto cache = Compilation(meta, table, int64_t(expected.size()), false, chunk, 4 * kMiB, &source);
    EXPECT_EQ(recording::Engine().ChunkSize.load(), chunk);
    EXPECT_FALSE(cache->PadToMinimum());
    Taken t = TakeAll(*cache, cs, 20000, nullptr, by);
    ASSERT_TRUE(t.ended);
    ASSERT_EQ(t.bytes.size(), expected.size());
    EXPECT_TRUE(t.bytes == expected);
    for (size_t i = 0; i + 1 < t.lengths.size(); ++i) EXPECT_EQ(t.lengths[i], chunk) << i;
    EXPECT_EQ(t.lengths.back(), int32_t(expected.size() % chunk));
    EXPECT_TRUE(cache->Finished());
    EXPECT_TRUE(cache->Primed());
    EXPECT_EQ(cache->ErrorText(), "");
    EXPECT_EQ(cache->RemainingBytes(), 0);
    EXPECT_TRUE(source->released);
    EXPECT_EQ(cache->CurrentFile(), "C:\\c.bin");
    EXPECT_EQ(files.opens.load(), 3);  // the empty file is never opened
    files.opens = 0;
    if (by == TakeBy::Chunk) continue;
    // After the end, takes keep answering "end of data".
    platform::CriticalSectionLock guard(cs);
    std::vector<uint8_t> buffer(recording::kTransferBufferSize);
    EXPECT_EQ(cache->TakeChunk(buffer.data(), buffer.size()), 0);
  }
}

// An image file's session: chunks of 1 MiB taken as they are and given
// back, files read in calls as large as a chunk, and the same bytes as
// through the copy, the padding to 300 blocks included.
TEST_F(CacheTest, ImageFileChunksAreReadLargeAndHandedOverWhole) {
  const int32_t chunk = recording::kImageFileChunkSize;
  const std::vector<uint8_t> meta = Blocks(16, 1);
  files.files["C:\\big"] = Pattern(5 * size_t(kMiB) + 777, 2);
  files.files["C:\\small"] = Pattern(3000, 3);
  std::vector<uint8_t> expected = meta;
  AppendPadded(expected, files.files["C:\\big"]);
  AppendPadded(expected, files.files["C:\\small"]);
  // A cache of 2 MiB holds one queued chunk: the producer waits for every take.
  auto cache = Compilation(meta, {{"C:\\big", 5 * kMiB + 777, 0x20}, {"C:\\small", 3000, 0x20}},
                           int64_t(expected.size()), false, chunk, 2 * kMiB);
  Taken t = TakeAll(*cache, cs, 20000, nullptr, TakeBy::Chunk);
  ASSERT_TRUE(t.ended);
  EXPECT_TRUE(t.bytes == expected);
  ASSERT_EQ(t.lengths.size(), 6u);
  for (size_t i = 0; i + 1 < t.lengths.size(); ++i) EXPECT_EQ(t.lengths[i], chunk) << i;
  EXPECT_EQ(t.lengths.back(), int32_t(expected.size() - 5 * size_t(chunk)));
  EXPECT_EQ(files.largestRead.load(), uint32_t(chunk));
  EXPECT_EQ(cache->RemainingBytes(), 0);

  // A small image padded to 300 blocks: data and zeros as through the copy.
  files.files["C:\\f"] = Pattern(10 * 2048 - 100, 8);
  auto padded = Compilation(Blocks(90, 7), {{"C:\\f", 10 * 2048 - 100, 0x20}}, 204800, true, chunk);
  Taken p = TakeAll(*padded, cs, 20000, nullptr, TakeBy::Chunk);
  ASSERT_TRUE(p.ended);
  ASSERT_EQ(p.bytes.size(), 614400u);
  EXPECT_EQ(p.lengths, (std::vector<int32_t>{204800, 409600}));
  EXPECT_TRUE(std::all_of(p.bytes.begin() + 204800, p.bytes.end(), [](uint8_t b) { return b == 0; }));
}

// Into an image file the small files the listing did not keep are read
// ahead in batches of bounded files and bytes, each once and in table
// order; the large file, the kept one and a file whose bytes did not come
// are opened at their turn, and one that shrank is refused there as ever.
// A disc session, and a source that reads nothing ahead, open every file.
TEST_F(CacheTest, ImageFileSmallFilesAreReadAheadInBatches) {
  std::vector<CacheFileEntry> table;
  std::vector<uint8_t> expected;
  std::vector<std::string> small;  // read ahead, in table order
  for (int i = 0; i < 700; ++i) {
    const std::string name = "C:\\s" + std::to_string(i);
    const size_t size = i == 350 ? 200000 : size_t(1 + (i * 7919) % 12000);  // one large file among them
    files.files[name] = Pattern(size, uint32_t(i));
    table.push_back({name, int64_t(size), 0x20});
    if (i == 100) table.push_back({"", 0, 0x10});  // a folder entry
    if (i == 350 || i == 500) continue;
    small.push_back(name);
  }
  // One file comes with the bytes the listing kept: not read again.
  table[501].Contents = std::make_shared<const std::vector<uint8_t>>(files.files["C:\\s500"]);
  for (const CacheFileEntry& e : table)
    if (!e.SourcePath.empty()) AppendPadded(expected, files.files[e.SourcePath]);
  const int32_t image = recording::kImageFileChunkSize;
  struct Case {
    int32_t chunk;
    bool sourceReadsAhead;
    int opens;
  } cases[] = {{image, true, 1}, {image, false, 699}, {65536, true, 699}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chunk) + (c.sourceReadsAhead ? ", the source reads ahead" : ""));
    files.opens = 0;
    files.readsAhead = c.sourceReadsAhead;
    files.aheadBatches.clear();
    auto cache = Compilation({}, table, int64_t(expected.size()), false, c.chunk, 4 * kMiB);
    Taken t = TakeAll(*cache, cs, 20000, nullptr, c.chunk == image ? TakeBy::Chunk : TakeBy::Copy);
    ASSERT_TRUE(t.ended);
    ASSERT_TRUE(cache->WaitUntilEnded(5000));
    EXPECT_EQ(cache->ErrorText(), "");
    EXPECT_TRUE(t.bytes == expected);
    EXPECT_EQ(files.opens.load(), c.opens);
    std::vector<std::string> ahead;
    for (const auto& batch : files.aheadBatches) {
      EXPECT_LE(batch.size(), recording::kReadAheadBatchFiles);
      int64_t bytes = 0;
      for (const std::string& path : batch) bytes += int64_t(files.files[path].size());
      EXPECT_LT(bytes, recording::kReadAheadBatchBytes + recording::kReadAheadFileLimit);
      ahead.insert(ahead.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(ahead, c.chunk == image && c.sourceReadsAhead ? small : std::vector<std::string>());
  }

  // A small file that shrank after the listing: no bytes ahead, opened at
  // its turn and refused with its name.
  files.shrunkTo["C:\\s600"] = 10;
  files.readsAhead = true;
  auto cache = Compilation({}, table, int64_t(expected.size()), false, image, 4 * kMiB);
  Taken t = TakeAll(*cache, cs, 20000, nullptr, TakeBy::Chunk);
  EXPECT_TRUE(t.ended);
  ASSERT_TRUE(cache->WaitUntilEnded(5000));
  EXPECT_EQ(cache->ErrorText(), "CAN'T OPEN FILE \"C:\\s600\" OR FILE IS IN USES BY OTHER SOFTWARE");
}

// Into an image file the producer at the limit sleeps until the queue is
// down to half of it, keeps its priority, and fills the chunks given back
// instead of new ones, however many the consumer gives back at once.
TEST_F(CacheTest, ImageFileProducerRefillsFromHalfTheLimitWithTheChunksGivenBack) {
  const int32_t chunk = recording::kImageFileChunkSize;
  files.files["C:\\big"] = Pattern(40 * size_t(kMiB) + 5, 4);
  std::vector<uint8_t> expected;
  AppendPadded(expected, files.files["C:\\big"]);
  // 8 MiB: Capacity 8, at most 7 queued, going on again at 3.
  auto cache = Compilation({}, {{"C:\\big", 40 * kMiB + 5, 0x20}}, int64_t(expected.size()), false, chunk, 8 * kMiB);
  ASSERT_EQ(cache->Capacity(), 8);
  ASSERT_TRUE(WaitFor([&] { return cache->QueuedChunks() == 7; }));
  EXPECT_EQ(cache->PriorityLevel(), 2);  // a disc session's producer would be at the idle step now

  Taken t;
  std::unique_ptr<recording::CacheChunk> held;
  auto take = [&](size_t count) {
    platform::CriticalSectionLock guard(cs);
    for (size_t i = 0; i < count; ++i) {
      const int32_t n = cache->TakeChunk(held);
      if (n <= 0) {
        t.ended = n == 0;
        return;
      }
      t.lengths.push_back(n);
      t.bytes.insert(t.bytes.end(), held->Data, held->Data + n);
    }
  };
  take(3);
  platform::SleepMs(100);
  EXPECT_EQ(cache->QueuedChunks(), 4u);  // not yet half
  take(1);
  ASSERT_TRUE(WaitFor([&] { return cache->QueuedChunks() == 7; }));
  // Everything queued taken at once, again and again: every chunk but the
  // last one taken goes back to the producer.
  while (!t.ended && cache->RemainingBytes() > 7 * chunk) {
    if (!WaitFor([&] { return cache->QueuedChunks() == 7 || cache->RemainingBytes() <= 7 * chunk; })) break;
    take(8);
  }
  Taken rest = TakeAll(*cache, cs, 20000, nullptr, TakeBy::Chunk);
  ASSERT_TRUE(rest.ended);
  t.bytes.insert(t.bytes.end(), rest.bytes.begin(), rest.bytes.end());
  EXPECT_TRUE(t.bytes == expected);
  EXPECT_LE(cache->ChunksAllocated(), cache->Capacity() + 1);
  EXPECT_EQ(cache->PriorityLevel(), 2);
}

// A consumer asleep on WaitForData is woken by the chunk that gets queued,
// not by the end of its wait.
TEST_F(CacheTest, AConsumerWaitingForDataWakesWhenAChunkIsQueued) {
  for (int32_t chunk : {65536, int32_t(recording::kImageFileChunkSize)}) {
    SCOPED_TRACE(chunk);
    platform::Event gate(true, false);
    files.readGate = &gate;
    files.files["C:\\slow"] = Pattern(5000, 1);
    auto cache = Compilation({}, {{"C:\\slow", 5000, 0x20}}, 3 * 2048, false, chunk);
    platform::Thread opener([&] {
      platform::SleepMs(50);
      gate.Set();
    });
    const uint64_t start = platform::TickCountMs();
    cache->WaitForData(120000);
    EXPECT_LT(platform::TickCountMs() - start, 60000u);
    EXPECT_EQ(cache->QueuedChunks(), 1u);
    opener.Join();
    files.readGate = nullptr;
  }
}

// An image of 100 blocks with WritePostGap: 204,800 bytes of image and
// 409,600 zero bytes in chunks of their own; without it, no padding.
TEST_F(CacheTest, PadsSmallImagesTo300BlocksOnlyWhenAsked) {
  for (bool pad : {true, false}) {
    SCOPED_TRACE(pad);
    const std::vector<uint8_t> meta = Blocks(90, 7);
    files.files["C:\\f"] = Pattern(10 * 2048 - 100, 8);
    std::vector<uint8_t> expected = meta;
    AppendPadded(expected, files.files["C:\\f"]);
    ASSERT_EQ(expected.size(), 204800u);
    auto cache = Compilation(meta, {{"C:\\f", 10 * 2048 - 100, 0x20}}, 204800, pad);
    EXPECT_EQ(cache->PadToMinimum(), pad);
    Taken t = TakeAll(*cache, cs);
    ASSERT_TRUE(t.ended);
    if (pad) {
      ASSERT_EQ(t.bytes.size(), 614400u);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.bytes.begin()));
      EXPECT_TRUE(std::all_of(t.bytes.begin() + 204800, t.bytes.end(), [](uint8_t b) { return b == 0; }));
      // 3 full data chunks and one of 8,192 bytes, then 6 full zero chunks and one of 16,384.
      const std::vector<int32_t> lengths = {65536, 65536, 65536, 8192, 65536, 65536, 65536,
                                            65536, 65536, 65536, 16384};
      EXPECT_EQ(t.lengths, lengths);
      EXPECT_EQ(cache->PadBytes(), 409600);
    } else {
      EXPECT_TRUE(t.bytes == expected);
      EXPECT_EQ(cache->PadBytes(), 204800);  // still the image size
    }
    EXPECT_EQ(cache->RemainingBytes(), 0);
  }
}

// An ISO image file of 3,000 bytes: one chunk of 4,096 bytes whatever
// WritePostGap says; no metadata is read.
TEST_F(CacheTest, StreamsAnIsoImageFileRoundedToAWholeBlock) {
  files.files["C:\\img.iso"] = Pattern(3000, 9);
  for (bool pad : {true, false}) {
    auto* source = new MemorySource(Blocks(20, 1), {}, files);
    TReadAheadCache cache(4 * kMiB, share, 65536, pad, 4096, std::unique_ptr<MemorySource>(source), "C:\\img.iso");
    EXPECT_FALSE(cache.PadToMinimum());
    Taken t = TakeAll(cache, cs);
    ASSERT_TRUE(t.ended);
    ASSERT_EQ(t.lengths, std::vector<int32_t>{4096});
    EXPECT_TRUE(std::equal(files.files["C:\\img.iso"].begin(), files.files["C:\\img.iso"].end(), t.bytes.begin()));
    EXPECT_TRUE(std::all_of(t.bytes.begin() + 3000, t.bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(cache.CurrentFile(), "C:\\img.iso");
    EXPECT_FALSE(source->released);
  }
}

// An empty compilation: metadata only, its last partial chunk queued after
// the (empty) entry phase; Primed at draining.
TEST_F(CacheTest, EmptyCompilationQueuesTheMetadataOnly) {
  const std::vector<uint8_t> meta = Blocks(150, 11);
  auto cache = Compilation(meta, {{"", 0, 0x10}}, 150 * 2048, false);
  Taken t = TakeAll(*cache, cs);
  ASSERT_TRUE(t.ended);
  EXPECT_TRUE(t.bytes == meta);
  EXPECT_EQ(t.lengths, (std::vector<int32_t>{65536, 65536, 65536, 65536, 45056}));
  EXPECT_TRUE(cache->Primed());
}

// Capacity is CacheSize div ChunkSize; the producer holds at most
// Capacity - 1 chunks, becomes Primed when it waits, idles meanwhile, and
// still honours an abort while waiting inside the metadata.
TEST_F(CacheTest, WaitsAtCapacityMinusOneAndHonoursAnAbortInTheMetadata) {
  {
    auto cache = Compilation(Blocks(10, 1), {}, 10 * 2048, false, 55296, 2 * kMiB);
    EXPECT_EQ(cache->Capacity(), 37);
    TakeAll(*cache, cs);
  }
  const std::vector<uint8_t> meta = Blocks(32 * 80, 5);  // 80 chunks: more than the cache
  auto cache = Compilation(meta, {}, int64_t(meta.size()), false);
  ASSERT_EQ(cache->Capacity(), 64);
  ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));
  platform::SleepMs(50);
  EXPECT_EQ(cache->QueuedChunks(), 63u);
  EXPECT_FALSE(cache->Finished());
  cache->RequestAbort();
  ASSERT_TRUE(cache->WaitUntilEnded(5000));
  EXPECT_TRUE(cache->Finished());
  EXPECT_EQ(cache->QueuedChunks(), 0u);
  EXPECT_EQ(cache->ErrorText(), "OPERATION ABORTED BY USER");
  platform::CriticalSectionLock guard(cs);
  std::vector<uint8_t> buffer(recording::kTransferBufferSize);
  EXPECT_EQ(cache->TakeChunk(buffer.data(), buffer.size()), 0);  // bytes remain, yet the end
  EXPECT_GT(cache->RemainingBytes(), 0);
}

// Files larger than the cache: the producer waits at the limit at the idle
// step, and runs at the normal step once the consumer has emptied the queue.
TEST_F(CacheTest, StepsItsPriorityWithTheFillLevel) {
  files.files["C:\\big"] = Pattern(200 * 65536, 3);
  files.readDelayMs = 2;  // a slow disk: the steps last long enough to be seen
  auto cache = Compilation(Blocks(32, 1), {{"C:\\big", 200 * 65536, 0x20}}, 201 * 65536, false);
  ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));
  ASSERT_TRUE(WaitFor([&] { return cache->PriorityLevel() == 0; }));
  EXPECT_EQ(cache->QueuedChunks(), 63u);
  // Empty most of the queue at once: the producer's next note of the
  // queue length is below a quarter of Capacity.
  std::vector<uint8_t> buffer(recording::kTransferBufferSize);
  std::vector<uint8_t> got;
  {
    platform::CriticalSectionLock guard(cs);
    for (int i = 0; i < 60; ++i) {
      const int32_t n = cache->TakeChunk(buffer.data(), buffer.size());
      ASSERT_EQ(n, 65536);
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
  }
  bool sawNormal = false;
  for (uint64_t until = platform::TickCountMs() + 2000; !sawNormal && platform::TickCountMs() < until;)
    sawNormal = cache->PriorityLevel() == 3;
  EXPECT_TRUE(sawNormal);
  Taken t = TakeAll(*cache, cs);
  ASSERT_TRUE(t.ended);
  EXPECT_EQ(got.size() + t.bytes.size(), size_t(201 * 65536));
}

// Nothing queued yet: -1; the consumer asks again later.
TEST_F(CacheTest, TakeAnswersMinusOneWhileNothingIsQueued) {
  platform::Event gate(true, false);
  files.readGate = &gate;
  files.files["C:\\slow"] = Pattern(5000, 1);
  auto cache = Compilation({}, {{"C:\\slow", 5000, 0x20}}, 3 * 2048, false);
  std::vector<uint8_t> buffer(recording::kTransferBufferSize);
  platform::SleepMs(20);
  {
    platform::CriticalSectionLock guard(cs);
    EXPECT_EQ(cache->TakeChunk(buffer.data(), buffer.size()), -1);
  }
  EXPECT_FALSE(cache->Primed());
  gate.Set();
  Taken t = TakeAll(*cache, cs);
  ASSERT_TRUE(t.ended);
  EXPECT_EQ(t.lengths, std::vector<int32_t>{3 * 2048});
}

// An abort while the consumer takes: the queue is dropped, takes answer 0
// though bytes remain, and the message is the abort's unless one was set.
TEST_F(CacheTest, AbortDuringTakesDropsTheQueue) {
  for (bool errorFirst : {false, true}) {
    files.files["C:\\big"] = Pattern(300 * 65536, 3);
    auto cache = Compilation(Blocks(32, 1), {{"C:\\big", 300 * 65536, 0x20}}, 301 * 65536, false);
    Taken t = TakeAll(*cache, cs, 20000, [&](size_t n) {
      if (n == 10) {
        if (errorFirst) cache->SetErrorText("WRITER ERROR [X]");
        cache->RequestAbort();
      }
    });
    ASSERT_TRUE(t.ended);
    ASSERT_TRUE(cache->WaitUntilEnded(5000));
    EXPECT_LT(t.bytes.size(), size_t(301 * 65536));
    EXPECT_TRUE(std::equal(t.bytes.begin(), t.bytes.begin() + 65536, Blocks(32, 1).begin()));
    EXPECT_EQ(cache->ErrorText(), errorFirst ? "WRITER ERROR [X]" : "OPERATION ABORTED BY USER");
    EXPECT_EQ(cache->QueuedChunks(), 0u);
    EXPECT_GT(cache->RemainingBytes(), 0);
  }
}

// A source file that cannot be opened ends the cache with the message
// naming it; what was read before stays queued until the object goes.
TEST_F(CacheTest, ReportsAFileThatCannotBeOpened) {
  files.files["C:\\ok"] = Pattern(70000, 1);
  auto cache = Compilation(Blocks(16, 1), {{"C:\\ok", 70000, 0x20}, {"C:\\DATA\\gone.txt", 10, 0x20}},
                           16 * 2048 + 36 * 2048 + 2048, false);
  ASSERT_TRUE(cache->WaitUntilEnded(5000));
  EXPECT_TRUE(cache->Finished());
  EXPECT_EQ(cache->ErrorText(),
            "CAN'T OPEN FILE \"C:\\DATA\\gone.txt\" OR FILE IS IN USES BY OTHER SOFTWARE");
  EXPECT_EQ(cache->CurrentFile(), "C:\\DATA\\gone.txt");
  EXPECT_GE(cache->QueuedChunks(), 1u);

}

TEST_F(CacheTest, UnreadableEntryEndsWithInternalError) {
  files.files["C:\\ok"] = Pattern(70000, 1);
  auto* source = new MemorySource(Blocks(16, 1), {{"C:\\ok", 70000, 0x20}, {"C:\\x", 5, 0x20}}, files);
  source->unreadableIndex = 1;
  TReadAheadCache cache(4 * kMiB, share, 65536, false, 16 * 2048 + 36 * 2048 + 2048,
                     std::unique_ptr<MemorySource>(source), "");
  ASSERT_TRUE(cache.WaitUntilEnded(5000));
  EXPECT_EQ(cache.ErrorText(), "INTERNAL ERROR 0005");
  EXPECT_TRUE(cache.Finished());
  Taken t = TakeAll(cache, cs, 2000);
  EXPECT_TRUE(t.ended);  // the queued chunks are still handed out, then the end
}

// A file that shrank since it was added ends the session with the
// file's message: zeros in its place would pass for a good copy. The data
// before it is still handed out, then the end.
TEST_F(CacheTest, AShrunkFileEndsTheSessionWithItsName) {
  files.files["C:\\a"] = Pattern(10000, 1);
  files.files["C:\\b"] = Pattern(3000, 2);
  files.shrunkTo["C:\\b"] = 1000;
  auto cache = Compilation({}, {{"C:\\a", 10000, 0x20}, {"C:\\b", 3000, 0x20}}, 7 * 2048, false);
  ASSERT_TRUE(cache->WaitUntilEnded(5000));
  EXPECT_EQ(cache->ErrorText(), "CAN'T OPEN FILE \"C:\\b\" OR FILE IS IN USES BY OTHER SOFTWARE");
  EXPECT_EQ(cache->CurrentFile(), "C:\\b");
  Taken t = TakeAll(*cache, cs, 2000);
  EXPECT_TRUE(t.ended);
  EXPECT_LT(t.bytes.size(), size_t(7 * 2048));
}

// A consumer that takes at random moments gets the very same stream as an
// eager one: the order never depends on timing.
TEST_F(CacheTest, StreamDoesNotDependOnTheConsumersPace) {
  std::vector<CacheFileEntry> table;
  std::vector<uint8_t> expected = Blocks(40, 99);
  std::mt19937 rng(5);
  for (int i = 0; i < 60; ++i) {
    const size_t size = rng() % 150000;
    const std::string name = "C:\\f" + std::to_string(i);
    files.files[name] = Pattern(size, uint32_t(i));
    table.push_back({name, int64_t(size), 0x20});
    AppendPadded(expected, files.files[name]);
  }
  auto cache = Compilation(Blocks(40, 99), table, int64_t(expected.size()), true, 55296, 2 * kMiB);
  Taken t = TakeAll(*cache, cs, 30000, [&](size_t) {
    if (rng() % 4 == 0) platform::SleepMs(rng() % 3);
  });
  ASSERT_TRUE(t.ended);
  EXPECT_TRUE(t.bytes == expected);
}

// Destroying a cache whose producer still waits for room ends its thread.
TEST_F(CacheTest, DestroyingARunningCacheEndsItsThread) {
  files.files["C:\\big"] = Pattern(100 * 65536, 3);
  auto cache = Compilation({}, {{"C:\\big", 100 * 65536, 0x20}}, 100 * 65536, false);
  ASSERT_TRUE(WaitFor([&] { return cache->Primed(); }));
  const uint64_t start = platform::TickCountMs();
  cache.reset();  // asks the producer to stop and joins it
  EXPECT_LT(platform::TickCountMs() - start, 2000u);
}
