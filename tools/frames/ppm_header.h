#pragma once

// The header of a binary PPM (P6) picture, as POV-Ray writes the eye renders
// and the Wayland checks' own screen copy client writes screenshots: "P6",
// width, height and the largest sample value, separated by blanks and "#"
// comments, then one blank before the pixels. Header only, so the frame
// packer still builds on its own.

#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <vector>

struct PpmHeader {
    int Width = 0;
    int Height = 0;
    int MaxValue = 0;
    std::size_t PixelsAt = 0; // where the pixel data begins
};

inline bool IsPpm(const std::vector<unsigned char> &Data)
{
    return Data.size() >= 2 && Data[0] == 'P' && Data[1] == '6';
}

// Throws std::runtime_error on a malformed header; the caller names the file.
inline PpmHeader ReadPpmHeader(const std::vector<unsigned char> &Data)
{
    if (!IsPpm(Data))
        throw std::runtime_error("not a binary PPM (P6)");
    std::size_t At = 2;
    const auto Number = [&Data, &At] {
        for (;;) {
            while (At < Data.size() && std::isspace(Data[At]))
                ++At;
            if (At < Data.size() && Data[At] == '#') {
                while (At < Data.size() && Data[At] != '\n')
                    ++At;
                continue;
            }
            break;
        }
        if (At >= Data.size() || !std::isdigit(Data[At]))
            throw std::runtime_error("malformed PPM header");
        long Value = 0;
        while (At < Data.size() && std::isdigit(Data[At])) {
            Value = Value * 10 + (Data[At] - '0');
            if (Value > 1000000)
                throw std::runtime_error("PPM header number out of range");
            ++At;
        }
        return static_cast<int>(Value);
    };
    PpmHeader Header;
    Header.Width = Number();
    Header.Height = Number();
    Header.MaxValue = Number();
    Header.PixelsAt = At + 1;
    return Header;
}
