// tessary-skingen: writes the program's background bitmap and icon, made from code so that
// no binary picture sits in the repository. Same output on every run.
//
//   tessary-skingen --bitmap FILE   a device-independent bitmap as kept in a bitmap resource:
//                                   BITMAPINFOHEADER then 24-bit rows, bottom-up (no file header)
//   tessary-skingen --icon FILE     an icon file: one 32x32 32-bit image with its mask
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutInfoHeader(std::vector<std::uint8_t>& out, int width, int height, int bits, std::uint32_t imageSize)
{
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(bits));
    Put32(out, 0); // BI_RGB
    Put32(out, imageSize);
    Put32(out, 3780); // 96 dpi
    Put32(out, 3780);
    Put32(out, 0);
    Put32(out, 0);
}

// 640 x 480, 24 bits: a dark blue field brightening towards the top, a lighter panel on the
// right where the dialog's texts and progress bar sit, and a thin rule under the panel.
std::vector<std::uint8_t> MakeBackground()
{
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    constexpr int kStride = kWidth * 3; // already a multiple of 4
    std::vector<std::uint8_t> out;
    PutInfoHeader(out, kWidth, kHeight, 24, kStride * kHeight);
    for (int row = 0; row < kHeight; ++row) {
        const int y = kHeight - 1 - row; // bottom-up
        for (int x = 0; x < kWidth; ++x) {
            const double shade = 1.0 - static_cast<double>(y) / kHeight;
            int r = static_cast<int>(8 + 20 * shade);
            int g = static_cast<int>(16 + 40 * shade);
            int b = static_cast<int>(40 + 90 * shade);
            const bool panel = x >= 350 && x < 620 && y >= 40 && y < 300;
            if (panel) {
                r += 18;
                g += 22;
                b += 30;
            }
            if (x >= 350 && x < 620 && (y == 300 || y == 301)) {
                r = 200;
                g = 150;
                b = 40;
            }
            out.push_back(static_cast<std::uint8_t>(b));
            out.push_back(static_cast<std::uint8_t>(g));
            out.push_back(static_cast<std::uint8_t>(r));
        }
    }
    return out;
}

// 32 x 32, 32 bits with alpha: an amber disc with a dark "T".
std::vector<std::uint8_t> MakeIcon()
{
    constexpr int kSize = 32;
    constexpr std::uint32_t kXorSize = kSize * kSize * 4;
    constexpr std::uint32_t kAndSize = kSize * 4; // 1 bit a pixel, rows padded to 4 bytes
    std::vector<std::uint8_t> image;
    PutInfoHeader(image, kSize, kSize * 2, 32, kXorSize + kAndSize);
    for (int row = 0; row < kSize; ++row) {
        const int y = kSize - 1 - row;
        for (int x = 0; x < kSize; ++x) {
            const double dx = x - 15.5;
            const double dy = y - 15.5;
            const bool disc = std::sqrt(dx * dx + dy * dy) <= 15.0;
            const bool letter = (y >= 8 && y <= 11 && x >= 8 && x <= 23) || (x >= 14 && x <= 17 && y >= 8 && y <= 24);
            std::uint8_t b = 0, g = 0, r = 0, a = 0;
            if (disc) {
                a = 255;
                if (letter)
                    b = 40, g = 24, r = 16;
                else
                    b = 40, g = 170, r = 240;
            }
            image.insert(image.end(), {b, g, r, a});
        }
    }
    image.insert(image.end(), kAndSize, 0); // the alpha channel decides
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1); // icon
    Put16(out, 1); // one image
    out.push_back(kSize);
    out.push_back(kSize);
    out.push_back(0); // no palette
    out.push_back(0);
    Put16(out, 1);  // planes
    Put16(out, 32); // bits
    Put32(out, static_cast<std::uint32_t>(image.size()));
    Put32(out, 6 + 16); // offset of the image
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

bool Write(const char* path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0) {
        std::fputs("Usage: tessary-skingen [--bitmap FILE] [--icon FILE]\n", stderr);
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        bool ok = false;
        if (std::strcmp(argv[i], "--bitmap") == 0)
            ok = Write(argv[i + 1], MakeBackground());
        else if (std::strcmp(argv[i], "--icon") == 0)
            ok = Write(argv[i + 1], MakeIcon());
        else {
            std::fprintf(stderr, "tessary-skingen: unknown option '%s'\n", argv[i]);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "tessary-skingen: cannot write %s\n", argv[i + 1]);
            return 1;
        }
    }
    return 0;
}
