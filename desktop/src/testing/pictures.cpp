/*
 * Makes picture files in memory: a generated or given block of raw samples goes through libpng,
 * libjpeg or libwebp, and the encoded bytes come back as a string. Both JPEG encoders share one
 * routine and differ only in the settings they hand it. The header-only PNG is put together by
 * hand, with its own checksum, because no encoder would write a file without picture data.
 */
#include "testing/pictures.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace tovix_lib::testing {

namespace {

// libpng calls this for each piece of output; the io pointer is the string given to
// png_set_write_fn.
void append_png(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The CRC-32 of PNG chunks (and of zlib), bit by bit: a header chunk is 17 bytes.
std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    // The subtraction turns the low bit into a mask of all ones or all zeros, so the polynomial is
    // applied only when the bit shifted out was 1.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void append_u32(std::string& out, std::uint32_t value) {
  // Most significant byte first, as PNG stores its integers: 13 becomes 00 00 00 0D.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

RawPicture photo_like(std::uint32_t width, std::uint32_t height, bool alpha) {
  RawPicture picture{width, height, 4, 8, {}};
  picture.samples.resize(std::size_t{width} * height * 4);
  // The fixed seed makes the same size give the same picture on every run.
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      noise = noise * 1103515245u + 12345u;
      // Five bits of the noise, 0 to 31, become a grain of -16 to 15.
      const auto grain = static_cast<int>((noise >> 16) & 0x1F) - 16;
      std::uint8_t* pixel = picture.samples.data() + (std::size_t{y} * width + x) * 4;
      const auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      // Red grows from left to right: at width 256, x = 128 gives 127 before the grain. The clamp
      // matters at the edges, where x = 0 with grain -16 would wrap to 240. The inner test keeps
      // the divisor from being zero.
      pixel[0] = clamp(static_cast<int>(x * 255 / (width ? width : 1)) + grain);
      pixel[1] = clamp(static_cast<int>(y * 255 / (height ? height : 1)) + grain);
      pixel[2] = clamp(128 + grain * 3);
      // Alpha runs diagonally and wraps after 255, so larger pictures hold every transparency
      // value.
      pixel[3] = alpha ? static_cast<std::uint8_t>((x + y) & 0xFF) : 255;
    }
  }
  return picture;
}

std::string encode_png(const RawPicture& picture, bool interlaced) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to here, so this must be set before the calls that
  // write.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png encoding failed");
  png_set_write_fn(png, &out, append_png, nullptr);
  // Indexed by channel count, 1 to 4; entry 0 only fills the gap.
  const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, picture.width, picture.height, picture.bits, types[picture.channels],
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  // Bytes per row: 10 RGBA pixels take 40 bytes at 8 bits and 80 at 16.
  const std::size_t stride = std::size_t{picture.width} * picture.channels * (picture.bits / 8);
  std::vector<png_bytep> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    rows[y] = const_cast<png_bytep>(picture.samples.data() + y * stride);
  // Takes the whole picture at once because interlacing goes over the rows in several passes,
  // which libpng handles here.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

namespace {

// The picture's 8-bit samples as `input` colour; `set_up` adds the settings after libjpeg's defaults.
template <class SetUp>
std::string jpeg_of(const RawPicture& picture, J_COLOR_SPACE input, SetUp set_up) {
  jpeg_compress_struct encoder{};
  jpeg_error_mgr errors{};
  encoder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&encoder);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the buffer with malloc and may replace it as the output grows; pointer and
  // size are final only after jpeg_finish_compress, and the caller frees it.
  jpeg_mem_dest(&encoder, &buffer, &size);
  encoder.image_width = picture.width;
  encoder.image_height = picture.height;
  encoder.input_components = picture.channels;
  encoder.in_color_space = input;
  // The defaults depend on the input colour space, so that is set before, and they overwrite other
  // settings, so `set_up` runs after.
  jpeg_set_defaults(&encoder);
  set_up(encoder);
  jpeg_start_compress(&encoder, TRUE);
  const std::size_t stride = std::size_t{picture.width} * picture.channels;
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(picture.samples.data() + encoder.next_scanline * stride);
    jpeg_write_scanlines(&encoder, &row, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace

std::string encode_jpeg_file(const RawPicture& picture, int quality, bool progressive) {
  return jpeg_of(picture, picture.channels == 1 ? JCS_GRAYSCALE : JCS_RGB, [&](jpeg_compress_struct& encoder) {
    jpeg_set_quality(&encoder, quality, TRUE);
    if (progressive) jpeg_simple_progression(&encoder);
  });
}

std::string encode_ink_jpeg(const RawPicture& inks, InkStorage storage, bool adobe) {
  RawPicture stored = inks;
  if (adobe) {
    // Full ink, 255, is stored as 0, and no ink as 255.
    for (auto& sample : stored.samples) sample = static_cast<std::uint8_t>(255 - sample);
  }
  return jpeg_of(stored, JCS_CMYK, [&](jpeg_compress_struct& encoder) {
    jpeg_set_colorspace(&encoder, storage == InkStorage::ycck ? JCS_YCCK : JCS_CMYK);
    // jpeg_set_colorspace turns the marker on for both ink spaces, so the choice has to come after
    // it.
    encoder.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&encoder, 100, TRUE);
  });
}

std::string encode_webp(const RawPicture& picture, bool lossless) {
  std::uint8_t* output = nullptr;
  const int stride = static_cast<int>(picture.width) * 4;
  const std::size_t size = lossless ? WebPEncodeLosslessRGBA(picture.samples.data(), static_cast<int>(picture.width),
                                                             static_cast<int>(picture.height), stride, &output)
                                    : WebPEncodeRGBA(picture.samples.data(), static_cast<int>(picture.width),
                                                     static_cast<int>(picture.height), stride, 80.0f, &output);
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string chunk = "IHDR";
  append_u32(chunk, width);
  append_u32(chunk, height);
  // The explicit length is needed because the zero bytes would otherwise end the string.
  chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  // The length counts only the data, 4 + 4 + 5 = 13 bytes, while the checksum also covers the four
  // letters of the chunk type.
  append_u32(out, 13);
  out += chunk;
  append_u32(out, crc32_of(chunk));
  return out;
}

}  // namespace tovix_lib::testing
