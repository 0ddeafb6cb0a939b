// frame-packer: joins the two eye renders of one frame side by side and
// writes the frame as a baseline JFIF file.
//
//   frame-packer RIGHT_EYE.ppm LEFT_EYE.ppm OUT.jpg
//
// The pair is for crossed-eye viewing, so the right eye's render goes into the
// left half and the left eye's into the right half.  The JPEG settings are the
// library defaults at quality 75 on purpose: they give the Annex K tables, the
// standard Huffman tables and 4:2:0 sampling, with every table in a segment of
// its own, which is the layout the viewer's frames are built to.

#include <algorithm>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "ppm_header.h"

namespace {

constexpr int EyeWidth = 450;
constexpr int Height = 600;
constexpr int FrameWidth = 2 * EyeWidth;
constexpr int Quality = 75;
constexpr int DotsPerInch = 96;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

Picture readPpm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture picture;
    std::size_t at = 0;
    try {
        const PpmHeader header = ReadPpmHeader(data);
        if (header.MaxValue != 255)
            throw std::runtime_error("expected 8-bit samples");
        picture.width = header.Width;
        picture.height = header.Height;
        at = header.PixelsAt;
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
    const std::size_t size = std::size_t(picture.width) * picture.height * 3;
    if (data.size() < at + size)
        throw std::runtime_error(path + ": truncated pixel data");
    picture.rgb.assign(data.begin() + long(at), data.begin() + long(at + size));
    return picture;
}

void writeJpeg(const std::string& path, const std::vector<unsigned char>& rgb)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        throw std::runtime_error("cannot create " + path);

    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors); // exits with a message on failure
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);

    cinfo.image_width = FrameWidth;
    cinfo.image_height = Height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, Quality, TRUE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 1;
    cinfo.density_unit = 1; // dots per inch
    cinfo.X_density = DotsPerInch;
    cinfo.Y_density = DotsPerInch;
    cinfo.optimize_coding = FALSE;

    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&rgb[std::size_t(cinfo.next_scanline) * FrameWidth * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (std::fclose(out) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: frame-packer RIGHT_EYE.ppm LEFT_EYE.ppm OUT.jpg\n";
        return 2;
    }
    try {
        const Picture rightEye = readPpm(argv[1]);
        const Picture leftEye = readPpm(argv[2]);
        for (const Picture* eye : { &rightEye, &leftEye })
            if (eye->width != EyeWidth || eye->height != Height)
                throw std::runtime_error("each eye's render must be 450 x 600");

        std::vector<unsigned char> frame(std::size_t(FrameWidth) * Height * 3);
        const std::size_t half = std::size_t(EyeWidth) * 3;
        for (int row = 0; row < Height; ++row) {
            auto* line = &frame[std::size_t(row) * FrameWidth * 3];
            std::copy_n(&rightEye.rgb[row * half], half, line);
            std::copy_n(&leftEye.rgb[row * half], half, line + half);
        }
        writeJpeg(argv[3], frame);
    } catch (const std::exception& error) {
        std::cerr << "frame-packer: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
