#include "basemaps/picture_decode.hpp"

// The C codecs report faults by longjmp out of their callbacks. Each decoder keeps its own frame free of objects
// that need destructors between its setjmp and the codec calls; the buffers are sized before setjmp is armed.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jerror.h>
#include <png.h>
#include <webp/decode.h>

#include "basemaps/image_type.hpp"
#include "basemaps/jpeg_fault.hpp"

namespace tovix_lib::basemaps {

namespace {

tovix::Error unreadable(std::string message) { return tovix::Error{"basemap_unreadable_image", std::move(message)}; }

tovix::Result<void> check_size(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return std::unexpected(unreadable("the picture has no pixels"));
  if (width * height > kMaxPixels)
    return std::unexpected(unreadable("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                      " pixels is larger than the " + std::to_string(kMaxPixels) +
                                      " pixels a base map may have"));
  return {};
}

// RGBA to RGB over white, in place: the output never overtakes the input, so one buffer serves both.
void flatten_in_place(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = pixels + i * 4;
    std::uint8_t* out = pixels + i * 3;
    const std::uint32_t a = in[3];
    const std::uint8_t r = over_white(in[0], a), g = over_white(in[1], a), b = over_white(in[2], a);
    out[0] = r;
    out[1] = g;
    out[2] = b;
  }
}

// ---- PNG ----

struct PngFault {
  std::jmp_buf jump;
  char message[256];
};

void png_fault(png_structp png, png_const_charp message) {
  auto* fault = static_cast<PngFault*>(png_get_error_ptr(png));
  std::snprintf(fault->message, sizeof fault->message, "PNG: %s", message);
  std::longjmp(fault->jump, 1);
}
void png_quiet(png_structp, png_const_charp) {}

struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->at < length) png_error(png, "the file ends before the picture does");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

// The codec part of the PNG decoder: no C++ object lives in this frame.
bool run_png(png_structp png, png_infop info, PngFault& fault, RgbPicture& picture, std::vector<std::uint8_t>& row,
             tovix::Result<void>& refused) {
  if (setjmp(fault.jump)) return false;
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  refused = check_size(width, height);
  if (!refused) return true;

  const int colour = png_get_color_type(png, info);
  const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_expand(png);    // palette to RGB, grey below 8 bits to 8 bits, a transparent colour to alpha
  png_set_scale_16(png);  // 16-bit samples scaled, not cut
  png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);

  picture.width = width;
  picture.height = height;
  const std::size_t pixels = std::size_t{width} * height;
  if (!alpha) {
    picture.pixels.resize(pixels * 3);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, picture.pixels.data() + std::size_t{y} * width * 3, nullptr);
  } else if (passes == 1) {
    // One RGBA row at a time, flattened straight into the picture.
    picture.pixels.resize(pixels * 3);
    row.resize(std::size_t{width} * 4);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, row.data(), nullptr);
      std::uint8_t* out = picture.pixels.data() + std::size_t{y} * width * 3;
      for (png_uint_32 x = 0; x < width; ++x) {
        const std::uint8_t* in = row.data() + std::size_t{x} * 4;
        out[x * 3] = over_white(in[0], in[3]);
        out[x * 3 + 1] = over_white(in[1], in[3]);
        out[x * 3 + 2] = over_white(in[2], in[3]);
      }
    }
  } else {
    // An interlaced picture's passes fill the whole picture again and again: decode it as RGBA, then flatten.
    picture.pixels.resize(pixels * 4);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, picture.pixels.data() + std::size_t{y} * width * 4, nullptr);
    flatten_in_place(picture.pixels.data(), pixels);
    picture.pixels.resize(pixels * 3);
    picture.pixels.shrink_to_fit();
  }
  png_read_end(png, nullptr);
  return true;
}

// The size in the header chunk, which must come first: checked before libpng reads on towards the picture data.
tovix::Result<void> check_png_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return std::unexpected(unreadable("PNG: the file does not begin with its header chunk"));
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
  };
  return check_size(u32(16), u32(20));
}

tovix::Result<RgbPicture> decode_png(std::span<const std::uint8_t> bytes) {
  if (auto header = check_png_header(bytes); !header) return std::unexpected(header.error());
  PngFault fault{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &fault, png_fault, png_quiet);
  if (png == nullptr) return std::unexpected(unreadable("PNG: out of memory"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(unreadable("PNG: out of memory"));
  }
  PngSource source{bytes};
  png_set_read_fn(png, &source, png_read_memory);
  // Text and other side chunks may not grow without bound either.
  png_set_chunk_malloc_max(png, 8 * 1024 * 1024);
  // libpng only warns about a side chunk past that limit and still allocates its declared length, so the side
  // chunks the pixels do not need are skipped unread (a 100-byte file could otherwise ask for a gigabyte).
  static constexpr png_byte kSkipped[] = "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
                                         "sCAL\0sPLT\0sRGB\0sTER\0tEXt\0tIME\0zTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, sizeof kSkipped / 5);
  RgbPicture picture;
  std::vector<std::uint8_t> row;
  tovix::Result<void> refused;
  const bool ok = run_png(png, info, fault, picture, row, refused);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::unexpected(unreadable(fault.message));
  if (!refused) return std::unexpected(refused.error());
  return picture;
}

// ---- JPEG ----

// A file cut short is filled with grey by libjpeg and only warned about; a base map is better refused.
void jpeg_warning(j_common_ptr codec, int level) {
  if (level == -1 && codec->err->msg_code == JWRN_JPEG_EOF) JpegFault::exit(codec);
}

void jpeg_scan_guard(j_common_ptr codec) {
  auto* decoder = reinterpret_cast<j_decompress_ptr>(codec);
  if (decoder->input_scan_number > kMaxJpegScans) {
    auto* fault = reinterpret_cast<JpegFault*>(codec->err);
    std::snprintf(fault->message, sizeof fault->message, "JPEG: more than %d scans", kMaxJpegScans);
    std::longjmp(fault->jump, 1);
  }
}

// One colour channel from its ink and the black ink, both as the light they let through (255 = no ink).
constexpr std::uint8_t light_through(std::uint32_t ink_light, std::uint32_t black_light) {
  return static_cast<std::uint8_t>((ink_light * black_light + 127) / 255);
}

// A row of CMYK samples (YCCK files come out of libjpeg as CMYK) to RGB. Files with Adobe's marker, as Photoshop
// writes them, store every ink inverted (255 = no ink); others store the ink itself.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* in = cmyk + std::size_t{x} * 4;
    std::uint32_t light[4];
    for (int i = 0; i < 4; ++i) light[i] = inverted ? in[i] : 255u - in[i];
    for (int i = 0; i < 3; ++i) rgb[std::size_t{x} * 3 + i] = light_through(light[i], light[3]);
  }
}

bool run_jpeg(jpeg_decompress_struct& decoder, JpegFault& fault, jpeg_progress_mgr& progress,
              std::span<const std::uint8_t> bytes, RgbPicture& picture, std::vector<std::uint8_t>& ink_row,
              tovix::Result<void>& refused) {
  if (setjmp(fault.jump)) return false;
  jpeg_create_decompress(&decoder);
  progress.progress_monitor = jpeg_scan_guard;
  decoder.progress = &progress;
  jpeg_mem_src(&decoder, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&decoder, TRUE);
  refused = check_size(decoder.image_width, decoder.image_height);
  if (!refused) return true;
  // libjpeg gives RGB from grey and YCbCr, but from four-channel files only CMYK, which is converted here.
  const bool inked = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
  decoder.out_color_space = inked ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&decoder);
  picture.width = decoder.output_width;
  picture.height = decoder.output_height;
  picture.pixels.resize(std::size_t{picture.width} * picture.height * 3);
  if (inked) {
    ink_row.resize(std::size_t{picture.width} * 4);
    JSAMPROW row = ink_row.data();
    while (decoder.output_scanline < decoder.output_height) {
      std::uint8_t* out = picture.pixels.data() + std::size_t{decoder.output_scanline} * picture.width * 3;
      jpeg_read_scanlines(&decoder, &row, 1);
      cmyk_row_to_rgb(ink_row.data(), out, picture.width, decoder.saw_Adobe_marker != 0);
    }
  }
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW rows[8];
    const JDIMENSION first = decoder.output_scanline;
    for (JDIMENSION i = 0; i < 8; ++i) {
      const JDIMENSION y = std::min<JDIMENSION>(first + i, decoder.output_height - 1);
      rows[i] = picture.pixels.data() + std::size_t{y} * picture.width * 3;
    }
    jpeg_read_scanlines(&decoder, rows, std::min<JDIMENSION>(8, decoder.output_height - first));
  }
  jpeg_finish_decompress(&decoder);
  return true;
}

tovix::Result<RgbPicture> decode_jpeg(std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct decoder{};
  JpegFault fault{};
  decoder.err = fault.install();
  fault.manager.emit_message = jpeg_warning;
  jpeg_progress_mgr progress{};
  RgbPicture picture;
  std::vector<std::uint8_t> ink_row;
  tovix::Result<void> refused;
  const bool ok = run_jpeg(decoder, fault, progress, bytes, picture, ink_row, refused);
  jpeg_destroy_decompress(&decoder);
  if (!ok) return std::unexpected(unreadable(fault.message));
  if (!refused) return std::unexpected(refused.error());
  return picture;
}

// ---- WebP ----

tovix::Result<RgbPicture> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(unreadable("WebP: the header cannot be read"));
  if (features.has_animation) return std::unexpected(unreadable("WebP: animated pictures are not supported"));
  if (auto size = check_size(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height));
      !size)
    return std::unexpected(size.error());
  RgbPicture picture;
  picture.width = static_cast<std::uint32_t>(features.width);
  picture.height = static_cast<std::uint32_t>(features.height);
  const std::size_t pixels = std::size_t{picture.width} * picture.height;
  const int channels = features.has_alpha ? 4 : 3;
  picture.pixels.resize(pixels * channels);
  const int stride = features.width * channels;
  const auto decoded = features.has_alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), picture.pixels.data(),
                                                               picture.pixels.size(), stride)
                                          : WebPDecodeRGBInto(bytes.data(), bytes.size(), picture.pixels.data(),
                                                              picture.pixels.size(), stride);
  if (decoded == nullptr) return std::unexpected(unreadable("WebP: the picture data is corrupt or cut off"));
  if (features.has_alpha) {
    flatten_in_place(picture.pixels.data(), pixels);
    picture.pixels.resize(pixels * 3);
    picture.pixels.shrink_to_fit();
  }
  return picture;
}

}  // namespace

tovix::Result<RgbPicture> decode_flattened(std::span<const std::uint8_t> bytes) {
  const auto type = sniff_image_type(bytes);
  if (!type) return std::unexpected(unreadable("the file is not a PNG, JPEG or WebP picture"));
  switch (*type) {
    case ImageType::png:
      return decode_png(bytes);
    case ImageType::jpeg:
      return decode_jpeg(bytes);
    case ImageType::webp:
      return decode_webp(bytes);
  }
  return std::unexpected(unreadable("unsupported picture"));
}

}  // namespace tovix_lib::basemaps
