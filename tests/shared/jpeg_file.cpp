/*
 * Reads files whole and turns JPEG bytes into RGB pictures through TurboJPEG. The variant that
 * takes a path reads the bytes first, hands them to the in-memory decoder and puts the path in
 * front of its error. Failures come back as false with a reason in Error.
 */
#include "jpeg_file.h"

#include <turbojpeg.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

std::vector<unsigned char> ReadFileBytes(const std::string &Path)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In)
        return {};
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

bool DecodeJpeg(const std::vector<unsigned char> &Jpeg, RgbPicture &Picture, std::string &Error)
{
    if (Jpeg.empty()) {
        Error = "no data";
        return false;
    }
    // The deleter frees the decoder on every way out; it is not called when tjInitDecompress gave
    // null.
    const std::unique_ptr<void, int (*)(tjhandle)> Decoder(tjInitDecompress(), tjDestroy);
    if (!Decoder) {
        Error = tjGetErrorStr2(nullptr);
        return false;
    }
    const auto Size = static_cast<unsigned long>(Jpeg.size());
    int Width = 0, Height = 0, Subsampling = 0, Colourspace = 0;
    if (tjDecompressHeader3(Decoder.get(), Jpeg.data(), Size, &Width, &Height, &Subsampling, &Colourspace) != 0) {
        Error = tjGetErrorStr2(Decoder.get());
        return false;
    }
    RgbPicture Decoded;
    Decoded.Width = Width;
    Decoded.Height = Height;
    // Widened before multiplying, so the product is not computed in int. Rows follow each other
    // without padding, matching the pitch of Width * 3 passed below: 640x480 takes 921600 bytes.
    Decoded.Pixels.resize(std::size_t(Width) * std::size_t(Height) * 3);
    // The program's flags: a damaged or cut-off stream, which the decoder
    // would otherwise finish in grey, is no frame.
    if (tjDecompress2(Decoder.get(), Jpeg.data(), Size, Decoded.Pixels.data(), Width, Width * 3, Height, TJPF_RGB,
                      TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING)
        != 0) {
        Error = tjGetErrorStr2(Decoder.get());
        return false;
    }
    Picture = std::move(Decoded);
    return true;
}

bool DecodeJpegFile(const std::string &Path, RgbPicture &Picture, std::string &Error)
{
    const std::vector<unsigned char> Jpeg = ReadFileBytes(Path);
    // An empty file ends here too, with the same message as one that cannot be opened.
    if (Jpeg.empty()) {
        Error = "cannot read " + Path;
        return false;
    }
    if (!DecodeJpeg(Jpeg, Picture, Error)) {
        Error = Path + ": " + Error;
        return false;
    }
    return true;
}
