// The NPY module: round trips, element order, byte order, rejection of
// malformed input. The program's frame-by-frame reader and writer are
// npy_signal_file_test's.
#include "npy/npy.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <complex>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/npy_test_files.h"

namespace sfilter::npy {
namespace {

namespace fs = std::filesystem;

using namespace npytest;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("npy_test_" + std::string(test->test_suite_name()) + "_" + test->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(std::string_view name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

TEST(NpyRoundTrip, EncodeThenReadGivesTheSameColumnMajorData) {
  struct Case {
    DType dtype;
    std::vector<std::uint64_t> dims;
  };
  const std::vector<Case> cases = {
      {DType::Float32, {}},          {DType::Float32, {0}},         {DType::Complex64, {3, 0}},
      {DType::Float64, {2, 3, 4}},   {DType::Int16, {5}},           {DType::Bool, {1, 4}},
      {DType::UInt64, {4, 1}},       {DType::Complex128, {2, 3}},   {DType::Int8, {3, 1, 2}},
      {DType::UInt32, {2, 2, 2, 2}}, {DType::Complex64, {0, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dtypeName(c.dtype)) + " with " + std::to_string(c.dims.size()) +
                 " dims");
    const std::uint64_t count =
        std::accumulate(c.dims.begin(), c.dims.end(), std::uint64_t{1}, std::multiplies<>());
    const std::vector<std::byte> data = pattern(count * itemSize(c.dtype));

    const Array array = readBytes(encode(c.dtype, c.dims, data));

    EXPECT_EQ(array.header.dtype, c.dtype);
    EXPECT_EQ(array.header.shape, c.dims);
    EXPECT_EQ(array.header.elementCount, count);
    EXPECT_EQ(array.header.dataOffset % 64, 0u);
    EXPECT_EQ(columnMajorData(array), data);
  }
}

TEST(NpyEncode, HeaderIsWhatOtherToolsWrite) {
  const std::vector<std::byte> vector =
      encode(DType::Float32, std::vector<std::uint64_t>{3}, pattern(12));
  const std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (3,), }";
  const std::string expected = std::string("\x93NUMPY\x01\x00\x76\x00", 10) + dict +
                               std::string(128 - 10 - dict.size() - 1, ' ') + "\n";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vector.data()), 128), expected);

  // Only a layout with two dims above 1 needs Fortran order.
  const std::vector<std::uint64_t> matrix{2, 3};
  EXPECT_TRUE(readBytes(encode(DType::UInt8, matrix, pattern(6))).header.fortranOrder);
  const std::vector<std::uint64_t> row{1, 4};
  EXPECT_FALSE(readBytes(encode(DType::UInt8, row, pattern(4))).header.fortranOrder);
  const std::vector<std::uint64_t> scalar{};
  EXPECT_EQ(readBytes(encode(DType::Bool, scalar, pattern(1))).header.shape, scalar);
}

TEST(NpyEncode, RejectsDataThatDoesNotMatchTheDims) {
  const std::vector<std::uint64_t> dims{2, 3};
  try {
    encode(DType::Float32, dims, pattern(20));
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("needs 24 bytes of data, given 20"), std::string::npos)
        << e.what();
  }
  const std::vector<std::uint64_t> huge{1ull << 40, 1ull << 40};
  EXPECT_THROW(encode(DType::Float32, huge, {}), Error);
}

TEST(NpyColumnMajor, TransposesC2x3) {
  // [[0, 1, 2], [3, 4, 5]] as complex values k - ki: both parts move together.
  std::vector<std::complex<float>> rows;
  for (int k = 0; k < 6; ++k) rows.emplace_back(static_cast<float>(k), static_cast<float>(-k));
  const Array array = readBytes(npyFile("<c8", false, "(2, 3)", bytesOf(rows)));

  const auto columns = valuesOf<std::complex<float>>(columnMajorData(array));

  const std::vector<std::complex<float>> expected{{0, 0},  {3, -3}, {1, -1},
                                                  {4, -4}, {2, -2}, {5, -5}};
  EXPECT_EQ(columns, expected);
}

TEST(NpyColumnMajor, TransposesC2x3x4) {
  // Element (i, j, k) holds its C-order index 12i + 4j + k.
  std::vector<std::int32_t> c(24);
  std::iota(c.begin(), c.end(), 0);
  const Array array = readBytes(npyFile("<i4", false, "(2, 3, 4)", bytesOf(c)));

  const std::vector<std::int32_t> expected{0, 12, 4, 16, 8,  20, 1, 13, 5, 17, 9,  21,
                                           2, 14, 6, 18, 10, 22, 3, 15, 7, 19, 11, 23};
  EXPECT_EQ(valuesOf<std::int32_t>(columnMajorData(array)), expected);
}

TEST(NpyColumnMajor, FortranDataIsAlreadyColumnMajor) {
  const std::vector<std::byte> data = pattern(24);
  const Array array = readBytes(npyFile("<i4", true, "(2, 3)", data));
  EXPECT_EQ(columnMajorData(array), data);
}

TEST(NpyDescr, EachSupportedDescrMapsToItsDType) {
  struct Case {
    std::string_view descr;
    DType dtype;
  };
  const std::vector<Case> cases = {
      {"|b1", DType::Bool},        {"|i1", DType::Int8},    {"|u1", DType::UInt8},
      {"<i2", DType::Int16},       {"<u2", DType::UInt16},  {"<i4", DType::Int32},
      {"<u4", DType::UInt32},      {"<i8", DType::Int64},   {"<u8", DType::UInt64},
      {"<f4", DType::Float32},     {"<f8", DType::Float64}, {"<c8", DType::Complex64},
      {"<c16", DType::Complex128}, {"=f4", DType::Float32}, {"|f8", DType::Float64},
      {">i1", DType::Int8},        {"f4", DType::Float32},  {"<b1", DType::Bool},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descr);
    const Header header = parseHeader(npyFile(c.descr, false, "()", {}));
    EXPECT_EQ(header.dtype, c.dtype);
    EXPECT_EQ(header.dataBytes, itemSize(c.dtype));
  }
}

TEST(NpyByteOrder, BigEndianIsSwappedIntoNativeOrder) {
  struct Case {
    std::string_view descr;
    std::string_view shape;
    std::vector<std::uint8_t> fileBytes;
    std::vector<std::byte> native;
  };
  const std::vector<Case> cases = {
      {">f4", "(1,)", {0x3f, 0xc0, 0x00, 0x00}, bytesOf(std::vector<float>{1.5f})},
      {">i2", "(2,)", {0x01, 0x02, 0xff, 0xfe}, bytesOf(std::vector<std::int16_t>{0x0102, -2})},
      // Each part of a complex value is swapped on its own.
      {">c8",
       "(1,)",
       {0x3f, 0x80, 0, 0, 0x40, 0x00, 0, 0},
       bytesOf(std::vector<float>{1.0f, 2.0f})},
      {">f8", "()", {0xc0, 0x08, 0, 0, 0, 0, 0, 0}, bytesOf(std::vector<double>{-3.0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descr);
    const Array array = readBytes(npyFile(c.descr, false, c.shape, bytesOf(c.fileBytes)));
    EXPECT_TRUE(array.header.bigEndian);
    EXPECT_EQ(array.data, c.native);
  }
}

TEST(NpyHeader, AcceptsWhatPythonAcceptsInTheDict) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::uint64_t> shape;
    bool fortranOrder;
  };
  const std::string data(24, '\0');
  const std::vector<Case> cases = {
      {"double quotes",
       npyText(R"({"descr": "<f4", "fortran_order": True, "shape": (2, 3)})", data),
       {2, 3},
       true},
      {"keys in another order",
       npyText("{'shape': (6,), 'fortran_order': False, 'descr': '<f4'}", data),
       {6},
       false},
      {"spacing and newlines",
       npyText("\n{ 'descr' :'<f4' ,\n 'fortran_order':False,'shape':( 2 ,3 , ) , } \n", data),
       {2, 3},
       false},
      {"no padding or newline",
       npyText("{'descr':'<f4','fortran_order':False,'shape':(6,)}", data),
       {6},
       false},
      {"Python 2 long suffixes",
       npyText("{'descr': '<f4', 'fortran_order': False, 'shape': (3L, 2L), }\n", data),
       {3, 2},
       false},
      {"version 2.0", npyText(dictFor("<f4", false, "(6,)"), data, 2), {6}, false},
      {"version 3.0", npyText(dictFor("<f4", false, "(1, 6)"), data, 3), {1, 6}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Array array = readBytes(bytesOf(c.file));
    EXPECT_EQ(array.header.shape, c.shape);
    EXPECT_EQ(array.header.fortranOrder, c.fortranOrder);
    EXPECT_EQ(array.header.dataOffset, c.file.size() - data.size());
  }
}

TEST(NpyHeader, RejectsMalformedInputWithAClearMessage) {
  struct Case {
    std::string name;
    std::string input;
    std::string fragment;
  };
  const std::string f4x3(12, '\0');
  auto withDict = [&](std::string_view dict) { return npyText(dict, f4x3); };
  auto withShape = [&](std::string_view descr, std::string_view shape) {
    return npyText(dictFor(descr, false, shape));
  };
  const std::vector<Case> cases = {
      {"empty input", "", "not an NPY file"},
      {"bad magic", npyText(dictFor("<f4", false, "(3,)"), f4x3).replace(5, 1, "X"),
       "not an NPY file: expected the magic string '\\x93NUMPY', found '\\x93NUMPX'"},
      {"magic cut short", "\x93NUM", "bytes end inside the NPY preamble"},
      {"header length cut short", std::string("\x93NUMPY\x01\x00\x10", 9),
       "inside the NPY preamble"},
      {"unknown major version", npyText(dictFor("<f4", false, "(3,)"), f4x3, 4),
       "unsupported NPY format version 4.0 (expected 1.0, 2.0 or 3.0)"},
      {"unknown minor version",
       npyText(dictFor("<f4", false, "(3,)"), f4x3).replace(7, 1, std::string(1, '\x01')),
       "version 1.1"},
      {"header length beyond the input", npyText(dictFor("<f4", false, "(3,)")).substr(0, 40),
       "header length 58 runs past the end of the input (30 bytes follow"},
      {"huge version 2 header length", std::string("\x93NUMPY\x02\x00\xff\xff\xff\xff{}", 14),
       "header length 4294967295 runs past"},
      {"not a dict", withDict("['descr', '<f4']"), "expected '{' to open the header dictionary"},
      {"dict never closed", withDict("{'descr': '<f4', 'fortran_order': False, 'shape': (3,), "),
       "expected a key or '}', found the end of the header"},
      {"value cut off", withDict("{'descr': '<f4', 'fortran_order': False, 'shape': (3"),
       "expected ',' or ')' in 'shape', found the end of the header"},
      {"missing shape", withDict("{'descr': '<f4', 'fortran_order': False}"),
       "missing key 'shape'"},
      {"duplicate key",
       withDict("{'descr': '<f4', 'descr': '<f4', 'fortran_order': False, 'shape': (3,)}"),
       "duplicate key 'descr'"},
      {"unknown key",
       withDict("{'descr': '<f4', 'fortran_order': False, 'shape': (3,), 'order': 'C'}"),
       "unknown key 'order' (expected 'descr', 'fortran_order' and 'shape')"},
      {"key without colon", withDict("{'descr' '<f4'}"), "expected ':' after the key 'descr'"},
      {"missing comma", withDict("{'descr': '<f4' 'fortran_order': False}"),
       "expected ',' or '}' after the value of 'descr'"},
      {"text after the dict", withDict(dictFor("<f4", false, "(3,)") + "x"),
       "unexpected 'x' after the closing '}'"},
      {"unterminated string", withDict("{'descr': '<f4}"), "unterminated string"},
      {"escape in a string",
       withDict("{'descr': '<f\\x34', 'fortran_order': False, 'shape': (3,)}"), "escape sequences"},
      {"control byte in a string", withDict("{'descr': '<f\x01'}"),
       "unexpected '\\x01' in a string"},
      {"unsupported dtype", withShape("<f2", "(3,)"),
       "unsupported dtype '<f2' (expected one of bool, int8, uint8, int16, uint16, int32, "
       "uint32, int64, uint64, float32, float64, complex64, complex128)"},
      {"unicode dtype", withShape("<U4", "(3,)"), "unsupported dtype '<U4'"},
      {"structured dtype",
       withDict("{'descr': [('a', '<f4')], 'fortran_order': False, 'shape': (3,)}"),
       "structured dtypes are not supported"},
      {"descr not a string", withDict("{'descr': 4, 'fortran_order': False, 'shape': (3,)}"),
       "expected a dtype string for 'descr', found '4'"},
      {"fortran_order not a bool", withDict("{'descr': '<f4', 'fortran_order': 0, 'shape': (3,)}"),
       "expected True or False for 'fortran_order', found '0'"},
      {"fortran_order a string",
       withDict("{'descr': '<f4', 'fortran_order': 'True', 'shape': (3,)}"),
       "expected True or False for 'fortran_order', found '''"},
      {"negative dim", withShape("<f4", "(-1,)"), "non-negative integers, found '-1'"},
      {"fractional dim", withShape("<f4", "(2.5,)"), "non-negative integers, found '2.5'"},
      {"dim that is a name", withShape("<f4", "(n,)"), "non-negative integers, found 'n'"},
      {"1-tuple without its comma", withShape("<f4", "(3)"), "a 1-tuple needs a trailing comma"},
      {"shape a list", withShape("<f4", "[3]"), "expected '(' to open the tuple for 'shape'"},
      {"empty dim", withShape("<f4", "(3,,)"), "expected a dimension in 'shape', found ','"},
      {"dim beyond 64 bits", withShape("<f4", "(18446744073709551616,)"),
       "shape entry 18446744073709551616 does not fit in 64 bits"},
      {"element count overflow", withShape("<u1", "(4294967296, 4294967296)"),
       "shape (4294967296, 4294967296) of uint8 is too large: its size overflows 64 bits"},
      {"byte size overflow", withShape("<f4", "(4611686018427387904,)"), "overflows 64 bits"},
      {"overflow hidden by a zero dim", withShape("<f4", "(0, 4294967296, 4294967296)"),
       "overflows 64 bits"},
      {"data cut short", npyText(dictFor("<f4", false, "(3,)"), std::string(11, '\0')),
       "truncated: the header promises 12 bytes of data for shape (3,) of float32, found 11"},
      {"trailing bytes", npyText(dictFor("<f4", false, "(3,)"), std::string(16, '\0')),
       "4 trailing bytes after the data"},
      {"0-d array with no data", npyText(dictFor("<c8", false, "()")), "promises 8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readBytes(bytesOf(c.input), "x.npy");
      ADD_FAILURE() << "expected an error";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("x.npy: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
}

// What a reader of a stream gathers before parsing: the preamble alone says it.
TEST(NpyHeader, HeaderSizeComesFromThePreambleAlone) {
  const std::string dict = dictFor("<f4", false, "(3,)");
  const struct {
    const char* what;
    std::string start;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"version 1.0", npyText(dict), 10 + dict.size()},
      {"version 1.0, its preamble only", npyText(dict).substr(0, 10), 10 + dict.size()},
      {"version 2.0", npyText(dict, {}, 2), 12 + dict.size()},
      {"version 3.0", npyText(dict, {}, 3), 12 + dict.size()},
      {"empty", "", std::nullopt},
      {"magic cut short", "\x93NUM", std::nullopt},
      {"not NPY", npyText(dict).replace(5, 1, "X"), std::nullopt},
      {"version 2.0 cut inside its length", npyText(dict, {}, 2).substr(0, 10), std::nullopt},
      {"version 4.0", npyText(dict, {}, 4), std::nullopt},
      {"version 1.1", npyText(dict).replace(7, 1, std::string(1, '\x01')), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(headerSize(bytesOf(std::string_view(c.start).substr(0, kLongestPreamble))), c.size);
  }
}

TEST(NpyHeader, ErrorsInTheDictSayWhere) {
  // The 'x' is byte 10 (preamble) + 1 of the file.
  try {
    parseHeader(bytesOf(npyText("{x}")));
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "<memory>: malformed header at byte 11: expected a key or '}', found 'x'");
  }
}

using NpyFile = TempDir;

TEST_F(NpyFile, WriteThenReadRoundTrips) {
  const std::vector<std::uint64_t> dims{3, 2};
  const std::vector<std::byte> data = pattern(6 * 16);
  writeFile(path("a.npy"), DType::Complex128, dims, data);

  const Array array = readFile(path("a.npy"));

  EXPECT_EQ(array.header.dtype, DType::Complex128);
  EXPECT_EQ(array.header.shape, dims);
  EXPECT_EQ(columnMajorData(array), data);
}

TEST_F(NpyFile, FileErrorsNameTheFile) {
  struct Case {
    std::string name;
    std::string contents;
    std::string fragment;
  };
  const std::vector<Case> cases = {
      {"truncated.npy", npyText(dictFor("<f4", false, "(3,)"), std::string(8, '\0')),
       "truncated: the header promises 12 bytes"},
      {"long.npy", npyText(dictFor("<f4", false, "(3,)"), std::string(13, '\0')),
       "1 trailing bytes"},
      // Far beyond the file: must be refused before anything that size is read.
      {"lying.npy", std::string("\x93NUMPY\x02\x00\x00\x00\x00\x7f{}", 14), "runs past the end"},
      {"empty.npy", "", "not an NPY file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeRaw(path(c.name), bytesOf(c.contents));
    try {
      readFile(path(c.name));
      ADD_FAILURE() << "expected an error";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(path(c.name).string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
  try {
    readFile(path("missing.npy"));
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), path("missing.npy").string() +
                                         ": cannot open for reading: No such file or directory");
  }
  EXPECT_THROW(
      writeFile(path("no/such/dir.npy"), DType::UInt8, std::vector<std::uint64_t>{1}, pattern(1)),
      Error);
}

}  // namespace
}  // namespace sfilter::npy
