#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernels/block_masks.h"
#include "kernels/utf8_parts.h"
#include "vemaru/text.h"

namespace vemaru::detail {
namespace {

const unsigned char* bytes_of(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Checks text in the parts that cuts (ascending offsets) make, each with the
// three bytes before it, as threads would.
Utf8Part check_in_parts(Utf8Kernel kernel, const std::string& text,
                        const std::vector<std::size_t>& cuts) {
  Utf8Part whole;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    Utf8Before before{};
    for (std::size_t k = 0; k < 3; ++k)
      if (from + k >= 3) before[k] = static_cast<unsigned char>(text[from + k - 3]);
    const Utf8Part part =
        kernel(before, bytes_of(text) + from, bytes_of(text) + to, i == cuts.size());
    whole.valid = whole.valid && part.valid;
    whole.non_ascii = whole.non_ascii || part.non_ascii;
    from = to;
  }
  return whole;
}

bool has_non_ascii(const std::string& text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Each kernel this machine runs: the portable one, and the fastest.
class Utf8Check : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { use_portable_kernels(GetParam()); }
  void TearDown() override { use_portable_kernels(false); }
};

// The forms that UTF-8 rules out, and the edges of those it allows, at every
// place against the 32-byte blocks and the 8-byte words the kernels read.
TEST_P(Utf8Check, KnowsTheFormsUtf8AllowsAtAnyPlace) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"two_bytes_lowest", "\xC2\x80", true},
      {"three_bytes_lowest", "\xE0\xA0\x80", true},
      {"before_surrogates", "\xED\x9F\xBF", true},
      {"after_surrogates", "\xEE\x80\x80", true},
      {"four_bytes_lowest", "\xF0\x90\x80\x80", true},
      {"highest", "\xF4\x8F\xBF\xBF", true},
      {"ideographic_space", "\xE3\x80\x80", true},
      {"overlong_two", "\xC1\xBF", false},
      {"overlong_two_c0", "\xC0\x80", false},
      {"overlong_three", "\xE0\x9F\xBF", false},
      {"overlong_four", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past_10ffff", "\xF4\x90\x80\x80", false},
      {"lead_f5", "\xF5\x80\x80\x80", false},
      {"byte_ff", "\xFF", false},
      {"lone_continuation", "\x80", false},
      {"continuation_after_whole", "\xC2\x80\x80", false},
      {"five_continuations", "\xF0\x90\x80\x80\x80", false},
      {"lead_then_ascii",
       "\xE3\x80"
       "a",
       false},
      {"lead_then_lead", "\xC3\xC3\xA9", false},
      {"cut_off_by_the_end_two", "\xC3", false},
      {"cut_off_by_the_end_three", "\xE3\x81", false},
      {"cut_off_by_the_end_four", "\xF0\x9F\x98", false},
      {"code_page_932", "\x82\xA0\x8C\x72", false},
  };
  const Utf8Kernel kernel = utf8_part_kernel();
  for (const Case& c : cases) {
    for (std::size_t lead = 0; lead < 40; ++lead) {
      for (const char* pad : {"a", "\xE3\x81\x82"}) {
        std::string text;
        while (text.size() < lead) text += pad;
        text += c.bytes;
        // The cut-off cases end the text; the others sit in its middle too.
        const bool at_the_end = std::string(c.name).find("cut_off") != std::string::npos;
        if (!at_the_end) text += std::string(37, 'z');
        SCOPED_TRACE(::testing::Message() << c.name << " after " << text.size() - c.bytes.size()
                                          << " bytes of " << (pad[0] == 'a' ? "ASCII" : "kana"));
        ASSERT_EQ(is_valid_utf8(text), c.valid);  // the rule the conversion reads sequences by
        const Utf8Part part = kernel({}, bytes_of(text), bytes_of(text) + text.size(), true);
        EXPECT_EQ(part.valid, c.valid);
        EXPECT_TRUE(part.non_ascii);
      }
    }
  }
  const std::string ascii(100, 'a');
  const Utf8Part part = kernel({}, bytes_of(ascii), bytes_of(ascii) + ascii.size(), true);
  EXPECT_TRUE(part.valid);
  EXPECT_FALSE(part.non_ascii);
}

// Cut into parts anywhere, also inside a sequence, the parts checked apart
// say what the whole text is, and agree with the sequence-by-sequence reading.
TEST_P(Utf8Check, PartsCheckedApartSayWhatTheWholeIs) {
  std::mt19937 random(20261220);
  const std::vector<std::string> pieces = {"a",
                                           "\r\n",
                                           "\xE2\x94\x82",
                                           "\xE3\x80\x80",
                                           "\xF0\x9F\x98\x80",
                                           "\xC3\xA9",
                                           "abcdefghijklmnopqrstuvwxyz0123456789"};
  const Utf8Kernel kernel = utf8_part_kernel();
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t size = random() % 300;
    while (text.size() < size) text += pieces[random() % pieces.size()];
    // Most rounds break the text at one or a few bytes.
    const int breaks = round % 3 == 0 ? 0 : 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < breaks && !text.empty(); ++i)
      text[random() % text.size()] = static_cast<char>(random());
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; !text.empty() && (at += 1 + random() % 80) < text.size();)
      cuts.push_back(at);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << text.size() << " bytes in "
                                      << cuts.size() + 1 << " parts");
    const Utf8Part whole = check_in_parts(kernel, text, {});
    const Utf8Part parts = check_in_parts(kernel, text, cuts);
    ASSERT_EQ(whole.valid, is_valid_utf8(text));
    ASSERT_EQ(parts.valid, whole.valid);
    ASSERT_EQ(parts.non_ascii, has_non_ascii(text));
    ASSERT_EQ(whole.valid, check_in_parts(utf8_part_portable, text, cuts).valid);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Utf8Check, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "portable" : "fastest";
                         });

}  // namespace
}  // namespace vemaru::detail
