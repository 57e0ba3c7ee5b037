// The program's NPY signal reader and writer: the same frames from either
// element order, byte order and kind of file, what they refuse, and the
// header the writer leaves on a file and on a stream.
#include "cli/formats/npy_signal_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <csignal>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/npy_test_files.h"
#include "tests/support/test_folder.h"

namespace {

using namespace sfilter;
using namespace sfilter::cli;
using namespace npytest;

// A 7 x 3 float32 signal, frame f channel c holding 10f + c, in both orders.
class NpySignalFile : public sft::TestInFolder {
 protected:
  NpySignalFile() : TestInFolder("npy_signal_file_test_") {}

  static constexpr std::uint64_t kFrames = 7;
  static constexpr std::uint64_t kChannels = 3;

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

  // Holds 0, 10, ... 60, then 1, 11, ... 61, then 2, 12, ... 62. The shape stays (7, 3) as in
  // cOrder(); the order flag and the arrangement of the data change together, so a reader that
  // ignored the flag would give wrong frames.
  static std::vector<std::byte> fortranOrder() {
    std::vector<float> columns;
    for (std::uint64_t c = 0; c < kChannels; ++c) {
      for (std::uint64_t f = 0; f < kFrames; ++f) columns.push_back(static_cast<float>(10 * f + c));
    }
    return npyFile("<f4", true, "(7, 3)", bytesOf(columns));
  }

  // The file has to be written before InputFile opens it. For content the reader refuses, this
  // call itself throws, which RefusesWhatItCannotReadNamingTheFile relies on.
  std::unique_ptr<NpyReader> reader(const std::string& name, std::span<const std::byte> content) {
    writeRaw(path(name), content);
    return std::make_unique<NpyReader>(std::make_unique<files::InputFile>(path(name)));
  }

  // A FIFO in the test's folder, fed `content` by a thread, as a pipe feeds the program.
  class Fed {
   public:
    // The FIFO is made before the thread starts, so that the feeder finds it. Opening a FIFO for
    // writing waits for a reader, hence a thread of its own while the test goes on to open the
    // other end.
    Fed(const std::string& fifo, std::vector<std::byte> content) : fifo_(fifo) {
      EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      feeder_ = std::thread([this, content = std::move(content)] { writeRaw(fifo_, content); });
    }
    // A reader that never came would leave the feeder waiting in open(): be one.
    ~Fed() {
      // With O_NONBLOCK this open returns at once, writer or not, and lets a feeder still waiting
      // in open() go on. It is closed after the join, so the feeder keeps a reader while it
      // writes; the content has to fit in the pipe's buffer, as nothing is read here.
      const int unblock = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
      feeder_.join();
      if (unblock >= 0) ::close(unblock);
    }
    Fed(const Fed&) = delete;
    Fed& operator=(const Fed&) = delete;

   private:
    std::string fifo_;
    std::thread feeder_;
  };

  // O_EXCL makes a name usable once per test folder. The third argument is true for these files
  // and false for the pipes further down; a writer to such a file may leave the frame count out,
  // one to a pipe may not.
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
    // read() returns frames, not floats, and 0 at the end: 7 frames in blocks of 3 come as 3, 3, 1
    // and then 0. A frame of two complex channels is four floats, hence the width.
    while (const std::uint64_t got = reader.read(block, buffer)) {
      EXPECT_LE(got, block);
      // Copy just the frames delivered: after a short last block, the rest of the buffer may still
      // hold samples of the block before.
      all.insert(all.end(), buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(got * width));
    }
    return all;
  }
};

TEST_F(NpySignalFile, ReadsTheSameFramesFromEitherOrderAndAxisInAnyBlockSize) {
  // The same 7 x 3 signal as (channels, frames): C order holds it channel
  // after channel, Fortran order frame after frame.
  std::vector<float> rows;
  // Gives 0, 10, ... 60, 1, 11, ..., the sequence fortranOrder() stores too, since (7, 3) in
  // Fortran order and (3, 7) in C order lay out the same bytes. In the same way frameMajor()
  // serves (7, 3) in C order and (3, 7) in Fortran order.
  for (std::uint64_t c = 0; c < kChannels; ++c) {
    for (std::uint64_t f = 0; f < kFrames; ++f) rows.push_back(static_cast<float>(10 * f + c));
  }
  std::vector<double> wideRows(rows.begin(), rows.end());
  const struct {
    const char* what;
    std::vector<std::byte> content;
    int timeAxis;
  } cases[] = {
      {"(frames, channels), C order", cOrder(), 0},
      {"(frames, channels), Fortran order", fortranOrder(), 0},
      {"(channels, frames), C order", npyFile("<f4", false, "(3, 7)", bytesOf(rows)), 1},
      {"(channels, frames), Fortran order", npyFile("<f4", true, "(3, 7)", bytesOf(frameMajor())),
       1},
      {"(channels, frames), C order, float64", npyFile("<f8", false, "(3, 7)", bytesOf(wideRows)),
       1},
  };
  for (const auto& c : cases) {
    // One frame at a time; 3, which leaves a short last block of 1; 7, the whole signal at once;
    // and 100, more than there is.
    for (const std::uint64_t block : {1u, 3u, 7u, 100u}) {
      SCOPED_TRACE(std::string(c.what) + " in blocks of " + std::to_string(block));
      writeRaw(path("in.npy"), c.content);
      NpyReader npy(std::make_unique<files::InputFile>(path("in.npy")), c.timeAxis);
      EXPECT_EQ(npy.layout().frames, kFrames);
      EXPECT_EQ(npy.layout().channels, kChannels);
      EXPECT_FALSE(npy.layout().complex);
      EXPECT_EQ(readAll(npy, block), frameMajor());
      EXPECT_EQ(npy.layoutWarning(), "");
    }
  }
}

// The warning names the file and the shape as read, and only where it
// read more channels than frames along the default axis.
TEST_F(NpySignalFile, WarnsOfMoreChannelsThanFramesAlongTheDefaultAxis) {
  // The warning needs strictly more channels than frames: (3, 3) gives none, and (2, 5) warns
  // along axis 0 but along axis 1 is 5 frames of 2 channels. A one-dimensional array has a single
  // channel; (0, 4) warns, since 4 channels exceed 0 frames.
  const struct {
    const char* shape;
    std::size_t values;
    int timeAxis;
    bool warns;
  } cases[] = {
      {"(2, 5)", 10, 0, true}, {"(2, 5)", 10, 1, false}, {"(5, 2)", 10, 0, false},
      {"(3, 3)", 9, 0, false}, {"(5,)", 5, 0, false},    {"(0, 4)", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " along axis " + std::to_string(c.timeAxis));
    writeRaw(path("in.npy"), npyFile("<f4", false, c.shape, pattern(4 * c.values)));
    const NpyReader npy(std::make_unique<files::InputFile>(path("in.npy")), c.timeAxis);
    const std::string warning = npy.layoutWarning();
    if (!c.warns) {
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_EQ(warning.rfind(path("in.npy") + ": read as ", 0), 0u) << warning;
      EXPECT_NE(warning.find("if its rows are channels, give --time-axis 1"), std::string::npos)
          << warning;
    }
  }
  writeRaw(path("wide.npy"), npyFile("<f4", false, "(2, 5)", pattern(40)));
  EXPECT_EQ(NpyReader(std::make_unique<files::InputFile>(path("wide.npy"))).layoutWarning(),
            path("wide.npy") + ": read as 2 frames x 5 channels (its shape, (2, 5), has more "
                               "channels than frames); if its rows are channels, give "
                               "--time-axis 1");
}

// Comparing encodings tells -0.0 from 0.0 and lets a NaN equal itself, payload included; float
// equality does neither.
std::uint32_t bitsOf(float value) { return std::bit_cast<std::uint32_t>(value); }

// A one-channel signal with one value per frame. `descr` must describe T as it lies in memory;
// nothing here checks the two against each other.
template <class T>
std::vector<std::byte> npyOf(std::string_view descr, const std::vector<T>& values) {
  return npyFile(descr, false, "(" + std::to_string(values.size()) + ",)", bytesOf(values));
}

// Every numeric dtype becomes the nearest binary32, as NumPy's astype makes
// it, never scaled; what changed is counted, and the first named.
TEST_F(NpySignalFile, ConvertsOtherDtypesToTheNearestBinary32) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto fromBits = [](std::uint64_t bits) { return std::bit_cast<double>(bits); };
  // ulp is the spacing of binary32 values just above 1, tiny the smallest positive one. So 1 +
  // ulp/2 lies midway between 1 and 1 + ulp and goes to 1 (0x3f800000), while 1 + 3 ulp/2 goes up
  // to 1 + 2 ulp (0x3f800002). Likewise tiny/2 becomes 0, and 3 tiny/2 becomes 2 tiny.
  const double one = 1.0, ulp = std::ldexp(1.0, -23), tiny = std::ldexp(1.0, -149);
  const struct {
    const char* what;
    std::vector<std::byte> content;
    // For the NaNs, the top 23 of the 52 fraction bits are kept and the quiet bit is set:
    // 0x7ff4000000000001 keeps 0x200000, gains 0x400000 and becomes 0x7fe00000.
    std::vector<std::uint32_t> expected;  // binary32 encodings
    // Real and imaginary parts count separately: in the complex128 case, -1e300 and 0.1 are the
    // two parts of channel 1 and make 2.
    std::uint64_t rounded;
    std::string first;
  } cases[] = {
      {"float64, exact and rounded",
       npyOf("<f8", std::vector<double>{0.5, -0.0, 0.1, one + ulp / 2, one + 3 * ulp / 2,
                                        tiny, tiny / 2, 3 * tiny / 2, 1e300, -1e300}),
       // Halfway cases go to the even neighbour; beyond range, infinity.
       {0x3f000000, 0x80000000, 0x3dcccccd, 0x3f800000, 0x3f800002, 0x00000001, 0x00000000,
        0x00000002, 0x7f800000, 0xff800000},
       7, "frame 2, channel 0: 0.10000000000000001 became 0.100000001"},
      // A NaN keeps its sign and its payload's top bits, made quiet, and counts as unchanged.
      {"float64 NaNs",
       npyOf("<f8", std::vector<double>{nan, fromBits(0x7ff4000000000001), -nan,
                                        fromBits(0xfffc000020000000)}),
       {0x7fc00000, 0x7fe00000, 0xffc00000, 0xffe00001},
       0, ""},
      {"big-endian float64",
       npyFile(">f8", false, "(1,)",
               bytesOf(std::vector<std::uint8_t>{0x3f, 0xb9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a})),
       {0x3dcccccd}, 1, "frame 0, channel 0: 0.10000000000000001 became 0.100000001"},
      {"complex128",
       npyFile("<c16", false, "(1, 2)", bytesOf(std::vector<double>{0.25, -0.5, -1e300, 0.1})),
       {0x3e800000, 0xbf000000, 0xff800000, 0x3dcccccd}, 2,
       "frame 0, channel 1 (real part): -1.0000000000000001e+300 became -inf"},
      {"int64",
       npyOf("<i8", std::vector<std::int64_t>{-3, (1 << 24) + 1, (1 << 24) + 3,
                                              std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min()}),
       {0xc0400000, 0x4b800000, 0x4b800002, 0x5f000000, 0xdf000000}, 3,
       "frame 1, channel 0: 16777217 became 16777216"},
      {"uint64",
       npyOf("<u8", std::vector<std::uint64_t>{std::numeric_limits<std::uint64_t>::max(), 7}),
       {0x5f800000, 0x40e00000}, 1, "frame 0, channel 0: 18446744073709551615 became 1.84467441e+19"},
      {"int32",
       npyOf("<i4", std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::max(), -32768}),
       {0x4f000000, 0xc7000000}, 1, "frame 0, channel 0: 2147483647 became 2.14748365e+09"},
      {"uint32", npyOf("<u4", std::vector<std::uint32_t>{1u << 31}), {0x4f000000}, 0, ""},
      {"int16, never scaled", npyOf("<i2", std::vector<std::int16_t>{-32768, 32767, 1}),
       {0xc7000000, 0x46fffe00, 0x3f800000}, 0, ""},
      {"uint16", npyOf("<u2", std::vector<std::uint16_t>{65535}), {0x477fff00}, 0, ""},
      {"int8 and uint8", npyFile("|i1", false, "(1, 2)", bytesOf(std::vector<std::int8_t>{-128, 5})),
       {0xc3000000, 0x40a00000}, 0, ""},
      {"uint8", npyOf("|u1", std::vector<std::uint8_t>{255}), {0x437f0000}, 0, ""},
      {"bool", npyOf("|b1", std::vector<std::uint8_t>{0, 1}), {0x00000000, 0x3f800000}, 0, ""},
  };
  for (const auto& c : cases) {
    // In blocks of one frame the count has to add up over many calls, and the frame named has to
    // be its index in the signal, not in the block: 0.1 is frame 2 although it is alone in its
    // block.
    for (const std::uint64_t block : {1u, 100u}) {
      SCOPED_TRACE(std::string(c.what) + " in blocks of " + std::to_string(block));
      writeRaw(path("in.npy"), c.content);
      NpyReader npy(std::make_unique<files::InputFile>(path("in.npy")));
      std::vector<std::uint32_t> bits;
      for (const float value : readAll(npy, block)) bits.push_back(bitsOf(value));
      EXPECT_EQ(bits, c.expected);
      EXPECT_EQ(npy.roundedSamples(), c.rounded);
      EXPECT_EQ(npy.firstRoundedSample(), c.first);
    }
  }
}

TEST_F(NpySignalFile, StrictRefusesTheFirstValueBinary32WouldChange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // What passes: float64 values that are exactly binary32, down to 2^-149, a NaN, and integers up
  // to 2^24 in magnitude. A refusal gives the position: the fourth value of a (2, 2) array is
  // frame 1, channel 1, and the second half of a complex sample its imaginary part.
  const struct {
    const char* what;
    std::vector<std::byte> content;
    const char* message;  // empty: read whole
  } cases[] = {
      {"float64 from float32 values", npyOf("<f8", std::vector<double>{0.5, -3.0, 0x1p-149, nan}),
       ""},
      {"int64 within 2^24", npyOf("<i8", std::vector<std::int64_t>{1 << 24, -(1 << 24)}), ""},
      {"float64", npyFile("<f8", false, "(2, 2)", bytesOf(std::vector<double>{0.5, 0.25, 1, 0.1})),
       "--strict: IN: frame 1, channel 1: the float64 sample 0.10000000000000001 would become "
       "0.100000001 in binary32; leave out --strict to round to nearest"},
      {"int32", npyOf("<i4", std::vector<std::int32_t>{2, 16777217}),
       "frame 1, channel 0: the int32 sample 16777217 would become 16777216 in binary32"},
      {"complex128", npyFile("<c16", false, "(1,)", bytesOf(std::vector<double>{0.5, 0.3})),
       "frame 0, channel 0 (imaginary part): the complex128 sample 0.29999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeRaw(path("in.npy"), c.content);
    // Built outside the try: the header is acceptable in each case, so the refusal has to come
    // from reading the samples.
    NpyReader npy(std::make_unique<files::InputFile>(path("in.npy")), 0, true);
    std::string message = c.message;
    // The path is known only at run time, so the table writes IN in its place.
    if (const auto at = message.find("IN"); at != std::string::npos) {
      message.replace(at, 2, path("in.npy"));
    }
    try {
      readAll(npy, 1);
      EXPECT_EQ(message, "");
    } catch (const std::runtime_error& e) {
      // An empty fragment is found in any message, so without this check the refusal of a file
      // that should be read would pass.
      EXPECT_NE(message, "");
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST_F(NpySignalFile, ReadsBigEndianAndOneDimensionalFiles) {
  // Fortran order, big-endian, 2 frames x 2 channels: channel 0 = {1, 2}, channel 1 = {3, 4}.
  const std::vector<std::uint8_t> big{0x3f, 0x80, 0, 0, 0x40, 0x00, 0, 0,
                                      0x40, 0x40, 0, 0, 0x40, 0x80, 0, 0};
  const auto bigReader = reader("big.npy", npyFile(">f4", true, "(2, 2)", bytesOf(big)));
  // The file holds 1, 2, 3, 4 column by column, so the reader must both swap bytes and gather
  // across columns: frame 0 is {1, 3}, frame 1 is {2, 4}.
  EXPECT_EQ(readAll(*bigReader, 1), (std::vector<float>{1, 3, 2, 4}));

  const std::vector<float> mono{0.5f, -1.0f, 2.0f, 4.0f};
  const auto monoReader = reader("mono.npy", npyFile("<f4", false, "(4,)", bytesOf(mono)));
  EXPECT_EQ(monoReader->layout().channels, 1u);
  EXPECT_EQ(readAll(*monoReader, 3), mono);

  const std::vector<std::complex<float>> pairs{{1, -1}, {2, -2}};
  const auto complexReader = reader("c8.npy", npyFile("<c8", false, "(1, 2)", bytesOf(pairs)));
  EXPECT_TRUE(complexReader->layout().complex);
  EXPECT_EQ(readAll(*complexReader, 1), (std::vector<float>{1, -1, 2, -2}));
}

TEST_F(NpySignalFile, ReadsAStreamInCOrder) {
  const Fed fed(path("in.fifo"), cOrder());
  NpyReader npy(std::make_unique<files::InputFile>(path("in.fifo")));
  EXPECT_EQ(npy.layout().frames, kFrames);
  EXPECT_EQ(readAll(npy, 2), frameMajor());
}

TEST_F(NpySignalFile, ReadsNoMoreFramesThanTheBufferHolds) {
  const auto npy = reader("in.npy", cOrder());
  std::vector<float> small(2 * kChannels);
  // Six floats hold two frames of three channels, so a request for 3 yields 2.
  EXPECT_EQ(npy->read(3, small), 2u);
}

TEST_F(NpySignalFile, RefusesWhatItCannotReadNamingTheFile) {
  // The sizes are set against the shape: (7, 3) needs 84 bytes and gets 80, (1,) needs 4 and gets
  // 8. The string in lying.npy is given its length, 14, because it contains zero bytes that would
  // otherwise end it early.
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
      reader(c.name, c.content);
      ADD_FAILURE() << "expected an error";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(path(c.name) + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
}

// An array that holds one channel after another cannot be read from a
// stream, which would have to be held whole; one whose frames follow one
// another can.
TEST_F(NpySignalFile, ReadsAStreamOnlyWhereItsFramesFollowOneAnother) {
  // What decides is the order of the samples in the file, not the shape alone: (3, 7) is refused
  // in C order and read in Fortran order, where one frame's three samples lie side by side.
  const struct {
    const char* what;
    std::vector<std::byte> content;
    int timeAxis;
    const char* refusal;  // empty: read
  } cases[] = {
      {"(frames, channels), Fortran order", fortranOrder(), 0,
       "a Fortran-order array of several channels cannot be read from a stream"},
      {"(channels, frames), C order", npyFile("<f4", false, "(3, 7)", pattern(84)), 1,
       "a (channels, frames) array in C order cannot be read from a stream"},
      {"(channels, frames), Fortran order", npyFile("<f4", true, "(3, 7)", bytesOf(frameMajor())),
       1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fifo = path("in.fifo");
    // mkfifo fails if the name exists, so the FIFO of the case before must go first; on the first
    // pass there is nothing to remove, which is not an error.
    std::filesystem::remove(fifo);
    const Fed fed(fifo, c.content);
    try {
      NpyReader npy(std::make_unique<files::InputFile>(fifo), c.timeAxis);
      EXPECT_STREQ(c.refusal, "");
      EXPECT_EQ(readAll(npy, 2), frameMajor());
    } catch (const std::runtime_error& e) {
      EXPECT_STRNE(c.refusal, "");
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

TEST_F(NpySignalFile, WriterRoundTripsThroughReadFile) {
  std::vector<std::complex<float>> first{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}};
  std::vector<std::complex<float>> second{{-1, -2}, {-3, -4}};
  const auto asFloats = [](const std::vector<std::complex<float>>& values) {
    // The standard lets an array of std::complex<float> be read as floats, real and imaginary
    // parts alternating. The span is only a view, so `values` must outlive its use.
    return std::span(reinterpret_cast<const float*>(values.data()), 2 * values.size());
  };
  NpyWriter writer(output("out.npy"), 2, true, std::nullopt);
  writer.write(asFloats(first));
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

// Reads a pipe to its end (up to 1024 bytes) into `sent`, and closes it.
void drainPipe(int fd, std::vector<std::byte>& sent) {
  // read() returns 0 once the write end is closed, so the writer has to be gone before this is
  // called, or the loop would wait for ever. It also ends when the 1024 bytes are full, as a
  // request for 0 bytes returns 0.
  sent.resize(1024);
  std::size_t got = 0;
  while (const ssize_t n = ::read(fd, sent.data() + got, sent.size() - got)) {
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  sent.resize(got);
}

// (channels, frames) in Fortran order holds the frames one after another,
// as they arrive: a file and a stream get the same bytes.
TEST_F(NpySignalFile, WriterKeepsAChannelsFirstShapeInFortranOrder) {
  const std::vector<float> frames{1, 2, 3, 4, 5, 6};  // 3 frames x 2 channels
  {
    NpyWriter writer(output("rows.npy"), 2, false, 3, true);
    writer.write(std::span(frames).first(2));
    writer.write(std::span(frames).subspan(2));
    writer.finish();
  }
  const npy::Array array = npy::readFile(path("rows.npy"));
  EXPECT_EQ(array.header.shape, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_TRUE(array.header.fortranOrder);
  EXPECT_EQ(array.data, bytesOf(frames));
  // Channel 0 is 1, 3, 5: the transpose of the (frames, channels) array.
  EXPECT_EQ(valuesOf<float>(npy::columnMajorData(array)), frames);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    // The enclosing block ends the writer, and with it the write end of the pipe, before drainPipe
    // reads. Nothing reads while it writes, so header and data have to fit in the pipe's buffer.
    NpyWriter writer(std::make_unique<files::OutputFile>(ends[1], "the pipe", false, true), 2,
                     false, 3, true);
    writer.write(frames);
    writer.finish();
  }
  std::vector<std::byte> sent;
  ASSERT_NO_FATAL_FAILURE(drainPipe(ends[0], sent));
  const npy::Array streamed = npy::readBytes(sent);
  EXPECT_EQ(streamed.header.shape, array.header.shape);
  EXPECT_TRUE(streamed.header.fortranOrder);
  EXPECT_EQ(streamed.data, array.data);
}

TEST_F(NpySignalFile, WriterWithNoFramesWritesAnEmptyArray) {
  // finish() without a write still leaves a valid file, and the 5 channels survive in its shape
  // though there are no frames.
  NpyWriter writer(output("empty.npy"), 5, false, std::nullopt);
  writer.finish();
  EXPECT_EQ(npy::readFile(path("empty.npy")).header.shape, (std::vector<std::uint64_t>{0, 5}));
}

TEST_F(NpySignalFile, WriterErrors) {
  NpyWriter writer(output("partial.npy"), 2, false, std::nullopt);
  const std::vector<float> three(3, 1.0f);
  EXPECT_THROW(writer.write(three), std::logic_error);  // one and a half frames
  // The rejected write leaves the writer usable: finishing still works, once.
  writer.finish();
  EXPECT_THROW(writer.finish(), std::logic_error);
  // Two floats are a whole frame, so what is refused here is writing after finish(), not the
  // length.
  EXPECT_THROW(writer.write(std::span(three).first(2)), std::logic_error);

  EXPECT_THROW(NpyWriter(output("none.npy"), 0, false, std::nullopt), std::logic_error);

  // A file that cannot grow (a limit on this process's file size, lifted
  // again after): the failure may show at a write or only at the end.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  // The hard limit stays as it was: a process may raise its soft limit back up to it without
  // privileges, which the restoring call depends on.
  small.rlim_cur = 64;  // less than the header
  // Exceeding the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
  // write fail with an error instead. So this comes before the limit is set.
  void (*const handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  auto full = output("full.npy");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    NpyWriter limited(std::move(full), 1, false, std::nullopt);
    limited.write(three);
    limited.finish();
  } catch (const std::runtime_error&) {
    threw = true;
  }
  // Put back before the result is checked, because the limit holds for the whole process,
  // including any file the test output goes to. The signal's handler returns last, when the limit
  // is already lifted.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  EXPECT_TRUE(threw);
}

TEST_F(NpySignalFile, UnfinishedWriterLeavesAFileReadersReject) {
  {
    NpyWriter writer(output("crashed.npy"), 1, false, std::nullopt);
    // Two whole frames but no finish(): destroying the writer must not make the file look
    // complete, or a run cut short would pass for a whole signal.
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
    NpyWriter writer(pipeWriter(ends[1]), 2, false, 3);
    writer.write(std::span(frames).first(2));
    writer.write(std::span(frames).subspan(2));
    writer.finish();
  }
  std::vector<std::byte> sent;
  ASSERT_NO_FATAL_FAILURE(drainPipe(ends[0], sent));
  const npy::Array array = npy::readBytes(sent);
  EXPECT_EQ(array.header.shape, (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(array.data, bytesOf(frames));

  ASSERT_EQ(::pipe(ends), 0);
  {
    // Six floats over two channels are 3 frames, one short of the 4 announced, and finish()
    // reports it. The read end stays open meanwhile, since writing to a pipe without a reader
    // raises SIGPIPE.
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
  // Without a frame count the header could not be sent first, so the constructor refuses. This is
  // a logic_error, a mistake of the caller, unlike the runtime_error for the wrong count above.
  EXPECT_THROW(NpyWriter(pipeWriter(ends[1]), 1, false, std::nullopt), std::logic_error);
  ::close(ends[0]);
}

}  // namespace
