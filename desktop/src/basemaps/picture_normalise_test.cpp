// Real pictures made in the test, each decoded and flattened onto white or refused, and the JPEG ladder.

#include "basemaps/picture_normalise.hpp"

#include <gtest/gtest.h>

#include "basemaps/jpeg_encode.hpp"
#include "basemaps/picture_decode.hpp"
#include "testing/pictures.hpp"
#include "tovix/base/encoding.hpp"

namespace tovix_lib::basemaps {
namespace {

using testing::RawPicture;

// Rows are packed without padding, so in a picture 4 wide pixel (1, 2) starts at byte (2 * 4 + 1)
// * 3 = 27.
std::array<std::uint8_t, 3> pixel(const RgbPicture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = picture.pixels.data() + (std::size_t{y} * picture.width + x) * 3;
  return {p[0], p[1], p[2]};
}

// Four RGBA pixels: black at half alpha, 100 at alpha 200, anything at alpha 0, an opaque colour.
RawPicture transparency_row() { return {4, 1, 4, 8, {0, 0, 0, 128, 100, 100, 100, 200, 9, 8, 7, 0, 10, 20, 30, 255}}; }

// The expected values follow from over_white: 0 at alpha 128 gives 255 * 127 / 255 = 127, and 100
// at alpha 200 gives (20000 + 14025) / 255 = 133.4, cut to 133. At alpha 0 the colour vanishes and
// white is left.
TEST(PictureDecode, TransparencyIsFlattenedOntoWhiteByTheIntegerRule) {
  const std::array<std::uint8_t, 3> expected[] = {{127, 127, 127}, {133, 133, 133}, {255, 255, 255}, {10, 20, 30}};
  // The two forms take different paths in the decoder: a plain PNG is flattened row by row, an
  // interlaced one is decoded whole as RGBA and then flattened in place.
  for (const bool interlaced : {false, true}) {
    auto png = decode_flattened(tovix::as_bytes(testing::encode_png(transparency_row(), interlaced)));
    ASSERT_TRUE(png) << png.error();
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(*png, x, 0), expected[x]) << "png x=" << x;
  }
  // Lossless, so the values can be compared exactly.
  auto webp = decode_flattened(tovix::as_bytes(testing::encode_webp(transparency_row(), true)));
  ASSERT_TRUE(webp) << webp.error();
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(pixel(*webp, x, 0), expected[x]) << "webp x=" << x;
}

// Scaling from 16 to 8 bits amounts to dividing by 257 and rounding: 0x8080 is 32896, which gives
// 128, and 0xFF00 is 65280, which gives 254.
TEST(PictureDecode, GreyAndSixteenBitSamplesBecomeEightBitRgb) {
  // 16-bit grey: 0xFFFF, 0x0000, 0x8080, and 0xFF00, which scaling makes 254 where cutting would make 255.
  const RawPicture grey16{4, 1, 1, 16, {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x80, 0xFF, 0x00}};
  auto grey = decode_flattened(tovix::as_bytes(testing::encode_png(grey16)));
  ASSERT_TRUE(grey) << grey.error();
  EXPECT_EQ(pixel(*grey, 0, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(*grey, 1, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(pixel(*grey, 2, 0), (std::array<std::uint8_t, 3>{128, 128, 128}));
  EXPECT_EQ(pixel(*grey, 3, 0), (std::array<std::uint8_t, 3>{254, 254, 254}));

  // Grey with its own alpha channel: the 200 must disappear behind alpha 0.
  const RawPicture grey_alpha{1, 1, 2, 8, {200, 0}};
  auto flat = decode_flattened(tovix::as_bytes(testing::encode_png(grey_alpha)));
  ASSERT_TRUE(flat);
  EXPECT_EQ(pixel(*flat, 0, 0), (std::array<std::uint8_t, 3>{255, 255, 255}));

  // Each channel is scaled by itself: 0x1234 is 4660, and 4660 / 257 rounds to 18, while 0x0001
  // rounds to 0.
  const RawPicture rgb16{1, 1, 3, 16, {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x01}};
  auto deep = decode_flattened(tovix::as_bytes(testing::encode_png(rgb16)));
  ASSERT_TRUE(deep);
  EXPECT_EQ(pixel(*deep, 0, 0), (std::array<std::uint8_t, 3>{18, 255, 0}));
}

// Four 16 x 16 blocks of ink (C, M, Y, K; 255 = full ink), each block one whole JPEG MCU so it stays uniform,
// repeated down to `height`: none, full cyan, full black, half magenta over a quarter black.
RawPicture ink_blocks(std::uint32_t width, std::uint32_t height) {
  const std::array<std::uint8_t, 4> inks[] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 255}, {0, 128, 0, 64}};
  RawPicture picture{width, height, 4, 8, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Column 40 lies in block 40 / 16 = 2, full black; from column 64 on the four inks start
      // again.
      const auto& ink = inks[x / 16 % 4];
      picture.samples.insert(picture.samples.end(), ink.begin(), ink.end());
    }
  return picture;
}

// For the last block, ink 128 lets through 127 and black 64 lets through 191. Red and blue carry
// no ink and keep 191; green is (127 * 191 + 127) / 255, cut to 95.
TEST(PictureDecode, CmykAndYcckJpegsBecomeRgb) {
  // White, cyan, black, and 127/255 green light through 191/255 of the light.
  const std::array<int, 3> expected[] = {{255, 255, 255}, {0, 255, 255}, {0, 0, 0}, {191, 95, 191}};
  struct Case {
    const char* name;
    testing::InkStorage storage;
    bool adobe;
  } cases[] = {
      {"Adobe CMYK (inverted)", testing::InkStorage::cmyk, true},
      {"Adobe YCCK (inverted)", testing::InkStorage::ycck, true},
      {"plain CMYK", testing::InkStorage::cmyk, false},
  };
  for (const Case& c : cases) {
    auto picture = decode_flattened(tovix::as_bytes(testing::encode_ink_jpeg(ink_blocks(64, 16), c.storage, c.adobe)));
    ASSERT_TRUE(picture) << c.name << ": " << picture.error();
    ASSERT_EQ(picture->width, 64u);
    ASSERT_EQ(picture->height, 16u);
    for (std::uint32_t block = 0; block < 4; ++block) {
      // Read at the middle of each block, at x = 8, 24, 40 and 56, away from its edges; the
      // tolerance of 3 allows for JPEG's loss.
      const auto seen = pixel(*picture, block * 16 + 8, 8);
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(seen[i], expected[block][i], 3) << c.name << " block " << block << " channel " << i;
    }
  }
}

// The refusal is a piece of the expected message, looked for inside the decoder's whole text.
struct FileCase {
  const char* name;
  std::string file;
  const char* refusal;  // nullptr: decodes to 64 x 48
};

// Shared by the decoding test, which uses every case, and the normalising test, which skips the
// refused ones.
std::vector<FileCase> file_cases() {
  const RawPicture photo = testing::photo_like(64, 48, true);
  RawPicture rgb{64, 48, 3, 8, {}};
  // Drops every fourth sample, the alpha, as the JPEG files are made from three channels.
  for (std::size_t i = 0; i < photo.samples.size(); i += 4)
    rgb.samples.insert(rgb.samples.end(), photo.samples.begin() + i, photo.samples.begin() + i + 3);
  RawPicture grey{64, 48, 1, 8, std::vector<std::uint8_t>(64 * 48, 90)};
  const std::string png = testing::encode_png(photo);
  // Must be a baseline file: a progressive one marks its frame header with FF C2, and the search
  // for FF C0 would miss it.
  std::string bomb_jpeg = testing::encode_jpeg_file(rgb, 80, false);
  // The frame header's height and width, patched to 30000 x 30000.
  const auto sof = bomb_jpeg.find("\xFF\xC0");
  // After the two marker bytes come two of length and one of precision, so the height is at +5 and
  // the width at +7, high byte first; 30000 is 0x7530. The product, 900 million pixels, is above
  // kMaxPixels.
  for (const std::size_t at : {sof + 5, sof + 7}) {
    bomb_jpeg[at] = static_cast<char>(30000 >> 8);
    bomb_jpeg[at + 1] = static_cast<char>(30000 & 0xFF);
  }
  // The GIF text is given its length of 14 because it contains zero bytes, at which a plain C
  // string would end.
  return {
      {"PNG with alpha", png, nullptr},
      {"interlaced PNG with alpha", testing::encode_png(photo, true), nullptr},
      {"grey PNG", testing::encode_png(grey), nullptr},
      {"progressive JPEG", testing::encode_jpeg_file(rgb, 90, true), nullptr},
      {"grey JPEG", testing::encode_jpeg_file(grey, 90, false), nullptr},
      {"CMYK JPEG", testing::encode_ink_jpeg(ink_blocks(64, 48), testing::InkStorage::cmyk, true), nullptr},
      {"lossless WebP", testing::encode_webp(photo, true), nullptr},
      {"lossy WebP", testing::encode_webp(photo, false), nullptr},
      {"truncated PNG", png.substr(0, png.size() / 2), "PNG: "},
      {"truncated JPEG", testing::encode_jpeg_file(rgb, 90, true).substr(0, 300), "JPEG: "},
      {"GIF", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14), "not a PNG, JPEG or WebP"},
      {"30000 x 30000 PNG header", testing::png_header_only(30000, 30000), "30000 x 30000 pixels is larger"},
      {"30000 x 30000 JPEG header", bomb_jpeg, "30000 x 30000 pixels is larger"},
      {"empty", "", "not a PNG, JPEG or WebP"},
  };
}

TEST(PictureDecode, EachKindOfFileIsDecodedOrRefusedWithTheDecodersText) {
  for (const FileCase& c : file_cases()) {
    auto picture = decode_flattened(tovix::as_bytes(c.file));
    if (c.refusal == nullptr) {
      ASSERT_TRUE(picture) << c.name << ": " << picture.error();
      EXPECT_EQ(picture->width, 64u) << c.name;
      EXPECT_EQ(picture->height, 48u) << c.name;
      // Also shows that the four-byte buffers used for interlaced or WebP alpha were cut back:
      // 9216 bytes, not 12288.
      EXPECT_EQ(picture->pixels.size(), 64u * 48 * 3) << c.name;
    } else {
      ASSERT_FALSE(picture) << c.name;
      EXPECT_EQ(picture.error().code, "basemap_unreadable_image") << c.name;
      EXPECT_NE(picture.error().message.find(c.refusal), std::string::npos) << c.name << ": " << picture.error();
    }
  }
}

TEST(PictureNormalise, TheResultIsAJpegOfTheSameSizeUnderTheLimit) {
  for (const FileCase& c : file_cases()) {
    if (c.refusal != nullptr) continue;
    auto normalised = normalise_picture(tovix::as_bytes(c.file));
    ASSERT_TRUE(normalised) << c.name;
    // Even the raw pixels are only 9216 bytes, far below the limit, so the first rung has to be
    // taken.
    EXPECT_EQ(normalised->quality, 82) << c.name;
    EXPECT_LE(normalised->jpeg.size(), kMaxUploadBytes);
    // A JPEG opens with the start-of-image marker FF D8, followed by the FF of the next marker,
    // and closes with FF D9.
    EXPECT_TRUE(normalised->jpeg.starts_with("\xFF\xD8\xFF")) << c.name;
    EXPECT_TRUE(normalised->jpeg.ends_with("\xFF\xD9")) << c.name;
    // Reading the result back shows that it is a whole picture and was not resized.
    auto again = decode_flattened(tovix::as_bytes(normalised->jpeg));
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->width, 64u);
    EXPECT_EQ(again->height, 48u);
  }
}

TEST(PictureNormalise, TheLadderTakesTheFirstQualityThatFits) {
  const std::string file = testing::encode_png(testing::photo_like(300, 200));
  auto picture = decode_flattened(tovix::as_bytes(file));
  ASSERT_TRUE(picture);
  std::vector<std::size_t> sizes;
  // Measuring each rung's file first lets the limits below be set to the byte; this relies on the
  // same picture and quality giving the same length again.
  for (const int quality : kQualityLadder) sizes.push_back(encode_jpeg(*picture, quality).value().size());
  // Without this drop in size, a limit of sizes[2] would already admit the file at 82 and the
  // lower rungs would not be reached.
  ASSERT_GT(sizes[0], sizes[2]);

  EXPECT_EQ(normalise_picture(tovix::as_bytes(file), sizes[0])->quality, 82);  // exactly the limit fits
  EXPECT_EQ(normalise_picture(tovix::as_bytes(file), sizes[0] - 1)->quality, 76);
  EXPECT_EQ(normalise_picture(tovix::as_bytes(file), sizes[2])->quality, 68);
  // One byte less than the last rung's file, so the ladder runs out.
  auto too_large = normalise_picture(tovix::as_bytes(file), sizes[3] - 1);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code, "basemap_too_large");
}

TEST(JpegEncode, ASideAboveTheFormatsLimitIsAnEncoderError) {
  // JPEG stores each side in 16 bits, so 70000 cannot be written, although the pixel count is far
  // below kMaxPixels. The picture is built by hand and given straight to the encoder, with no
  // decoding before it.
  RgbPicture wide{70000, 1, std::vector<std::uint8_t>(70000 * 3, 200)};
  auto jpeg = encode_jpeg(wide, 82);
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().code, "basemap_unreadable_image");
  EXPECT_TRUE(jpeg.error().message.starts_with("JPEG: ")) << jpeg.error();
}

}  // namespace
}  // namespace tovix_lib::basemaps
