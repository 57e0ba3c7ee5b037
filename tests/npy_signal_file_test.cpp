// The program's NPY signal reader and writer: the same frames from either
// element order, byte order and kind of file, what they refuse, and the
// header the writer leaves on a file and on a stream.
#include "cli/formats/npy_signal_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <complex>
#include <csignal>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/npy_test_files.h"
#include "tests/test_folder.h"

namespace {

using namespace sfilter;
using namespace sfilter::cli;
using namespace npytest;

// A 7 x 3 float32 signal, frame f channel c holding 10f + c, in both orders.
class NpySignalFile : public sft::TestInFolder {
 protected:
  NpySignalFile() : TestInFolder("npy_signal_file_test_") {}

  // The two counts are repeated by hand in the shape text "(7, 3)" of cOrder() and fortranOrder(),
  // so all of them change together. Seven frames also leave a short last block when read three at
  // a time: 3, 3, then 1.
  static constexpr std::uint64_t kFrames = 7;
  static constexpr std::uint64_t kChannels = 3;

  // The expected result for both element orders. Frame 2 channel 1 holds 21 and sits at index 2 *
  // 3 + 1 = 7.
  static std::vector<float> frameMajor() {
    std::vector<float> values;
    for (std::uint64_t f = 0; f < kFrames; ++f) {
      for (std::uint64_t c = 0; c < kChannels; ++c)
        values.push_back(static_cast<float>(10 * f + c));
    }
    return values;
  }

  static std::vector<std::byte> cOrder() {
    return npyFile("<f4", false, "(7, 3)", bytesOf(frameMajor()));
  }

  // The channel loop is outside here, so the values run 0, 10, ... 60, then 1, 11, and so on. The
  // shape text stays (7, 3), since only the order of the elements in memory differs.
  static std::vector<std::byte> fortranOrder() {
    std::vector<float> columns;
    for (std::uint64_t c = 0; c < kChannels; ++c) {
      for (std::uint64_t f = 0; f < kFrames; ++f) columns.push_back(static_cast<float>(10 * f + c));
    }
    return npyFile("<f4", true, "(7, 3)", bytesOf(columns));
  }

  // Opening and checking the file both happen in the NpyReader constructor, so a bad file throws
  // out of this helper. The refusal tests rely on that.
  std::unique_ptr<NpyReader> reader(const std::string& name, std::span<const std::byte> content) {
    writeRaw(path(name), content);
    return std::make_unique<NpyReader>(std::make_unique<files::InputFile>(path(name)));
  }

  // A FIFO in the test's folder, fed `content` by a thread, as a pipe feeds the program.
  class Fed {
   public:
    // The FIFO must exist before the thread opens it. The writing needs its own thread because
    // opening a FIFO for writing waits until some reader has opened the other end.
    Fed(const std::string& fifo, std::vector<std::byte> content) : fifo_(fifo) {
      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      feeder_ = std::thread([this, content = std::move(content)] { writeRaw(fifo_, content); });
    }
    // A reader that never came would leave the feeder waiting in open(): be one.
    ~Fed() {
      // With O_NONBLOCK, opening the read end returns at once even if no writer is there. The
      // descriptor stays open across join(), so a feeder still waiting finds its reader, and it is
      // closed only once the thread has ended.
      const int unblock = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
      feeder_.join();
      if (unblock >= 0) ::close(unblock);
    }
    // The thread's lambda holds `this`, so the object must stay where it was built.
    Fed(const Fed&) = delete;
    Fed& operator=(const Fed&) = delete;

   private:
    std::string fifo_;
    std::thread feeder_;
  };

  // O_EXCL makes the open fail if the file is already there, so a test can use each name only
  // once. The descriptor goes to the OutputFile and is not closed here.
  std::unique_ptr<files::OutputFile> output(const std::string& name) {
    const int fd = ::open(path(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    return std::make_unique<files::OutputFile>(fd, path(name), true, true);
  }

  // Everything the reader gives, `block` frames per call.
  static std::vector<float> readAll(NpyReader& reader, std::uint64_t block) {
    const std::uint64_t width = reader.layout().floatsPerFrame();
    std::vector<float> buffer(block * width);
    std::vector<float> all;
    // A count of 0 ends the loop. Only `got` frames are copied, because the last call may fill
    // just part of the buffer and the rest still holds values from the call before.
    while (const std::uint64_t got = reader.read(block, buffer)) {
      EXPECT_LE(got, block);
      all.insert(all.end(), buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(got * width));
    }
    return all;
  }
};

TEST_F(NpySignalFile, ReadsTheSameFramesFromEitherOrderInAnyBlockSize) {
  for (const bool fortran : {false, true}) {
    // One frame at a time, a size that does not divide 7, the whole signal at once, and more than
    // the signal has.
    for (const std::uint64_t block : {1u, 3u, 7u, 100u}) {
      SCOPED_TRACE(std::string(fortran ? "Fortran" : "C") + " order in blocks of " +
                   std::to_string(block));
      const auto npy = reader("in.npy", fortran ? fortranOrder() : cOrder());
      EXPECT_EQ(npy->layout().frames, kFrames);
      EXPECT_EQ(npy->layout().channels, kChannels);
      EXPECT_FALSE(npy->layout().complex);
      EXPECT_EQ(readAll(*npy, block), frameMajor());
    }
  }
}

TEST_F(NpySignalFile, ReadsBigEndianAndOneDimensionalFiles) {
  // Fortran order, big-endian, 2 frames x 2 channels: channel 0 = {1, 2}, channel 1 = {3, 4}.
  const std::vector<std::uint8_t> big{0x3f, 0x80, 0, 0, 0x40, 0x00, 0, 0,
                                      0x40, 0x40, 0, 0, 0x40, 0x80, 0, 0};
  // The bytes 3f 80 00 00 are 1.0 and 40 00 00 00 are 2.0, most significant byte first. Reading
  // one frame at a time gives {1, 3} and then {2, 4}, so the reader has to both swap bytes and
  // gather across channels.
  const auto bigReader = reader("big.npy", npyFile(">f4", true, "(2, 2)", bytesOf(big)));
  EXPECT_EQ(readAll(*bigReader, 1), (std::vector<float>{1, 3, 2, 4}));

  // A shape with one dim is a signal of one channel, with the dim as its frame count.
  const std::vector<float> mono{0.5f, -1.0f, 2.0f, 4.0f};
  const auto monoReader = reader("mono.npy", npyFile("<f4", false, "(4,)", bytesOf(mono)));
  EXPECT_EQ(monoReader->layout().channels, 1u);
  EXPECT_EQ(readAll(*monoReader, 3), mono);

  // One frame of two complex channels comes back as four floats, real part before imaginary part.
  const std::vector<std::complex<float>> pairs{{1, -1}, {2, -2}};
  const auto complexReader = reader("c8.npy", npyFile("<c8", false, "(1, 2)", bytesOf(pairs)));
  EXPECT_TRUE(complexReader->layout().complex);
  EXPECT_EQ(readAll(*complexReader, 1), (std::vector<float>{1, -1, 2, -2}));
}

TEST_F(NpySignalFile, ReadsAStreamInCOrder) {
  // The feeder has to be running before the reader opens the FIFO, as that open waits for a
  // writer. Declared first, it is also destroyed last, after the reader.
  const Fed fed(path("in.fifo"), cOrder());
  NpyReader npy(std::make_unique<files::InputFile>(path("in.fifo")));
  EXPECT_EQ(npy.layout().frames, kFrames);
  EXPECT_EQ(readAll(npy, 2), frameMajor());
}

TEST_F(NpySignalFile, ReadsNoMoreFramesThanTheBufferHolds) {
  const auto npy = reader("in.npy", cOrder());
  // Room for two frames with three asked for: the read is cut to 2 and is no error. StreamReader
  // in npy_test.cpp throws in the same situation.
  std::vector<float> small(2 * kChannels);
  EXPECT_EQ(npy->read(3, small), 2u);
}

TEST_F(NpySignalFile, RefusesWhatItCannotReadNamingTheFile) {
  // Sizes decide several cases: (7, 3) of float32 needs 84 bytes and gets 80, while (1,) needs 4
  // and gets 8. In "lying.npy" the four length bytes after the version read 0x7f000000, yet only
  // two bytes follow. Its length of 14 is given explicitly because the text holds zero bytes,
  // which would end it early.
  const struct {
    const char* name;
    std::vector<std::byte> content;
    const char* fragment;
  } cases[] = {
      {"cube.npy", npyFile("<f4", false, "(1, 2, 3)", pattern(24)), "found 3 dims"},
      {"scalar.npy", npyFile("<f4", false, "()", pattern(4)), "found 0 dims"},
      {"short.npy", npyFile("<f4", false, "(7, 3)", pattern(80)), "truncated"},
      {"long.npy", npyFile("<f4", false, "(1,)", pattern(8)), "4 trailing bytes"},
      {"f2.npy", npyFile("<f2", false, "(1,)", pattern(2)), "f2"},
      {"none.npy", npyFile("<f4", false, "(4, 0)", {}), "the signal has no channels"},
      {"lying.npy", bytesOf(std::string_view("\x93NUMPY\x02\x00\x00\x00\x00\x7f{}", 14)),
       "runs past the end"},
      {"empty.npy", {}, "not an NPY file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The result is dropped on purpose: building the reader is what must throw, before any frame
      // is asked for.
      reader(c.name, c.content);
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // rfind() from position 0 can match only at the very start, so this checks that the message
      // begins with the path.
      EXPECT_EQ(message.rfind(path(c.name) + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
}

// Fortran order holds one channel after another: a stream would have to be held whole.
TEST_F(NpySignalFile, RefusesAStreamOfSeveralChannelsInFortranOrder) {
  const Fed fed(path("in.fifo"), fortranOrder());
  try {
    // The constructor alone has to refuse, once the header from the FIFO has shown the element
    // order and the channel count.
    NpyReader npy(std::make_unique<files::InputFile>(path("in.fifo")));
    ADD_FAILURE() << "expected an error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot be read from a stream"), std::string::npos)
        << e.what();
  }
}

TEST_F(NpySignalFile, WriterRoundTripsThroughReadFile) {
  std::vector<std::complex<float>> first{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}};
  std::vector<std::complex<float>> second{{-1, -2}, {-3, -4}};
  // std::complex<float> is laid out as its real part followed by its imaginary part, so n values
  // can be viewed as 2n floats without a copy. The span is valid only as long as the vector is.
  const auto asFloats = [](const std::vector<std::complex<float>>& values) {
    return std::span(reinterpret_cast<const float*>(values.data()), 2 * values.size());
  };
  // Two complex channels make four floats a frame, so `first` is three frames and `second` one,
  // giving the shape (4, 2). No count is announced, so the header can be completed only by
  // finish().
  NpyWriter writer(output("out.npy"), 2, true, std::nullopt);
  writer.write(asFloats(first));
  // An empty write is allowed and adds no frame.
  writer.write({});
  writer.write(asFloats(second));
  writer.finish();

  const npy::Array array = npy::readFile(path("out.npy"));

  EXPECT_EQ(array.header.dtype, npy::DType::Complex64);
  EXPECT_EQ(array.header.shape, (std::vector<std::uint64_t>{4, 2}));
  EXPECT_FALSE(array.header.fortranOrder);
  EXPECT_EQ(array.header.dataOffset % 64, 0u);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(array.data, bytesOf(first));
}

TEST_F(NpySignalFile, WriterWithNoFramesWritesAnEmptyArray) {
  NpyWriter writer(output("empty.npy"), 5, false, std::nullopt);
  writer.finish();
  EXPECT_EQ(npy::readFile(path("empty.npy")).header.shape, (std::vector<std::uint64_t>{0, 5}));
}

TEST_F(NpySignalFile, WriterErrors) {
  NpyWriter writer(output("partial.npy"), 2, false, std::nullopt);
  // Three floats do not divide into frames of two channels. The refused write leaves the writer
  // usable, as the finish() after it still succeeds.
  const std::vector<float> three(3, 1.0f);
  EXPECT_THROW(writer.write(three), std::logic_error);  // one and a half frames
  writer.finish();
  EXPECT_THROW(writer.finish(), std::logic_error);
  // Exactly one whole frame, so that only the earlier finish() can be the reason for the refusal.
  EXPECT_THROW(writer.write(std::span(three).first(2)), std::logic_error);

  EXPECT_THROW(NpyWriter(output("none.npy"), 0, false, std::nullopt), std::logic_error);

  // A file that cannot grow (a limit on this process's file size, lifted
  // again after): the failure may show at a write or only at the end.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 64;  // less than the header
  // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error code that the writer can report.
  void (*const handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  auto full = output("full.npy");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    // Built inside the try because the constructor, too, may be where the failure shows.
    NpyWriter limited(std::move(full), 1, false, std::nullopt);
    limited.write(three);
    limited.finish();
  } catch (const std::runtime_error&) {
    threw = true;
  }
  // The limit and the handler belong to the whole process, so both are put back before the result
  // is checked.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  EXPECT_TRUE(threw);
}

TEST_F(NpySignalFile, UnfinishedWriterLeavesAFileReadersReject) {
  {
    NpyWriter writer(output("crashed.npy"), 1, false, std::nullopt);
    // Two whole frames are handed over, so the skipped finish() is the only thing that makes the
    // file unreadable.
    writer.write(std::vector<float>{1.0f, 2.0f});
  }
  EXPECT_THROW(npy::readFile(path("crashed.npy")), npy::Error);
}

// A stream cannot be rewritten: its header holds the frame count from the
// start, and the writer holds the frames written to it.
TEST_F(NpySignalFile, WriterToAStreamAnnouncesItsFrameCountFirst) {
  const std::vector<float> frames{1, 2, 3, 4, 5, 6};
  const auto pipeWriter = [](int fd) {
    return std::make_unique<files::OutputFile>(fd, "the pipe", false, true);
  };
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    // Three frames of two channels are announced, and one and then two of them are written.
    NpyWriter writer(pipeWriter(ends[1]), 2, false, 3);
    writer.write(std::span(frames).first(2));
    writer.write(std::span(frames).subspan(2));
    writer.finish();
  }
  // Writing is over before reading begins, on one thread. That works only because header and data
  // fit in the pipe's own buffer.
  std::vector<std::byte> sent(1024);
  std::size_t got = 0;
  // End of file comes only when the write end is closed, which is why the writer lives in an inner
  // scope. A failed read gives -1, which keeps the loop condition true, so the assertion is what
  // stops it.
  while (const ssize_t n = ::read(ends[0], sent.data() + got, sent.size() - got)) {
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  ::close(ends[0]);
  const npy::Array array = npy::readBytes(std::span(sent).first(got));
  EXPECT_EQ(array.header.shape, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(array.data, bytesOf(frames));

  ASSERT_EQ(::pipe(ends), 0);
  {
    // Four frames are announced and three written. More could still follow any write, so the
    // shortfall shows only at finish().
    NpyWriter writer(pipeWriter(ends[1]), 2, false, 4);
    writer.write(frames);
    try {
      writer.finish();
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "the pipe: 3 frames written where the header announced 4");
    }
  }
  ::close(ends[0]);

  ASSERT_EQ(::pipe(ends), 0);
  // With no count to announce, the header could not be completed later, so the constructor refuses
  // a stream.
  EXPECT_THROW(NpyWriter(pipeWriter(ends[1]), 1, false, std::nullopt), std::logic_error);
  ::close(ends[0]);
}

}  // namespace
