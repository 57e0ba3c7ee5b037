// binary32 values read from and written to text: every form, and the texts
// that are refused.
#include "engine/text/binary32_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

namespace {

using sfilter::Binary32Form;
using sfilter::Binary32Reading;
using Status = Binary32Reading::Status;

struct ReadCase {
  const char* text;
  Status status;
  std::uint32_t bits;  // when Ok
  Binary32Form form;
  const char* hint;  // part of it, when refused
};

TEST(Binary32Text, EveryFormReadsToItsBitsAndFaultsAreNamed) {
  using F = Binary32Form;
  const ReadCase cases[] = {
      {"0.1", Status::Ok, 0x3dcccccd, F::Decimal, ""},
      {"+0.1", Status::Ok, 0x3dcccccd, F::Decimal, ""},
      {"-0.1", Status::Ok, 0xbdcccccd, F::Decimal, ""},
      {"-0", Status::Ok, 0x80000000, F::Decimal, ""},
      {"1e-40", Status::Ok, 0x000116c2, F::Decimal, ""},  // subnormal
      {"0x1.99999ap-4", Status::Ok, 0x3dcccccd, F::HexFloat, ""},
      {"-0x1.99999ap-4", Status::Ok, 0xbdcccccd, F::HexFloat, ""},
      {"0X1P0", Status::Ok, 0x3f800000, F::HexFloat, ""},
      {"0x.8p1", Status::Ok, 0x3f800000, F::HexFloat, ""},
      // More digits than binary32 holds: rounded once, to nearest even.
      {"0x1.0000018p0", Status::Ok, 0x3f800001, F::HexFloat, ""},
      {"0x1.0000008p0", Status::Ok, 0x3f800000, F::HexFloat, ""},
      {"0x1p-149", Status::Ok, 0x00000001, F::HexFloat, ""},
      {"0x3dcccccd", Status::Ok, 0x3dcccccd, F::BitPattern, ""},
      {"0x80000000", Status::Ok, 0x80000000, F::BitPattern, ""},
      {"0x7FC00001", Status::Ok, 0x7fc00001, F::BitPattern, ""},  // a NaN, payload kept
      {"0xff800000", Status::Ok, 0xff800000, F::BitPattern, ""},
      // Below the smallest subnormal, 2^-149: rounded as IEEE 754 rounds, to
      // the nearest, at half of it (2^-150) to the even zero.
      {"1e-46", Status::Ok, 0x00000000, F::Decimal, ""},
      {"-1e-46", Status::Ok, 0x80000000, F::Decimal, ""},
      {"1e-400", Status::Ok, 0x00000000, F::Decimal, ""},
      {"-0.0000000001e-99999999999999999999", Status::Ok, 0x80000000, F::Decimal, ""},
      {"8e-46", Status::Ok, 0x00000001, F::Decimal, ""},
      {"-8e-46", Status::Ok, 0x80000001, F::Decimal, ""},
      // 2^-150 exactly, then just above and just below it.
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319"
       "094181060791015625e-46",
       Status::Ok, 0x00000000, F::Decimal, ""},
      {"7.00649232162408535461864791644958065640130970938257885878534141944895541342930300743319"
       "0941810607910156250001e-46",
       Status::Ok, 0x00000001, F::Decimal, ""},
      {"0.000700649232162408535461864791644958065640130970938257885878534141944895541342930300743"
       "3190941810607910156249999e-42",
       Status::Ok, 0x00000000, F::Decimal, ""},
      {"0x1p-150", Status::Ok, 0x00000000, F::HexFloat, ""},
      {"-0x1p-150", Status::Ok, 0x80000000, F::HexFloat, ""},
      {"0x1.000002p-150", Status::Ok, 0x00000001, F::HexFloat, ""},
      {"0x0.0000008p-126", Status::Ok, 0x00000000, F::HexFloat, ""},
      {"0x1p-99999999999999999999", Status::Ok, 0x00000000, F::HexFloat, ""},
      {"0x1000p-162", Status::Ok, 0x00000000, F::HexFloat, ""},  // 2^-150 again
      // Overflow stays refused: past the largest finite value by half an ulp
      // or more, the number would round to infinity.
      {"3.40282356e38", Status::Ok, 0x7f7fffff, F::Decimal, ""},
      {"3.4028236e38", Status::OutOfRange, 0, F::Decimal, ""},
      {"-1e39", Status::OutOfRange, 0, F::Decimal, ""},
      {"1e50", Status::OutOfRange, 0, F::Decimal, ""},
      {"0.0001e43", Status::OutOfRange, 0, F::Decimal, ""},
      {"1e99999999999999999999", Status::OutOfRange, 0, F::Decimal, ""},
      {"0x1.ffffffp127", Status::OutOfRange, 0, F::HexFloat, ""},
      {"0x1p200", Status::OutOfRange, 0, F::HexFloat, ""},
      {"0x0.001p140", Status::OutOfRange, 0, F::HexFloat, ""},
      {"0x3dccccc", Status::NotANumber, 0, F::Decimal, "exactly 8 hex digits"},
      {"0x3dcccccd0", Status::NotANumber, 0, F::Decimal, "exactly 8 hex digits"},
      {"0x1.8", Status::NotANumber, 0, F::Decimal, "p exponent"},
      {"-0x3f800000", Status::NotANumber, 0, F::Decimal, "takes no sign"},
      {"0x3g800000", Status::NotANumber, 0, F::Decimal, "exactly 8 hex digits"},
      {"0xp1", Status::NotANumber, 0, F::HexFloat, ""},
      {"0x1p", Status::NotANumber, 0, F::HexFloat, ""},
      {"0x-1p0", Status::NotANumber, 0, F::HexFloat, ""},
      {"0x", Status::NotANumber, 0, F::Decimal, "exactly 8 hex digits"},
      {"", Status::NotANumber, 0, F::Decimal, ""},
      {"+-1", Status::NotANumber, 0, F::Decimal, ""},
      {"0.x", Status::NotANumber, 0, F::Decimal, ""},
      {"1,5", Status::NotANumber, 0, F::Decimal, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Binary32Reading r = sfilter::readBinary32(c.text);
    EXPECT_EQ(r.status, c.status);
    if (c.status == Status::Ok) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(r.value), c.bits);
      EXPECT_EQ(r.form, c.form);
    }
    EXPECT_NE(r.hint.find(c.hint), std::string::npos) << r.hint;
  }
}

TEST(Binary32Text, ASignStartsTheImaginaryPartUnlessAnExponentHoldsIt) {
  const struct {
    const char* text;
    std::size_t at;
    bool starts;
  } cases[] = {
      {"1-2", 1, true},           {"1e-2", 2, false},         {"1E+2", 2, false},
      {"0x1p-2", 4, false},       {"0x1P+2", 4, false},       {"0x3f80000e-1", 10, true},
      {"0x1.ep0-1", 7, true},     {"2e-3+0x1.ep-1", 4, true}, {"-1", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sfilter::startsAnotherNumber(c.text, c.at), c.starts);
  }
}

TEST(Binary32Text, ValuesAreWrittenInEveryForm) {
  const struct {
    std::uint32_t bits;
    const char* shortest;
    const char* hex;
  } cases[] = {
      {0x3dcccccd, "0.1", "0x1.99999ap-4"},  {0xbf800000, "-1", "-0x1p+0"},
      {0x80000000, "-0", "-0x0p+0"},         {0x00000001, "1e-45", "0x0.000002p-126"},
      {0x7f7fffff, "3.4028235e+38", "0x1.fffffep+127"},
      {0x7f800000, "inf", "inf"},            {0xffc00000, "-nan", "-nan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortest);
    const float value = std::bit_cast<float>(c.bits);
    EXPECT_EQ(sfilter::shortestDecimal(value), c.shortest);
    EXPECT_EQ(sfilter::hexFloat(value), c.hex);
    // Each form reads back to the same bits.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(sfilter::readBinary32(sfilter::bitPattern(value)).value),
              c.bits);
    if (c.bits != 0xffc00000) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(sfilter::readBinary32(c.hex).value), c.bits);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(sfilter::readBinary32(c.shortest).value), c.bits);
    }
  }
}

}  // namespace
