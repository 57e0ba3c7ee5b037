// The NPY module: round trips, element order, byte order, rejection of
// malformed input, and the streaming reader and writer.
#include "npy/npy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <bit>
#include <complex>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

namespace sfilter::npy {
namespace {

namespace fs = std::filesystem;

// Takes the length from the view and not from a terminator, so zero bytes inside the text are
// kept.
std::vector<std::byte> bytesOf(std::string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  return {p, p + text.size()};
}

// The values are copied in the host's own byte order. Tests that pair them with a "<" descr
// therefore count on a little-endian host.
template <class T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
  const auto* p = reinterpret_cast<const std::byte*>(values.data());
  return {p, p + values.size() * sizeof(T)};
}

template <class T>
std::vector<T> valuesOf(std::span<const std::byte> bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  // Copied with memcpy and not read through a cast pointer, because the bytes need not be aligned
  // for T.
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

// A file with the given header text taken literally (no padding added), so
// that malformed headers can be written too.
std::string npyText(std::string_view dict, std::string_view data = {}, int major = 1) {
  std::string out = "\x93NUMPY";
  out += static_cast<char>(major);
  // The minor version, zero in each file built here. It is appended as a char because a string
  // literal would end at the zero byte.
  out += '\0';
  // Version 1 stores the header length in 2 bytes and later versions in 4, so the dict begins at
  // byte 10 or byte 12.
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  for (std::size_t i = 0; i < lengthBytes; ++i) {
    // Least significant byte first: a dict of 58 bytes gives 3a 00 in version 1.
    out += static_cast<char>((dict.size() >> (8 * i)) & 0xff);
  }
  out += dict;
  out += data;
  return out;
}

// The closing newline counts towards the header length. For "<f4", False and "(3,)" the text is 58
// bytes long, a number that one of the rejection cases below expects in its message.
std::string dictFor(std::string_view descr, bool fortran, std::string_view shape) {
  return "{'descr': '" + std::string(descr) +
         "', 'fortran_order': " + (fortran ? "True" : "False") +
         ", 'shape': " + std::string(shape) + ", }\n";
}

std::vector<std::byte> npyFile(std::string_view descr, bool fortran, std::string_view shape,
                               std::span<const std::byte> data) {
  // The header is not padded, so the data usually starts at an offset that is no multiple of 64,
  // and a reader has to cope with that. Nothing compares `data` with the shape either, which lets
  // tests build files that are too short or too long.
  std::string text = npyText(dictFor(descr, fortran, shape));
  text.append(reinterpret_cast<const char*>(data.data()), data.size());
  return bytesOf(text);
}

std::vector<std::byte> pattern(std::size_t size) {
  std::vector<std::byte> out(size);
  // The cast keeps the low 8 bits: byte 0 is 11, byte 1 is 48, and byte 7 is 270 - 256 = 14. As 37
  // is odd, no value comes back within 256 bytes, so a byte that has moved shows up in a
  // comparison.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>(i * 37 + 11);
  return out;
}

// Gives each test an empty directory of its own, named after its suite and test, and removes it
// afterwards. Two runs of the same test at the same time would share that directory.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("npy_test_" + std::string(test->test_suite_name()) + "_" + test->name());
    // A run that was cut short never reached TearDown(), so what it left behind is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(std::string_view name) const { return dir_ / name; }

  void writeRaw(const fs::path& file, std::span<const std::byte> bytes) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the function returns.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path dir_;
};

// encode() takes its data in column-major order, and columnMajorData() returns that order
// whichever one the encoded file uses. The input bytes must therefore come back unchanged for each
// shape.
TEST(NpyRoundTrip, EncodeThenReadGivesTheSameColumnMajorData) {
  struct Case {
    DType dtype;
    std::vector<std::uint64_t> dims;
  };
  // The shapes include the edges: no dims at all, which still means one element, a zero dim in
  // first or last place, and dims of 1, which do not affect the order in memory.
  const std::vector<Case> cases = {
      {DType::Float32, {}},          {DType::Float32, {0}},         {DType::Complex64, {3, 0}},
      {DType::Float64, {2, 3, 4}},   {DType::Int16, {5}},           {DType::Bool, {1, 4}},
      {DType::UInt64, {4, 1}},       {DType::Complex128, {2, 3}},   {DType::Int8, {3, 1, 2}},
      {DType::UInt32, {2, 2, 2, 2}}, {DType::Complex64, {0, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(dtypeName(c.dtype)) + " with " + std::to_string(c.dims.size()) +
                 " dims");
    // Starting from 1 gives a shape without dims one element. The start value is 64 bits wide
    // because its type is the one the product is computed in.
    const std::uint64_t count =
        std::accumulate(c.dims.begin(), c.dims.end(), std::uint64_t{1}, std::multiplies<>());
    // Arbitrary bytes, not meaningful values: even the Bool case holds bytes such as 11 and 48, so
    // only positions and sizes matter here.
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
  // The length field 76 00 is 118, and with the 10 bytes before it the header ends at 128, a
  // multiple of 64. The dict takes 57 bytes, so 60 spaces and a newline fill the rest. The
  // explicit 10 keeps the zero bytes of the literal.
  const std::string expected = std::string("\x93NUMPY\x01\x00\x76\x00", 10) + dict +
                               std::string(128 - 10 - dict.size() - 1, ' ') + "\n";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(vector.data()), 128), expected);

  // Only a layout with two dims above 1 needs Fortran order.
  const std::vector<std::uint64_t> matrix{2, 3};
  EXPECT_TRUE(readBytes(encode(DType::UInt8, matrix, pattern(6))).header.fortranOrder);
  // With only one dim above 1 the elements lie in the same sequence in both orders, and the header
  // then says False.
  const std::vector<std::uint64_t> row{1, 4};
  EXPECT_FALSE(readBytes(encode(DType::UInt8, row, pattern(4))).header.fortranOrder);
  const std::vector<std::uint64_t> scalar{};
  EXPECT_EQ(readBytes(encode(DType::Bool, scalar, pattern(1))).header.shape, scalar);
}

TEST(NpyEncode, RejectsDataThatDoesNotMatchTheDims) {
  const std::vector<std::uint64_t> dims{2, 3};
  try {
    // Six elements of 4 bytes need 24 bytes, four more than are given.
    encode(DType::Float32, dims, pattern(20));
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("needs 24 bytes of data, given 20"), std::string::npos)
        << e.what();
  }
  // The product is 2^80, which wraps to 0 in 64 bits. Unchecked, it would agree with the empty
  // data, so only an overflow check can refuse this call.
  const std::vector<std::uint64_t> huge{1ull << 40, 1ull << 40};
  EXPECT_THROW(encode(DType::Float32, huge, {}), Error);
}

TEST(NpyColumnMajor, TransposesC2x3) {
  // [[0, 1, 2], [3, 4, 5]] as complex values k - ki: both parts move together.
  std::vector<std::complex<float>> rows;
  for (int k = 0; k < 6; ++k) rows.emplace_back(static_cast<float>(k), static_cast<float>(-k));
  // Rows of three in the file become columns of two. Element (i, j) moves from position 3i + j to
  // i + 2j, so the value 3 at (1, 0) goes from position 3 to position 1.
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

  // The first index now runs fastest, so (i, j, k) lands at i + 2j + 6k. Position 1 holds (1, 0,
  // 0) = 12, position 2 holds (0, 1, 0) = 4, and position 6 holds (0, 0, 1) = 1.
  const std::vector<std::int32_t> expected{0, 12, 4, 16, 8,  20, 1, 13, 5, 17, 9,  21,
                                           2, 14, 6, 18, 10, 22, 3, 15, 7, 19, 11, 23};
  EXPECT_EQ(valuesOf<std::int32_t>(columnMajorData(array)), expected);
}

TEST(NpyColumnMajor, FortranDataIsAlreadyColumnMajor) {
  // The bytes are marked as Fortran order, so they have to come back exactly as given, with no
  // element moved.
  const std::vector<std::byte> data = pattern(24);
  const Array array = readBytes(npyFile("<i4", true, "(2, 3)", data));
  EXPECT_EQ(columnMajorData(array), data);
}

TEST(NpyDescr, EachSupportedDescrMapsToItsDType) {
  struct Case {
    std::string_view descr;
    DType dtype;
  };
  // Beyond the plain spellings, the last two rows and a half cover looser ones: "=" or no mark for
  // the host's order, "|" on a type of several bytes, and an order mark on one-byte types, where
  // it changes nothing.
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
    // The file ends after its header. parseHeader() does not ask for the data, whereas readBytes()
    // refuses a file without it. The shape "()" means one element, so dataBytes equals the size of
    // a single item.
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
  // The bytes 3f c0 00 00 are 1.5, 01 02 is 258, ff fe is -2 and c0 08 followed by zeros is -3.0.
  // Reversing all eight bytes of the complex value at once would give 2 + 1i and not 1 + 2i.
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
    // The flag still describes the file after reading, although `data` is already in native order.
    // Code that swapped again because of it would undo the conversion.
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
  // Six float32 values, which is what each shape below multiplies out to, so that the data check
  // passes and only the dict is tested.
  const std::string data(24, '\0');
  // The dict is read as Python syntax, not matched against one fixed text: quotes, key order,
  // spacing, a trailing comma and an "L" after a number may all vary. The last two cases use the
  // 4-byte length field of the later versions.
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
    // Whatever comes before the data is preamble and dict, with no padding assumed. The same
    // formula therefore holds for 2-byte and 4-byte length fields.
    EXPECT_EQ(array.header.dataOffset, c.file.size() - data.size());
  }
}

TEST(NpyHeader, RejectsMalformedInputWithAClearMessage) {
  struct Case {
    std::string name;
    std::string input;
    std::string fragment;
  };
  // Twelve bytes match a shape of (3,) in float32, so in the cases that use them the header is
  // what must cause the error.
  const std::string f4x3(12, '\0');
  auto withDict = [&](std::string_view dict) { return npyText(dict, f4x3); };
  // No data is added here, so the dtype or shape has to be refused before the size of the data is
  // looked at.
  auto withShape = [&](std::string_view descr, std::string_view shape) {
    return npyText(dictFor(descr, false, shape));
  };
  // Some numbers sit just past a limit. 18446744073709551616 is 2^64, one more than 64 bits hold.
  // 4294967296 is 2^32, so two of them multiply to 2^64. 4611686018427387904 is 2^62, which fits
  // as a count but not once multiplied by 4 bytes. With a zero dim the product would be 0, yet the
  // other dims must still be found too large. The cut header keeps 40 bytes, 10 of them preamble,
  // so 30 follow where 58 are announced.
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
      // The second argument is the name that errors put in front of their message, in place of a
      // file path.
      readBytes(bytesOf(c.input), "x.npy");
      // ADD_FAILURE() records the failure and carries on, so one case that is wrongly accepted
      // does not hide the ones after it.
      ADD_FAILURE() << "expected an error";
    } catch (const Error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("x.npy: ", 0), 0u) << message;
      // Only a fragment is compared, so the wording around it can change without breaking the
      // case.
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
}

TEST(NpyHeader, ErrorsInTheDictSayWhere) {
  // The 'x' is byte 10 (preamble) + 1 of the file.
  try {
    // Offsets in messages count from zero: the preamble fills bytes 0 to 9, "{" is byte 10 and "x"
    // byte 11. No name is passed, so the message begins with "<memory>".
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
  // Six elements of 16 bytes each, in column-major order as writeFile() takes them.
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
  // Both (3,) cases promise 12 bytes; one holds 8 and the other 13. The length in "lying.npy" is
  // 0x7f000000, close to 2 GiB, in a file of 14 bytes.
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
      // Errors from readFile() begin with the path it was given, so a caller need not add it.
      EXPECT_EQ(message.rfind(path(c.name).string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
  try {
    readFile(path("missing.npy"));
    FAIL() << "expected an error";
  } catch (const Error& e) {
    // The end of the message is the system's own text for the failed open.
    EXPECT_EQ(std::string(e.what()), path("missing.npy").string() +
                                         ": cannot open for reading: No such file or directory");
  }
  // writeFile() does not create missing directories; it reports them with the module's own error
  // type.
  EXPECT_THROW(
      writeFile(path("no/such/dir.npy"), DType::UInt8, std::vector<std::uint64_t>{1}, pattern(1)),
      Error);
}

// A 7 x 3 float32 signal, frame f channel c holding 10f + c, in both orders.
class NpyStream : public TempDir {
 protected:
  // These counts must agree with the shape text "(7, 3)" in cOrderFile(). The Fortran file takes
  // its dims from the constants themselves.
  static constexpr std::uint64_t kFrames = 7;
  static constexpr std::uint64_t kChannels = 3;

  // Both files must read back as this sequence: 0, 1, 2, 10, 11, 12, and so on up to 62.
  static std::vector<float> frameMajor() {
    std::vector<float> values;
    for (std::uint64_t f = 0; f < kFrames; ++f) {
      for (std::uint64_t c = 0; c < kChannels; ++c)
        values.push_back(static_cast<float>(10 * f + c));
    }
    return values;
  }

  // Built by hand with npyFile(), so this order is tested without the module's own writer.
  fs::path cOrderFile() {
    const fs::path file = path("c.npy");
    writeRaw(file, npyFile("<f4", false, "(7, 3)", bytesOf(frameMajor())));
    return file;
  }

  fs::path fortranFile() {
    // Whole channels one after another: 0, 10, ... 60, then 1, 11, and so on. This is column-major
    // order, in which writeFile() expects its data.
    std::vector<float> columns;
    for (std::uint64_t c = 0; c < kChannels; ++c) {
      for (std::uint64_t f = 0; f < kFrames; ++f) columns.push_back(static_cast<float>(10 * f + c));
    }
    const fs::path file = path("f.npy");
    writeFile(file, DType::Float32, std::vector<std::uint64_t>{kFrames, kChannels},
              bytesOf(columns));
    return file;
  }

  // Everything the reader gives, `block` frames per call.
  static std::vector<float> readAll(StreamReader& reader, std::uint64_t block) {
    // StreamReader fills bytes, not floats, so sizes are in bytes throughout: a frame of three
    // float32 channels takes 12. A block of 100 frames makes the buffer larger than the whole
    // signal, which is allowed.
    std::vector<std::byte> buffer(block * reader.channels() * sizeof(float));
    std::vector<std::byte> all;
    // Reading ends at a count of 0. The last block may be short, as with blocks of 3 on 7 frames,
    // which end with a single frame, so only the part just filled is copied.
    while (const std::uint64_t got = reader.read(block, buffer)) {
      EXPECT_LE(got, block);
      all.insert(
          all.end(), buffer.begin(),
          buffer.begin() + static_cast<std::ptrdiff_t>(got * reader.channels() * sizeof(float)));
    }
    return valuesOf<float>(all);
  }
};

TEST_F(NpyStream, ReadsTheSameFramesFromEitherOrderInAnyBlockSize) {
  // Both files are written once, before the first pass, and then read with each block size.
  for (const fs::path& file : {cOrderFile(), fortranFile()}) {
    for (const std::uint64_t block : {1u, 3u, 7u, 100u}) {
      SCOPED_TRACE(file.filename().string() + " in blocks of " + std::to_string(block));
      // A reader moves forward through its file and is used up at the end, so each block size
      // needs a new one.
      StreamReader reader(file);
      EXPECT_EQ(reader.frames(), kFrames);
      EXPECT_EQ(reader.channels(), kChannels);
      EXPECT_EQ(readAll(reader, block), frameMajor());
    }
  }
}

TEST_F(NpyStream, ReadsBigEndianAndOneDimensionalFiles) {
  // Fortran order, big-endian, 2 frames x 2 channels: channel 0 = {1, 2}, channel 1 = {3, 4}.
  const std::vector<std::uint8_t> big{0x3f, 0x80, 0, 0, 0x40, 0x00, 0, 0,
                                      0x40, 0x40, 0, 0, 0x40, 0x80, 0, 0};
  // The two channels lie one after the other in the file, so the first frame {1, 3} is made of
  // bytes 0 to 3 and 8 to 11, each group swapped to native order.
  writeRaw(path("big.npy"), npyFile(">f4", true, "(2, 2)", bytesOf(big)));
  StreamReader bigReader(path("big.npy"));
  EXPECT_EQ(readAll(bigReader, 1), (std::vector<float>{1, 3, 2, 4}));

  const std::vector<float> mono{0.5f, -1.0f, 2.0f, 4.0f};
  writeRaw(path("mono.npy"), npyFile("<f4", false, "(4,)", bytesOf(mono)));
  StreamReader monoReader(path("mono.npy"));
  EXPECT_EQ(monoReader.channels(), 1u);
  // Four frames in blocks of three: the second read returns just one.
  EXPECT_EQ(readAll(monoReader, 3), mono);
}

TEST_F(NpyStream, RejectsWhatItCannotStream) {
  // The data has the right size for its shape, so the number of dims is the only thing to refuse.
  // The same holds for the scalar.
  writeRaw(path("cube.npy"), npyFile("<f4", false, "(1, 2, 3)", pattern(24)));
  EXPECT_THROW(StreamReader{path("cube.npy")}, Error);
  writeRaw(path("scalar.npy"), npyFile("<f4", false, "()", pattern(4)));
  EXPECT_THROW(StreamReader{path("scalar.npy")}, Error);
  // 7 * 3 * 4 = 84 bytes are promised and 80 are there. The constructor notices this, so a caller
  // never gets some frames first and the error later.
  writeRaw(path("short.npy"), npyFile("<f4", false, "(7, 3)", pattern(80)));
  EXPECT_THROW(StreamReader{path("short.npy")}, Error);

  StreamReader reader(cOrderFile());
  // Two frames take 24 bytes, while the three asked for need 36. The read throws and does not
  // return fewer frames.
  std::vector<std::byte> small(2 * kChannels * sizeof(float));
  EXPECT_THROW(reader.read(3, small), Error);
}

TEST_F(NpyStream, WriterRoundTripsThroughReadFile) {
  std::vector<std::complex<float>> first{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}};
  std::vector<std::complex<float>> second{{-1, -2}, {-3, -4}};
  // Two complex64 channels make 16 bytes a frame, so the writes below add 3, 0 and 1 frames. The
  // frame count is not passed here; the writer has to count, and finish() settles the shape (4,
  // 2).
  StreamWriter writer(path("out.npy"), DType::Complex64, 2);
  writer.write(bytesOf(first));
  writer.write({});
  writer.write(bytesOf(second));
  writer.finish();

  const Array array = readFile(path("out.npy"));

  EXPECT_EQ(array.header.dtype, DType::Complex64);
  EXPECT_EQ(array.header.shape, (std::vector<std::uint64_t>{4, 2}));
  EXPECT_FALSE(array.header.fortranOrder);
  EXPECT_EQ(array.header.dataOffset % 64, 0u);
  first.insert(first.end(), second.begin(), second.end());
  // Compared with the raw data and not through columnMajorData(): frames are stored in the order
  // they were written, which is C order.
  EXPECT_EQ(array.data, bytesOf(first));
}

TEST_F(NpyStream, WriterWithNoFramesWritesAnEmptyArray) {
  // With no write at all, finish() still has to leave a complete header, and the channel count
  // survives as the second dim.
  StreamWriter writer(path("empty.npy"), DType::Float32, 5);
  writer.finish();
  EXPECT_EQ(readFile(path("empty.npy")).header.shape, (std::vector<std::uint64_t>{0, 5}));
}

TEST_F(NpyStream, WriterErrors) {
  StreamWriter writer(path("partial.npy"), DType::Float32, 2);
  // A frame here is 8 bytes. The refused write does not spoil the writer, since finish() below
  // still succeeds.
  EXPECT_THROW(writer.write(pattern(12)), Error);  // one and a half frames
  writer.finish();
  EXPECT_THROW(writer.finish(), Error);
  // One whole frame this time, so the refusal comes from the writer being finished and not from
  // the size.
  EXPECT_THROW(writer.write(pattern(8)), Error);

  // Zero channels would make frames of zero bytes, which could not be counted. The next line fails
  // for another reason: its directory does not exist.
  EXPECT_THROW(StreamWriter(path("none.npy"), DType::Float32, 0), Error);
  EXPECT_THROW(StreamWriter(path("no/such/dir.npy"), DType::Float32, 1), Error);

  // A file that cannot grow (a limit on this process's file size, lifted
  // again after): the failure may show at a write or only at the final flush.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit small = before;
  small.rlim_cur = 64;  // less than the header
  // By default SIGXFSZ ends the process when a write passes the limit. While it is ignored, the
  // write fails instead and the writer can turn that into an Error.
  void (*const handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    // The constructor is inside the try as well, because the header alone is larger than the
    // limit.
    StreamWriter full(path("full.npy"), DType::Float32, 1);
    full.write(pattern(4));
    full.finish();
  } catch (const Error&) {
    threw = true;
  }
  // Both settings apply to the whole test process, so they are restored before the expectation is
  // checked.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  EXPECT_TRUE(threw);
}

TEST_F(NpyStream, UnfinishedWriterLeavesAFileReadersReject) {
  {
    StreamWriter writer(path("crashed.npy"), DType::Float32, 1);
    // Eight bytes are two whole frames of one channel, so the data itself is in order. Only the
    // missing finish() makes readFile() reject the file, and a writer that was interrupted cannot
    // pass for a complete one.
    writer.write(pattern(8));
  }
  EXPECT_THROW(readFile(path("crashed.npy")), Error);
}

}  // namespace
}  // namespace sfilter::npy
