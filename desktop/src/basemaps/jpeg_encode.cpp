#include "basemaps/jpeg_encode.hpp"

#include <cstdlib>

#include "basemaps/jpeg_fault.hpp"

namespace tovix_lib::basemaps {

namespace {

// The codec part: no C++ object lives in this frame, so the longjmp of a fault skips no destructor.
bool run_encoder(jpeg_compress_struct& encoder, JpegFault& fault, const RgbPicture& picture, int quality,
                 unsigned char** out, unsigned long* out_size) {
  if (setjmp(fault.jump)) return false;
  jpeg_create_compress(&encoder);
  jpeg_mem_dest(&encoder, out, out_size);
  encoder.image_width = picture.width;
  encoder.image_height = picture.height;
  encoder.input_components = 3;
  encoder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, quality, TRUE);
  // Huffman tables fitted to the picture: a smaller file for a little more time, as ImageMagick does.
  encoder.optimize_coding = TRUE;
  jpeg_start_compress(&encoder, TRUE);
  const std::size_t stride = std::size_t{picture.width} * 3;
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(picture.pixels.data() + encoder.next_scanline * stride);
    jpeg_write_scanlines(&encoder, &row, 1);
  }
  jpeg_finish_compress(&encoder);
  return true;
}

}  // namespace

tovix::Result<std::string> encode_jpeg(const RgbPicture& picture, int quality) {
  jpeg_compress_struct encoder{};
  JpegFault fault{};
  encoder.err = fault.install();
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const bool ok = run_encoder(encoder, fault, picture, quality, &out, &out_size);
  jpeg_destroy_compress(&encoder);
  if (!ok) {
    std::free(out);
    return tovix::fail("basemap_unreadable_image", fault.message);
  }
  std::string jpeg(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  return jpeg;
}

}  // namespace tovix_lib::basemaps
