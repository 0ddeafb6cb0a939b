#include "jpeg_file.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include <jpeglib.h>

std::vector<unsigned char> ReadFileBytes(const std::string &Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        return {};
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

namespace {

// libjpeg reports an error by calling error_exit, which must not return: it
// jumps back into DecodeJpeg with the message kept.
struct ErrorJump {
    jpeg_error_mgr Manager;
    std::jmp_buf Back;
    char Message[JMSG_LENGTH_MAX];
};

[[noreturn]] void JumpBack(j_common_ptr Info)
{
    auto *Jump = reinterpret_cast<ErrorJump *>(Info->err);
    Info->err->format_message(Info, Jump->Message);
    std::longjmp(Jump->Back, 1);
}

// A warning (level -1) means corrupt or missing data, which the decoder
// would fill in with grey: taken for an error. Trace messages pass.
void RefuseWarnings(j_common_ptr Info, int Level)
{
    if (Level < 0)
        JumpBack(Info);
}

// The decode itself, with nothing of C++ that a jump back could skip: Out
// is the caller's, resized before any row is read.
bool Decompress(const std::vector<unsigned char> &Jpeg, Upsampling Colour, RgbPicture &Out, std::string &Error)
{
    jpeg_decompress_struct Info{};
    ErrorJump Jump{};
    Info.err = jpeg_std_error(&Jump.Manager);
    Jump.Manager.error_exit = JumpBack;
    Jump.Manager.emit_message = RefuseWarnings;
    if (setjmp(Jump.Back)) {
        jpeg_destroy_decompress(&Info);
        Error = Jump.Message;
        return false;
    }
    jpeg_create_decompress(&Info);
    jpeg_mem_src(&Info, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()));
    jpeg_read_header(&Info, TRUE);
    Info.out_color_space = JCS_RGB;
    Info.dct_method = JDCT_ISLOW;
    Info.do_fancy_upsampling = Colour == Upsampling::Smooth ? TRUE : FALSE;
    jpeg_start_decompress(&Info);
    Out.Width = int(Info.output_width);
    Out.Height = int(Info.output_height);
    Out.Pixels.resize(std::size_t(Out.Width) * std::size_t(Out.Height) * 3);
    while (Info.output_scanline < Info.output_height) {
        JSAMPROW Row = Out.Pixels.data() + std::size_t(Info.output_scanline) * std::size_t(Out.Width) * 3;
        jpeg_read_scanlines(&Info, &Row, 1);
    }
    jpeg_finish_decompress(&Info);
    jpeg_destroy_decompress(&Info);
    return true;
}

} // namespace

bool DecodeJpeg(const std::vector<unsigned char> &Jpeg, RgbPicture &Picture, std::string &Error, Upsampling Colour)
{
    if (Jpeg.empty()) {
        Error = "no data";
        return false;
    }
    RgbPicture Decoded;
    if (!Decompress(Jpeg, Colour, Decoded, Error))
        return false;
    Picture = std::move(Decoded);
    return true;
}

bool DecodeJpegFile(const std::string &Path, RgbPicture &Picture, std::string &Error, Upsampling Colour)
{
    const std::vector<unsigned char> Jpeg = ReadFileBytes(Path);
    if (Jpeg.empty()) {
        Error = "cannot read " + Path;
        return false;
    }
    if (!DecodeJpeg(Jpeg, Picture, Error, Colour)) {
        Error = Path + ": " + Error;
        return false;
    }
    return true;
}
