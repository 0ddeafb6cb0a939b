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

#include "kav_constants.h"
#include "ppm_header.h"

namespace {

// Each eye's render fills one half of the frame.
constexpr int EyeWidth = FrameWidth / 2;
constexpr int Quality = 75;
constexpr int DotsPerInch = 96;

struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Pixels;
};

Picture ReadPpm(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        throw std::runtime_error("cannot open " + Path);
    std::vector<unsigned char> Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    Picture Read;
    std::size_t At = 0;
    try {
        const PpmHeader Header = ReadPpmHeader(Data);
        if (Header.MaxValue != 255)
            throw std::runtime_error("expected 8-bit samples");
        Read.Width = Header.Width;
        Read.Height = Header.Height;
        At = Header.PixelsAt;
    } catch (const std::runtime_error& Error) {
        throw std::runtime_error(Path + ": " + Error.what());
    }
    const std::size_t Size = std::size_t(Read.Width) * Read.Height * 3;
    if (Data.size() < At + Size)
        throw std::runtime_error(Path + ": truncated pixel data");
    Read.Pixels.assign(Data.begin() + long(At), Data.begin() + long(At + Size));
    return Read;
}

void WriteJpeg(const std::string& Path, const std::vector<unsigned char>& Pixels)
{
    FILE* Out = std::fopen(Path.c_str(), "wb");
    if (!Out)
        throw std::runtime_error("cannot create " + Path);

    jpeg_compress_struct Compressor{};
    jpeg_error_mgr Errors{};
    Compressor.err = jpeg_std_error(&Errors); // exits with a message on failure
    jpeg_create_compress(&Compressor);
    jpeg_stdio_dest(&Compressor, Out);

    Compressor.image_width = FrameWidth;
    Compressor.image_height = FrameHeight;
    Compressor.input_components = 3;
    Compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&Compressor);
    jpeg_set_quality(&Compressor, Quality, TRUE);
    Compressor.write_JFIF_header = TRUE;
    Compressor.JFIF_major_version = 1;
    Compressor.JFIF_minor_version = 1;
    Compressor.density_unit = 1; // dots per inch
    Compressor.X_density = DotsPerInch;
    Compressor.Y_density = DotsPerInch;
    Compressor.optimize_coding = FALSE;

    jpeg_start_compress(&Compressor, TRUE);
    while (Compressor.next_scanline < Compressor.image_height) {
        JSAMPROW Row = const_cast<unsigned char*>(&Pixels[std::size_t(Compressor.next_scanline) * FrameWidth * 3]);
        jpeg_write_scanlines(&Compressor, &Row, 1);
    }
    jpeg_finish_compress(&Compressor);
    jpeg_destroy_compress(&Compressor);
    if (std::fclose(Out) != 0)
        throw std::runtime_error("cannot write " + Path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: frame-packer RIGHT_EYE.ppm LEFT_EYE.ppm OUT.jpg\n";
        return 2;
    }
    try {
        const Picture RightEye = ReadPpm(argv[1]);
        const Picture LeftEye = ReadPpm(argv[2]);
        for (const Picture* Eye : {&RightEye, &LeftEye})
            if (Eye->Width != EyeWidth || Eye->Height != FrameHeight)
                throw std::runtime_error("each eye's render must be " + std::to_string(EyeWidth) + " x "
                                         + std::to_string(FrameHeight));

        std::vector<unsigned char> Frame(std::size_t(FrameWidth) * FrameHeight * 3);
        const std::size_t Half = std::size_t(EyeWidth) * 3;
        for (int Row = 0; Row < FrameHeight; ++Row) {
            auto* Line = &Frame[std::size_t(Row) * FrameWidth * 3];
            std::copy_n(&RightEye.Pixels[Row * Half], Half, Line);
            std::copy_n(&LeftEye.Pixels[Row * Half], Half, Line + Half);
        }
        WriteJpeg(argv[3], Frame);
    } catch (const std::exception& Error) {
        std::cerr << "frame-packer: " << Error.what() << '\n';
        return 1;
    }
    return 0;
}
