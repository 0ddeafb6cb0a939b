#pragma once

// JPEG files decoded for the helpers that hold pictures against the frames:
// the frame tests, the end-to-end frame helper and the first-frame benchmark.
// They decode with libjpeg's own interface (jpeglib.h), not the program's
// code: the accurate integer transform and smooth upsampling of the colour
// planes, which give the picture the program shows, and a stream the decoder
// warns about is refused, as the program refuses it.

#include <string>
#include <vector>

struct RgbPicture {
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Pixels; // R, G, B per pixel, row after row
};

// How the colour planes, stored at half size, are brought to full size.
enum class Upsampling {
    // Interpolated between neighbouring samples: the program's way.
    Smooth,
    // Each sample repeated: the way of image viewers that decode for speed
    // (imlib2's, and so feh's and nsxiv's).
    Fast,
};

// The file's bytes; empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::string &Path);

// Decodes Jpeg into Picture. On failure leaves Picture as it was, says why in
// Error and returns false.
bool DecodeJpeg(const std::vector<unsigned char> &Jpeg, RgbPicture &Picture, std::string &Error,
                Upsampling Colour = Upsampling::Smooth);

// The same for the file at Path; Error names the file.
bool DecodeJpegFile(const std::string &Path, RgbPicture &Picture, std::string &Error,
                    Upsampling Colour = Upsampling::Smooth);
