// What `sfilter filter` does with the files around it: special files and
// standard streams as outputs, two names of one file, runs racing for one
// output, long names, inputs cut short, outputs too long for their format,
// and signals at the worst moments. Every device node, FIFO and socket is
// made inside the test's own temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "npy/npy.h"
#include "tests/support/noise.h"
#include "tests/support/run_program.h"
#include "tests/support/signal_files.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;
namespace npy = sfilter::npy;
using sft::slurp;
using sft::writeFile;

using sft::Finished;

// Frame-major float32 noise, as raw bytes.
std::string rawSignal(std::size_t frames, std::size_t channels, std::uint32_t seed = 7) {
  // The seed fixes the noise: tests call this again with the same arguments and compare the result
  // with a file written earlier. A value takes 4 bytes, so 3000 frames of 3 channels come to
  // 36,000 bytes.
  return sft::rawBytes(sft::noise(frames * channels, 1.0f, seed));
}

// What --b 0.5 makes of a raw signal: each value halved, exactly.
std::string halved(const std::string& raw) {
  // The copy below takes raw.size() bytes into whole floats, so the length of `raw` must be a
  // multiple of 4.
  std::vector<float> values(raw.size() / sizeof(float));
  std::memcpy(values.data(), raw.data(), raw.size());
  for (float& v : values) v *= 0.5f;
  // Built from a pointer and a length, since the bytes of a float may be zero and would end a C
  // string early.
  return {reinterpret_cast<const char*>(values.data()), raw.size()};
}

// The inverse of sft::rawBytes for whole values. Up to 3 bytes left over at the end are dropped,
// because the copy is sized by the values and not by the bytes.
std::vector<float> floatsOf(const std::string& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// Everything a FIFO or a socket delivers until its writer closes it.
std::string drain(int fd) {
  std::string all;
  char chunk[65536];
  // read() gives 0 once the last writer has closed and -1 on an error, and either ends the loop. A
  // descriptor that failed to open therefore yields an empty string, which the caller's comparison
  // then catches.
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, got);
  return all;
}

// Runs the program in a fresh folder and captures its streams in a subfolder of it. Most tests
// take names() before a run and compare it afterwards, so the captured streams must stay out of
// that list. run() is runOf(), sft::startProgram() and finish() in a row; tests that act on a live
// process call the three themselves.
class FileSafety : public sft::TestInFolder {
 protected:
  FileSafety() : TestInFolder("sfilter_files_") {}
  void SetUp() override {
    TestInFolder::SetUp();
    // A fatal assertion leaves only the function it stands in, so a failed base SetUp() still
    // returns here, and dir_ must not be used then.
    if (HasFatalFailure()) return;
    streams_ = dir_ / ".streams";
    fs::create_directory(streams_);
  }

  // Takes the arguments by value in order to put the program's path in front of them. Every run
  // made here shares the same two capture files, so a second run alive at the same time must be
  // given others.
  sft::ProgramRun runOf(std::vector<std::string> args) const {
    args.insert(args.begin(), SFILTER_CLI_PATH);
    return {args, std::nullopt, streams_ / "stdout", streams_ / "stderr", {}};
  }
  // Waits first and reads the captured streams after, so they hold all that the run wrote. The
  // timeout check is an EXPECT, so the caller still gets a result and can show the program's error
  // text.
  Finished finish(pid_t pid) const {
    const sft::ProgramResult result = sft::waitForProgram(pid);
    EXPECT_FALSE(result.timedOut) << "killed at the deadline";
    return {result.exitCode, slurp(streams_ / "stdout"), slurp(streams_ / "stderr")};
  }
  // `input` is the path of a file to serve as standard input. Standard output is a regular file
  // here, which some cases depend on.
  Finished run(const std::vector<std::string>& args,
               std::optional<fs::path> input = std::nullopt) const {
    sft::ProgramRun run = runOf(args);
    run.input = std::move(input);
    return finish(sft::startProgram(run));
  }

  // As run(), with standard output a pipe (a FIFO) drained as it is written.
  Finished runToPipe(const std::vector<std::string>& args,
                     std::optional<fs::path> input = std::nullopt) const {
    // The run is set up as in run(), and only its input and output paths are changed.
    sft::ProgramRun run = runOf(args);
    run.input = std::move(input);
    run.output = streams_ / "pipe";
    // An earlier call in the same test leaves its FIFO behind, and mkfifo() fails on a name that
    // exists.
    fs::remove(run.output);
    EXPECT_EQ(::mkfifo(run.output.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO to read waits for a writer, and opening it to write waits for a reader. The
    // reader therefore needs its own thread, or the test would wait here for a program it has not
    // started.
    std::thread reader([&] {
      const int fd = ::open(run.output.c_str(), O_RDONLY);
      received = drain(fd);
      ::close(fd);
    });
    const pid_t pid = sft::startProgram(run);
    // Joined before finish(), as the drain ends when the run closes its output. The join also
    // makes `received` ready to be read by this thread.
    reader.join();
    Finished finished = finish(pid);
    // finish() filled `out` from the regular capture file, which this run did not write to; what
    // came through the FIFO replaces it.
    finished.out = received;
    return finished;
  }

  // Every name in the test's folder (the streams' folder aside).
  std::vector<std::string> names() const {
    // Looks at the top level only: a test that uses a subfolder has to check its contents
    // separately.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path() != streams_) found.push_back(entry.path().filename());
    }
    // A directory is iterated in no set order, so the names are sorted to let two lists be
    // compared with ==.
    std::sort(found.begin(), found.end());
    return found;
  }
  // A run's unfinished output or state carries a name ending in .partial. As names() does, this
  // sees the test's folder but not the folders in it.
  bool anyTemporary() const {
    const std::vector<std::string> all = names();
    return std::ranges::any_of(all, [](const std::string& n) { return n.ends_with(".partial"); });
  }

  // Holds stdout, stderr and the FIFO of runToPipe(). It lies inside dir_, so names() has to skip
  // it.
  fs::path streams_;
};

// A listening socket at `path` that hands back what one connection sends.
class SocketReader {
 public:
  // The socket is bound and listening by the time the constructor returns, so a run started next
  // can connect even if the thread has not reached accept() yet.
  explicit SocketReader(const std::string& path) {
    listening_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never copied to, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listening_, 1), 0);
    // Serves a single connection. The thread stores into received_ without a lock, so that string
    // may be read only after a join.
    reader_ = std::thread([this] {
      const int connection = ::accept(listening_, nullptr, nullptr);
      if (connection >= 0) {
        received_ = drain(connection);
        ::close(connection);
      }
    });
  }
  // Shutting the listening socket down wakes an accept() that no connection ever reached, for
  // instance after a failed assertion. Without it the join would wait for ever, and destroying a
  // thread not yet joined would end the whole test program.
  ~SocketReader() {
    ::shutdown(listening_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(listening_);
  }
  // Waits until the connection has come and been closed by its sender. Call it once: joining the
  // thread a second time throws.
  std::string received() {
    reader_.join();
    return received_;
  }

 private:
  int listening_ = -1;
  // Started in the constructor's body, when all members exist, so the thread can use received_
  // although that is declared after it.
  std::thread reader_;
  std::string received_;
};

// --- Special files and streams ----------------------------------------------

TEST_F(FileSafety, SpecialOutputsAreWrittenThroughAndNeverReplaced) {
  // Three channels of 3000 frames make 36,000 bytes, all of which must come out at the other end
  // in order.
  const std::string raw = rawSignal(3000, 3);
  writeFile(path("in.raw"), raw);
  enum class Made { Fifo, CharDevice, Socket, LinkToFifo };
  // `type` is the kind of file that stat() must still report afterwards. stat() follows links, so
  // the link to a FIFO expects S_IFIFO too.
  const struct {
    const char* what;
    Made made;
    mode_t type;
  } cases[] = {
      {"FIFO", Made::Fifo, S_IFIFO},
      {"character device", Made::CharDevice, S_IFCHR},
      {"socket", Made::Socket, S_IFSOCK},
      {"link to a FIFO", Made::LinkToFifo, S_IFIFO},
  };
  for (const auto& c : cases) {
    // The output exists before each run, yet both rounds must succeed: a special file is written
    // through, so it needs no --force, and --force must not cause it to be replaced.
    for (const bool force : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (force ? ", --force" : ""));
      const std::string out = path("out.raw"), fifo = path("pipe");
      // Clears what the previous round left. Removing a link takes away the link and not its
      // target, so the FIFO behind it goes separately.
      fs::remove(out);
      fs::remove(fifo);
      std::optional<SocketReader> socketReader;
      switch (c.made) {
        case Made::Fifo: ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0); break;
        case Made::LinkToFifo:
          ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
          // The target is relative and so is looked up from the link's own folder, where the FIFO
          // lies.
          fs::create_symlink("pipe", out);
          break;
        // Our own node for the null device: whatever is written to it goes nowhere.
        case Made::CharDevice:
          // Making a device node takes a privilege that ordinary users lack; the message shows the
          // reason when the call is refused.
          ASSERT_EQ(::mknod(out.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
          break;
        // Binding makes the socket's node at `out`, so the output is in place before the run as in
        // the other cases.
        case Made::Socket: socketReader.emplace(out); break;
      }
      std::string received;
      std::thread fifoReader;
      // A FIFO needs its reader started before the run, since run() returns only after the program
      // has ended, and the program cannot open the FIFO until somebody reads it.
      if (c.made == Made::Fifo || c.made == Made::LinkToFifo) {
        fifoReader = std::thread([&] {
          const int fd = ::open(c.made == Made::Fifo ? out.c_str() : fifo.c_str(), O_RDONLY);
          received = drain(fd);
          ::close(fd);
        });
      }
      std::vector<std::string> args{"filter", "--b", "0.5", "--channels", "3"};
      if (force) args.push_back("--force");
      args.insert(args.end(), {path("in.raw"), out});
      const Finished r = run(args);
      // `received` belongs to the reader thread until this join; reading it sooner would be a data
      // race.
      if (fifoReader.joinable()) fifoReader.join();
      if (socketReader) received = socketReader->received();
      EXPECT_EQ(r.exitCode, 0) << r.err;
      // The null device keeps nothing, so there is no output to compare and only the node itself
      // is checked.
      if (c.made != Made::CharDevice) {
        EXPECT_TRUE(received == halved(raw)) << received.size();
      }
      struct stat status {};
      ASSERT_EQ(::stat(out.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & S_IFMT, c.type);
      if (c.made == Made::CharDevice) {
        // The type alone would not show a different device under the same name, so the number is
        // compared as well.
        EXPECT_EQ(status.st_rdev, makedev(1, 3));
      }
      if (c.made == Made::LinkToFifo) {
        // stat() above looked through the link; this asks about the name itself, which a rename
        // onto it would have turned into an ordinary file.
        EXPECT_TRUE(fs::is_symlink(out));
      }
      EXPECT_FALSE(anyTemporary());
    }
  }
}

TEST_F(FileSafety, StandardInputAndOutputStreamWhereTheFormatCan) {
  const std::string raw = rawSignal(2000, 2);
  writeFile(path("in.raw"), raw);
  // A gain of 1 keeps the samples as they are, so the NPY and WAV files hold the same signal as
  // in.raw, and halved(raw) is the expected result for each case below.
  ASSERT_EQ(run({"filter", "--b", "1", "--channels", "2", path("in.raw"), path("in.npy")}).exitCode, 0);
  ASSERT_EQ(run({"filter", "--b", "1", "--channels", "2", path("in.raw"), path("in.wav")}).exitCode, 0);
  // `standardInput` names a file in the test's folder to be fed to the run, and is empty where the
  // input is given by path.
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> standardInput;
    const char* decode;  // how to read standard output back
  } cases[] = {
      {"raw in, raw out", {"--channels", "2", "-", "-"}, "in.raw", "raw"},
      {"raw file to raw", {"--channels", "2", path("in.raw"), "-", "--format", "raw"}, {}, "raw"},
      {"NPY file to NPY", {path("in.npy"), "-", "--format", "npy"}, {}, "npy"},
      {"NPY in, raw out", {"--input-format", "npy", "-", "-", "--format", "raw"}, "in.npy", "raw"},
      {"WAV in, au out", {"-", "-", "--format", "au"}, "in.wav", "audio"},
      {"raw in, FLAC out", {"--channels", "2", "-", "-", "--format", "flac", "--subtype", "pcm24"},
       "in.raw", "audio"},
      {"WAV file to FLAC", {path("in.wav"), "-", "--format", "flac"}, {}, "audio"},
      {"WAV file to Ogg", {path("in.wav"), "-", "--format", "ogg"}, {}, "lossy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"filter", "--b", "0.5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A pipe cannot be rewound, so a format passes only if it can be written from start to end in
    // order.
    const Finished r = runToPipe(
        args, c.standardInput ? std::optional<fs::path>(path(*c.standardInput)) : std::nullopt);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Made a std::string so that == compares the text and not two pointers.
    const std::string decode = c.decode;
    if (decode == "raw") {
      EXPECT_TRUE(r.out == halved(raw));
    } else if (decode == "npy") {
      const npy::Array array = npy::readBytes(
          {reinterpret_cast<const std::byte*>(r.out.data()), r.out.size()}, "stdout");
      // The header goes out before the data, so the 2000 frames it states must have been known
      // from the input file's own length.
      EXPECT_EQ(array.header.shape, (std::vector<std::uint64_t>{2000, 2}));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(array.data.data()), array.data.size()),
                halved(raw));
    } else {
      // Read back to its end by the program's own reader, it holds what the
      // same run writes to a file (a FLAC's header amended at the end aside).
      const std::string format = *(std::ranges::find(args, "--format") + 1);
      writeFile(path("decoded." + format), r.out);
      // The same command, with its last "-" turned into a path. The search runs from the back
      // because the input may be "-" as well: in `- - --format au` the second one becomes file.au
      // and the first still means standard input.
      std::vector<std::string> toFile = args;
      *std::ranges::find(toFile.rbegin(), toFile.rend(), "-") = path("file." + format);  // the output
      // Two cases write FLAC, so file.flac is already there when the second of them runs.
      toFile.push_back("--force");
      const Finished written =
          run(toFile, c.standardInput ? std::optional<fs::path>(path(*c.standardInput)) : std::nullopt);
      ASSERT_EQ(written.exitCode, 0) << written.err;
      const Finished same = run({"compare", path("file." + format), path("decoded." + format)});
      EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
      // Lossy coding changes the samples, so agreeing with the file written by the same command is
      // all that can be asked.
      if (decode == "lossy") continue;
      SF_INFO info{};
      SNDFILE* sound = sf_open(path("decoded." + format).c_str(), SFM_READ, &info);
      ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
      // 2000 frames of 2 channels.
      std::vector<float> samples(4000);
      EXPECT_EQ(sf_readf_float(sound, samples.data(), 2000), 2000);
      sf_close(sound);
      const std::vector<float> expected = floatsOf(halved(raw));
      // Float samples must match bit for bit, all 16,000 bytes of them. Integer samples have been
      // rounded and are compared within a tolerance.
      if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        EXPECT_EQ(std::memcmp(samples.data(), expected.data(), raw.size()), 0);
      } else {
        for (std::size_t i = 0; i < samples.size(); ++i) {
          // One step of 24-bit audio is 2^-23 of full scale, so this allows a difference of two
          // steps, about 2.4e-7.
          ASSERT_NEAR(samples[i], expected[i], 0x1p-22) << i;  // pcm24 holds 23 bits and a sign
        }
      }
    }
  }
}

TEST_F(FileSafety, OutputsThatCannotBeWrittenAreRefusedBeforeAnyWork) {
  writeFile(path("in.raw"), rawSignal(100, 2));
  fs::create_directory(path("folder"));
  ASSERT_EQ(::mkfifo(path("out.fifo").c_str(), 0600), 0);
  // A stream that never ends: held open for writing here, and never written.
  ASSERT_EQ(::mkfifo(path("in.fifo").c_str(), 0600), 0);
  // On Linux, opening a FIFO for both reading and writing returns at once, where O_WRONLY would
  // wait for a reader. While this descriptor is open a reader gets no end of file, so a run that
  // tried to read its input to the end before refusing would hang until the deadline.
  const int endless = ::open(path("in.fifo").c_str(), O_RDWR);
  ASSERT_GE(endless, 0);
  // An existing output, to be refused because --force is missing.
  writeFile(path("old.raw"), "old");
  // A block device node of a number no driver answers to (240: local use).
  ASSERT_EQ(::mknod(path("disk").c_str(), S_IFBLK | 0600, makedev(240, 0)), 0) << std::strerror(errno);
  const std::vector<std::string> raw{"--channels", "2", path("in.raw")};
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> standardInput;
    const char* message;
  } cases[] = {
      {"a folder", {path("folder")}, {}, "is a folder"},
      {"a folder, forced", {"--force", path("folder")}, {}, "is a folder"},
      {"a block device, forced", {"--force", path("disk")}, {}, "is a block device"},
      {"WAV to standard output, a file", {"-", "--format", "wav"}, {},
       "standard output is a regular file (redirected to one), written as a stream, in order; wav "
       "files cannot be written so"},
      {"AIFF to a FIFO", {path("out.fifo"), "--format", "aiff"}, {}, "aiff files cannot be written"},
      {"NPY of unknown length to a stream", {"-", "--format", "npy"}, "in.fifo", "frame count"},
      {"the output exists", {path("old.raw")}, {}, "old.raw exists; give --force"},
      {"a state on standard output", {"--state-out", "-", path("y.raw")}, {}, "cannot hold a state"},
      {"a state in a FIFO", {"--state-out", path("out.fifo"), path("y.raw")}, {}, "not a regular file"},
  };
  // Taken after all the files are made. Comparing against it shows that a refused run left neither
  // an output such as y.raw nor a temporary.
  const std::vector<std::string> before = names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"filter", "--b", "0.5", "--channels", "2"};
    // The input is fixed here, so a case's own arguments supply the output and whatever options it
    // needs.
    args.push_back(c.standardInput ? "-" : path("in.raw"));
    args.insert(args.end(), c.args.begin(), c.args.end());
    // run() sends standard output to a regular file, which is the very situation the WAV case
    // expects to see named in the message.
    const Finished r =
        run(args, c.standardInput ? std::optional<fs::path>(path(*c.standardInput)) : std::nullopt);
    EXPECT_EQ(r.exitCode, 1);
    // rfind() with position 0 can match only at the start, so this asks whether the text begins
    // with "error: ".
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing may reach standard output either, not even a header.
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(names(), before);
    // A FIFO replaced by an ordinary file would keep its name and pass the check above, so the
    // types are asked for too.
    EXPECT_TRUE(fs::is_fifo(path("out.fifo")));
    EXPECT_TRUE(fs::is_block_file(path("disk")));
  }
  ::close(endless);
}

// --- Names ------------------------------------------------------------------

TEST_F(FileSafety, TwoNamesOfOneFileAreRefused) {
  const std::string raw = rawSignal(100, 1);
  writeFile(path("in.raw"), raw);
  writeFile(path("out.raw"), "old output");
  // A hard link has a path of its own with nothing to follow, so comparing resolved paths cannot
  // reveal it; the device and inode numbers can.
  fs::create_hard_link(path("in.raw"), path("hard.raw"));
  fs::create_symlink("in.raw", path("link.raw"));
  writeFile(path("b.txt"), "0.5");
  // Each case reaches one file by two arguments. Where neither file exists yet there is no inode
  // to compare, and the match has to come from the names.
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"the state is the output", {"--state-out", path("out.raw"), path("in.raw"), path("out.raw")}},
      {"the state is the output, neither there yet",
       {"--state-out", path("new.raw"), path("in.raw"), path("new.raw")}},
      {"the state resumed from is the output",
       {"--resume", path("out.raw"), path("in.raw"), path("out.raw")}},
      {"the output is the input", {path("in.raw"), path("in.raw")}},
      {"the output is a hard link of the input", {path("in.raw"), path("hard.raw")}},
      {"the output is a link to the input", {path("in.raw"), path("link.raw")}},
      {"the state is the input", {"--state-out", path("hard.raw"), path("in.raw"), path("y.raw")}},
      {"the output is the coefficient file",
       {"--b-file", path("b.txt"), path("in.raw"), path("b.txt")}},
  };
  const std::vector<std::string> before = names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With --force on, an existing output is no reason to refuse, so the error must come from the
    // two names meeting.
    std::vector<std::string> args{"filter", "--channels", "1", "--force"};
    // The case with a coefficient file takes its coefficients from there; the others need them on
    // the command line.
    if (c.args[0] != "--b-file") args.insert(args.end(), {"--b", "0.5"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Finished r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_EQ(names(), before);
    // Contents are checked as well as names, since writing over a file leaves its name in place.
    // in.raw also answers for hard.raw and link.raw, which lead to the same data.
    EXPECT_EQ(slurp(path("in.raw")), raw);
    EXPECT_EQ(slurp(path("out.raw")), "old output");
    EXPECT_EQ(slurp(path("b.txt")), "0.5");
  }
}

// compare's plot and call's outputs keep the same rule as filter's files:
// no input is written over, by any name.
TEST_F(FileSafety, NoVerbWritesOverItsInputByAnyName) {
  const std::string raw = rawSignal(100, 1);
  writeFile(path("a.raw"), raw);
  writeFile(path("b.raw"), halved(raw));
  // Links named like a plot, so the name given to --plot does not look like the signal it leads
  // to.
  fs::create_symlink("a.raw", path("link-to-a.svg"));
  fs::create_hard_link(path("a.raw"), path("hard-a.svg"));
  // Writes a one-dimensional float32 array, its length taken from the values.
  const auto npyFloats = [&](const std::string& name, const std::vector<float>& values) {
    std::vector<std::byte> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    npy::writeFile(path(name), npy::DType::Float32, std::vector<std::uint64_t>{values.size()}, bytes);
  };
  fs::create_directory(path("r"));
  npyFloats("b.npy", {0.5f});
  // The name that `call` uses for an output in its --out folder, here already taken by a file that
  // is also passed as the signal.
  npyFloats("r/out0.npy", {1, 2, 3, 4});
  npyFloats("xh.npy", {0});
  npyFloats("yh.npy", {0});
  npyFloats("p.npy", {0});
  fs::create_symlink("r/out0.npy", path("signal.npy"));
  // Ends in --plot, so the first argument of each compare case is the plot's path and the next two
  // are signals A and B.
  const std::vector<std::string> compare{"compare", "--channels", "1", "--force", "--plot"};
  // Builds the whole command line and varies only the signal, the one input that can coincide with
  // an output.
  const auto call = [&](const std::string& signal) {
    return std::vector<std::string>{"call", "--out", path("r"), path("b.npy"), path("b.npy"),
                                    signal, path("xh.npy"), path("yh.npy"), path("p.npy"), path("p.npy")};
  };
  // The two verbs report the clash with different exit codes, 2 from compare and 1 from call, so
  // each case states its own.
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {"the plot is A", {path("a.raw"), path("a.raw"), path("b.raw")}, 2, "(signal A) and "},
      {"the plot is B", {path("a.raw"), path("b.raw"), path("a.raw")}, 2, "(signal B) and "},
      {"the plot is a link to A", {path("link-to-a.svg"), path("a.raw"), path("b.raw")}, 2,
       "(signal A) and "},
      {"the plot is a hard link of A", {path("hard-a.svg"), path("a.raw"), path("b.raw")}, 2,
       "(signal A) and "},
      {"the plot is standard input", {path("a.raw"), path("b.raw"), "-"}, 2, "(signal B) and "},
      {"a call's signal is out0.npy", call(path("r/out0.npy")), 1, "(an input) and "},
      {"a call's signal is a link to out0.npy", call(path("signal.npy")), 1, "(an input) and "},
  };
  const std::vector<std::string> before = names();
  // names() does not look inside r, so the file there is compared by its contents.
  const std::string out0 = slurp(path("r/out0.npy"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    // The call cases are complete command lines already; the others still lack the verb and its
    // options.
    if (args[0] != "call") args.insert(args.begin(), compare.begin(), compare.end());
    // Here "-" says nothing about which file it is. Standard input is opened on a.raw, which is
    // also the plot, so the match can be seen only from the open file itself.
    const Finished r = run(args, std::string(c.what) == "the plot is standard input"
                                     ? std::optional<fs::path>(path("a.raw"))
                                     : std::nullopt);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("are the same file"), std::string::npos) << r.err;
    EXPECT_EQ(names(), before);
    EXPECT_EQ(slurp(path("a.raw")), raw);
    EXPECT_EQ(slurp(path("r/out0.npy")), out0);
    EXPECT_EQ(fs::directory_iterator(path("r"))->path().filename(), "out0.npy");
  }
}

TEST_F(FileSafety, ALinkedOutputOrStateIsFollowedAndTheLinkKept) {
  const std::string raw = rawSignal(100, 1);
  writeFile(path("in.raw"), raw);
  fs::create_directory(path("real"));
  // Existing old content, which is why the run below needs --force.
  writeFile(path("real/out.raw"), "old");
  fs::create_symlink("real/out.raw", path("out.raw"));
  fs::create_symlink("real/run.state", path("run.state"));  // dangling until the run
  const Finished r = run({"filter", "--b", "0.5", "--channels", "1", "--force", "--state-out",
                          path("run.state"), path("in.raw"), path("out.raw")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The names must still be links; a result renamed onto them would have replaced them and left
  // the real files untouched.
  EXPECT_TRUE(fs::is_symlink(path("out.raw")));
  EXPECT_TRUE(fs::is_symlink(path("run.state")));
  EXPECT_TRUE(slurp(path("real/out.raw")) == halved(raw));
  // The state is text and records how many frames the run has filtered, 100 here.
  EXPECT_NE(slurp(path("real/run.state")).find("frames 100"), std::string::npos);
  EXPECT_FALSE(anyTemporary());
  // anyTemporary() covers the test's folder only, and a temporary made beside a link's target
  // would lie in this one.
  for (const auto& entry : fs::directory_iterator(path("real"))) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path();
  }
}

TEST_F(FileSafety, OutputNamesUpToTheLongestAFolderHoldsAreWritten) {
  const std::string raw = rawSignal(50, 1);
  writeFile(path("in.raw"), raw);
  std::string accented = "a";  // 1 + 125 x 2 + 4 = 255 bytes, cut mid-letter by a short prefix
  // Each added letter is two bytes in UTF-8, so cutting the name at a byte count can split one.
  for (int i = 0; i < 125; ++i) accented += "\xc3\xa9";
  // With the extension the names are 238, 250, 255 and 255 bytes, and common Linux file systems
  // allow 255. Adding the 8 bytes of ".partial" gives 246 for the first, which fits, but 258 and
  // 263 for the others, so a temporary's name cannot simply be the output's name made longer.
  const std::vector<std::string> outputs{std::string(234, 'x') + ".raw", std::string(246, 'y') + ".raw",
                                         std::string(251, 'z') + ".raw", accented + ".raw"};
  for (const std::string& name : outputs) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    // The state's name is 206 bytes and differs from case to case, so no --force is needed. For
    // the accented name the cut at 200 falls inside a letter, 1 + 99 x 2 + 1, which leaves a file
    // name that is not valid UTF-8.
    const Finished r = run({"filter", "--b", "0.5", "--channels", "1", "--state-out",
                            path(name.substr(0, 200) + ".state"), path("in.raw"), path(name)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(slurp(path(name)) == halved(raw));
    EXPECT_FALSE(anyTemporary());
  }
}

// --- Races ------------------------------------------------------------------

// The first run is held at its input (a FIFO) while a second runs to the
// end; released, the first must not replace what the second committed: not
// an output that was not there when it began (without --force), not a state
// that has moved on since it was read.
TEST_F(FileSafety, OfTwoRunsRacingForOneOutputOrStateOnlyOneCommits) {
  // Different seeds give different signals, so the contents of the output tell which run wrote it.
  const std::string first = rawSignal(100, 1, 1), second = rawSignal(100, 1, 2);
  writeFile(path("second.raw"), second);
  ASSERT_EQ(::mkfifo(path("held").c_str(), 0600), 0);
  // The FIFO's name has no extension to tell the format by, so it is stated.
  const std::vector<std::string> filter{"filter", "--b", "0.5", "--channels", "1",
                                        "--input-format", "raw"};
  // `held` is the run that starts first and must lose, `other` the one that starts later and
  // commits.
  const struct {
    const char* what;
    std::vector<std::string> held, other;
    const char* message;
  } cases[] = {
      {"one output, no --force", {path("held"), path("out.raw")},
       {path("second.raw"), path("out.raw")}, "out.raw was made by another run"},
      {"one state, updated in place",
       {"--resume", path("run.state"), "--state-out", path("run.state"), "--force", path("held"),
        path("first-out.raw")},
       {"--resume", path("run.state"), "--state-out", path("run.state"), "--force",
        path("second.raw"), path("second-out.raw")},
       "run.state was replaced by another run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the files of the one before. Removing a name that is not there is
    // no error.
    for (const char* name : {"out.raw", "first-out.raw", "second-out.raw", "run.state"}) fs::remove(path(name));
    // A state to resume from, for both runs.
    ASSERT_EQ(run({"filter", "--b", "0.5", "--channels", "1", "--state-out", path("run.state"),
                   path("second.raw"), path("second-out.raw")})
                  .exitCode,
              0);
    fs::remove(path("second-out.raw"));
    // Only the second case resumes from a state; the first begins with neither a state nor an
    // output.
    if (c.held[0] != "--resume") fs::remove(path("run.state"));
    std::vector<std::string> heldArgs = filter, otherArgs = filter;
    heldArgs.insert(heldArgs.end(), c.held.begin(), c.held.end());
    otherArgs.insert(otherArgs.end(), c.other.begin(), c.other.end());
    // Started but not waited for: the run has to be alive, and stuck on its input, while the other
    // one goes from start to end.
    const pid_t held = sft::startProgram(runOf(heldArgs));
    const int feed = ::open(path("held").c_str(), O_WRONLY);  // waits for the first run to open it
    ASSERT_GE(feed, 0);
    sft::ProgramRun other = runOf(otherArgs);
    // runOf() gives every run the same capture files. The held run is using those, and finish()
    // reads them at the end, so this one gets its own.
    other.output = streams_ / "second-stdout";
    other.errors = streams_ / "second-stderr";
    ASSERT_EQ(sft::waitForProgram(sft::startProgram(other)).exitCode, 0) << slurp(other.errors);
    // The folder as the winner left it. The held run's temporary may be in it now but must be gone
    // later, so such names are taken out before the comparison.
    std::vector<std::string> committed = names();  // and the held run's temporary
    std::erase_if(committed, [](const std::string& n) { return n.ends_with(".partial"); });
    const std::string state = slurp(path("run.state"));
    // The 400 bytes fit into the FIFO's buffer, so they go in with one write. The close that
    // follows is what tells the held run its input has ended.
    ASSERT_EQ(::write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ::close(feed);
    const Finished lost = finish(held);
    EXPECT_EQ(lost.exitCode, 1);
    EXPECT_NE(lost.err.find(c.message), std::string::npos) << lost.err;
    // Shows more than the clash itself: in the state case first-out.raw must not appear either, so
    // a run that loses its state commits no output.
    EXPECT_EQ(names(), committed);
    EXPECT_EQ(slurp(path("run.state")), state);
    // Only the first case has an out.raw, and it must hold the signal of the run that committed.
    if (fs::exists(path("out.raw"))) {
      EXPECT_TRUE(slurp(path("out.raw")) == halved(second));
    }
  }
}

// --- Inputs cut short, outputs too long -------------------------------------

// Every container whose header states the sound's length: cut by half or
// by a few bytes, each is refused; whole, or with the length left open as a
// stream leaves it, each reads to its end.
TEST_F(FileSafety, AnAudioInputCutShortIsRefusedWithBothCounts) {
  const std::string frames = " of the 10000 frames its header announces";
  // A file cut in half keeps a frame count that depends on its header's size, so for those cases
  // only the text after the number is given. A cut of 3 bytes spoils just the last frame, as a
  // frame takes 4 bytes in 16 bits and 8 in float, and 9999 remain.
  const struct {
    const char* name;
    int format;
    bool half;             // else cut by 3 bytes
    std::string message;   // after "NAME: the file ends after "
  } cases[] = {
      {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, frames},
      {"in16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, frames},
      {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true, frames},
      {"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, true, frames},
      {"in.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, true, frames},
      {"in16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, false, "9999" + frames},
      {"in.au", SF_FORMAT_AU | SF_FORMAT_PCM_24, true, frames},
      {"in-float.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, false, "9999" + frames},
      // libsndfile itself refuses a CAF cut by more than a little, unable
      // to say why: the header's byte count says.
      {"in.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, true,
       " of the 80000 bytes of sound its header announces"},
      {"in16.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false, "9999" + frames},
  };
  const std::vector<float> samples = floatsOf(rawSignal(10000, 2));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = c.format;
    SNDFILE* sound = sf_open(path(c.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    sf_writef_float(sound, samples.data(), 10000);
    sf_close(sound);
    // The uncut file goes first, so the refusal that follows can be put down to the cut and not to
    // the format.
    const Finished whole = run({"filter", "--b", "0.5", path(c.name), path("out.wav")});
    EXPECT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_NE(whole.err.find("filtered 10000 frames"), std::string::npos) << whole.err;
    // Removed so that the next run needs no --force and the check that it made no out.wav means
    // something.
    fs::remove(path("out.wav"));

    const std::string bytes = slurp(path(c.name));
    writeFile(path(c.name), bytes.substr(0, c.half ? bytes.size() / 2 : bytes.size() - 3));
    const Finished r = run({"filter", "--b", "0.5", path(c.name), path("out.wav")});
    EXPECT_EQ(r.exitCode, 1);
    // For a cut in half this matches up to the number and the next check matches what follows it.
    // For the short cut the number is part of the message and is checked here.
    EXPECT_NE(r.err.find(std::string(c.name) + ": the file ends after " + (c.half ? "" : c.message)),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(is it cut short?)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));
    EXPECT_FALSE(anyTemporary());
    fs::remove(path(c.name));
  }

  // A streamed AU states no length (0xffffffff): it is read to its end.
  writeFile(path("in.raw"), rawSignal(10000, 2));
  // Written to a pipe, so the program cannot go back and fill in the length when it is done.
  const Finished streamed = runToPipe({"filter", "--b", "1", "--channels", "2", path("in.raw"), "-", "--format", "au"});
  ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
  // Bytes 8 to 11 of an AU header hold the size of its sound data, and all ones stand for an
  // unknown size.
  ASSERT_EQ(streamed.out.substr(8, 4), "\xff\xff\xff\xff");
  writeFile(path("streamed.au"), streamed.out);
  const Finished r = run({"filter", "--b", "0.5", path("streamed.au"), path("out.raw")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The first pass had a gain of 1, so the second must give exactly half of the original noise.
  EXPECT_TRUE(slurp(path("out.raw")) == halved(rawSignal(10000, 2)));
}

// A sparse raw input of 4 GiB: refused at once, before any of it is read.
TEST_F(FileSafety, AnOutputPastItsFormatsSizeLimitIsRefusedBeforeAnyWork) {
  {
    const int fd = ::open(path("big.raw").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way allots no data blocks, so the 4 GiB cost next to nothing on
    // disk. The shift is done in off_t because 32 places would overflow an int.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
    ::close(fd);
  }
  for (const char* output : {"out.aiff", "out.au"}) {
    SCOPED_TRACE(output);
    const Finished r = run({"filter", "--b", "0.5", "--channels", "2", path("big.raw"), path(output)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("files hold (4 GiB"), std::string::npos) << r.err;
    // Neither the output nor a temporary may have been made.
    EXPECT_EQ(names(), std::vector<std::string>{"big.raw"});
  }
}

// --- Coefficients and counts out of range -----------------------------------

TEST_F(FileSafety, CoefficientsAndFrameCountsOutOfRangeAreRefusedFromEveryForm) {
  writeFile(path("in.raw"), rawSignal(10, 1));
  // `count` is the number of elements and not of doubles: a Complex128 element takes two, its real
  // part and then its imaginary part.
  const auto npyFile = [&](const std::string& name, npy::DType dtype,
                           const std::vector<double>& values, std::uint64_t count) {
    std::vector<std::byte> bytes(values.size() * sizeof(double));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    npy::writeFile(path(name), dtype, std::vector<std::uint64_t>{count}, bytes);
  };
  npy::writeFile(path("empty.npy"), npy::DType::Float32, std::vector<std::uint64_t>{0}, {});
  // Too small for binary32 is not out of range: such a value rounds to zero.
  npyFile("huge.npy", npy::DType::Float64, {1e50}, 1);
  // binary32 ends near 3.4e38. The real part, 0.5, is in range, so this is caught only if the
  // imaginary part is checked too.
  npyFile("huge-imaginary.npy", npy::DType::Complex128, {0.5, -1e39}, 1);
  ASSERT_EQ(run({"filter", "--b", "0.5", "--channels", "1", "--state-out", path("run.state"),
                 path("in.raw"), path("first.raw")})
                .exitCode,
            0);
  // A state that has counted all but 5 of the frames a 64-bit count holds.
  std::string state = slurp(path("run.state"));
  // 2^64 - 1 is 18446744073709551615, 5 more than the count put in here. The input has 10 frames,
  // so resuming from this state would pass the limit. The text replaced is 10 characters long, its
  // line end included.
  state.replace(state.find("frames 10\n"), 10, "frames 18446744073709551610\n");
  writeFile(path("run.state"), state);

  // The exit code tells where the bad value came from: 2 for one typed on the command line, 1 for
  // one found in a file.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"--b-file", path("empty.npy")}, 1, "empty.npy: the file holds no coefficients"},
      {{"--b", "1", "--a-file", path("empty.npy")}, 1, "the file holds no coefficients"},
      {{"--b-file", path("huge.npy")}, 1, "value 1 of 1, 1e+50, is outside the range of binary32"},
      {{"--b-file", path("huge-imaginary.npy")}, 1, "-1e+39, is outside the range of binary32"},
      {{"--b", "0.5,-1e39"}, 2, "value 2 of 2, '-1e39', is outside the range of binary32"},
      {{"--b", "0.5", "--resume", path("run.state")}, 1, "10 more would pass 2^64 - 1"},
  };
  const std::vector<std::string> before = names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"filter", "--channels", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {path("in.raw"), path("out.raw")});
    const Finished r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(names(), before);
    // The resumed state must survive the refusal unchanged.
    EXPECT_EQ(slurp(path("run.state")), state);
  }
}

// --- Signals ----------------------------------------------------------------

// Stopped by each signal while its read waits on a stalled FIFO, and while
// its only block waits to be written to a FIFO nobody reads: the run ends at
// once with 128 + the signal, commits nothing and leaves no temporary.
// A signal from the first instant on, parsing included, leaves nothing: the
// handlers are installed before anything is made, and a run stopped before
// its commit ends with the folder as it was; one that was not stopped in
// time has written its whole output.
TEST_F(FileSafety, ASignalAtAnyMomentFromTheStartLeavesNothingBehind) {
  // 1.6 MB of input, to give the later signals some work to interrupt.
  const std::string raw = rawSignal(200000, 2);
  writeFile(path("in.raw"), raw);
  const std::vector<std::string> before = names();
  // Microseconds, from before the program has got anywhere to a time when it may have finished.
  for (const int delay : {0, 50, 200, 500, 1000, 2000, 5000, 10000}) {
    SCOPED_TRACE(std::to_string(delay) + " us");
    const pid_t pid = sft::startProgram(runOf({"filter", "--b", "0.5", "--channels", "2",
                                               "--state-out", path("run.state"), path("in.raw"),
                                               path("out.raw")}));
    // The process is not waited for until finish(), so its number cannot have gone to another
    // process when the signal is sent, even if the run has already ended.
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ::kill(pid, SIGTERM);
    const Finished r = finish(pid);
    // Which of the two happens depends on timing, so both are accepted, but nothing in between: a
    // complete output, or exit code 143 and no files.
    if (r.exitCode == 0) {
      EXPECT_TRUE(slurp(path("out.raw")) == halved(raw));
      // The next run has no --force and must find the folder as it was at the start.
      fs::remove(path("out.raw"));
      fs::remove(path("run.state"));
    } else {
      EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
    }
    EXPECT_EQ(names(), before);
  }
}

TEST_F(FileSafety, ASignalStopsARunWhereverItWaitsAndCommitsNothing) {
  // 160,000 bytes, more than a FIFO's 64 KiB, so with nobody reading, a run that writes them as
  // one block has to stall.
  const std::string part = rawSignal(20000, 2);
  writeFile(path("part.raw"), part);
  ASSERT_EQ(run({"filter", "--b", "0.5", "--channels", "2", "--state-out", path("run.state"),
                 path("part.raw"), path("out.raw")})
                .exitCode,
            0);
  // Each run below has --force and updates the state in place, so these old contents are what a
  // commit made after the signal would destroy.
  const std::string oldState = slurp(path("run.state")), oldOutput = slurp(path("out.raw"));
  ASSERT_EQ(::mkfifo(path("in.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(path("out.fifo").c_str(), 0600), 0);
  const std::vector<std::string> before = names();

  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool stalledInput : {true, false}) {
      SCOPED_TRACE(std::string(strsignal(signal)) +
                   (stalledInput ? ", reading a stalled FIFO" : ", writing its only block"));
      // Opened for both reading and writing, so neither end's open waits for the other.
      const int fifo = ::open(path(stalledInput ? "in.fifo" : "out.fifo").c_str(), O_RDWR);
      ASSERT_GE(fifo, 0);
      // The run with the stalled input writes to an ordinary file, so its temporary can be watched
      // for; the other reads an ordinary file and gets stuck on its output.
      const std::vector<std::string> files =
          stalledInput ? std::vector<std::string>{path("in.fifo"), path("out.raw")}
                       : std::vector<std::string>{path("part.raw"), path("out.fifo")};
      // One block of all 20,000 frames: the program's own first blocks are smaller.
      const pid_t pid = sft::startProgram(
          runOf({"filter", "--b", "0.5", "--channels", "2", "--input-format", "raw", "--format",
                 "raw", "--block", "20000", "--force", "--resume", path("run.state"),
                 "--state-out", path("run.state"), files[0], files[1]}));
      // Both branches wait for a sign that the run is really under way, since a signal sent too
      // early would test only the start. The 4096 bytes sent are 512 whole frames of 8 bytes, and
      // the temporary's appearance is the sign in that branch.
      if (stalledInput) {
        // Some frames, then nothing: the run reads them and waits for more.
        ASSERT_EQ(::write(fifo, part.data(), 4096), 4096);
        while (!anyTemporary()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        // The FIFO fills up (64 KiB) and the writing of the block stalls.
        for (int queued = 0; queued < 65536;) {
          // FIONREAD tells how many bytes are waiting in the FIFO. At 65,536 it is full, and the
          // other 94,464 bytes of the block cannot go in.
          ASSERT_EQ(::ioctl(fifo, FIONREAD, &queued), 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      // A little longer, to let the run get from the state just seen into the call where it waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(::kill(pid, signal), 0);
      // Our descriptor stays open until the run has ended. Closed sooner, it would give the
      // reading run an end of file and the writing run a broken pipe, and either would end it for
      // another reason than the signal.
      const Finished r = finish(pid);
      ::close(fifo);
      // 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
      EXPECT_EQ(r.exitCode, 128 + signal) << r.err;
      EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
      EXPECT_EQ(slurp(path("run.state")), oldState);
      EXPECT_EQ(slurp(path("out.raw")), oldOutput);
      EXPECT_EQ(names(), before);
    }
  }
}

// A reader that goes away (`sfilter ... - | head -c 100`) ends the run as a
// signal does: SIGPIPE, 128 + 13, and no state saved for frames nobody got.
TEST_F(FileSafety, AReaderThatGoesAwayEndsTheRunAndCommitsNothing) {
  // 160,000 bytes cannot all fit into the FIFO, so the run still has output to write when the
  // reader leaves.
  writeFile(path("part.raw"), rawSignal(20000, 2));
  ASSERT_EQ(::mkfifo(path("out.fifo").c_str(), 0600), 0);
  // Taken before any state exists, so a run.state saved in spite of the lost reader would show up
  // as a new name.
  const std::vector<std::string> before = names();
  const pid_t pid = sft::startProgram(runOf({"filter", "--b", "0.5", "--channels", "2", "--format",
                                             "raw", "--state-out", path("run.state"),
                                             path("part.raw"), path("out.fifo")}));
  const int fifo = ::open(path("out.fifo").c_str(), O_RDONLY);  // waits for the run to open it
  ASSERT_GE(fifo, 0);
  char some[100];
  // Waits for the first output, which proves that the run had begun to write before the FIFO is
  // closed.
  EXPECT_EQ(::read(fifo, some, sizeof some), static_cast<ssize_t>(sizeof some));
  ::close(fifo);
  const Finished r = finish(pid);
  EXPECT_EQ(r.exitCode, 128 + SIGPIPE) << r.err;
  // The run reports the signal itself, so SIGPIPE must be handled and not left to kill the process
  // silently.
  EXPECT_NE(r.err.find("interrupted by SIGPIPE"), std::string::npos) << r.err;
  EXPECT_EQ(names(), before);
}

}  // namespace
