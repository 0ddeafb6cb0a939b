#pragma once

// JPEG files decoded for the helpers that hold pictures against the frames:
// the frame tests, the end-to-end frame helper and the first-frame benchmark.
// They decode the way the program does (TurboJPEG, its accurate DCT, and a
// stream the decoder warns about is refused), so that a frame they compare
// with is the very picture the program would show.

#include <string>
#include <vector>

struct RgbPicture {
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> Pixels; // R, G, B per pixel, row after row
};

// The file's bytes; empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::string &Path);

// Decodes Jpeg into Picture. On failure leaves Picture as it was, says why in
// Error and returns false.
bool DecodeJpeg(const std::vector<unsigned char> &Jpeg, RgbPicture &Picture, std::string &Error);

// The same for the file at Path; Error names the file.
bool DecodeJpegFile(const std::string &Path, RgbPicture &Picture, std::string &Error);
