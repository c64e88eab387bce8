// brivane-mkart DIR: draws the Windows window's pictures into DIR: the port
// indicator's two discs (19 x 19 bitmaps on magenta, which the form masks
// out) and the program's icons. Deterministic, so the committed files can be
// checked against it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

constexpr Rgb kMagenta{255, 0, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kGreen{102, 255, 0};
constexpr Rgb kRed{255, 0, 0};

// A pixel, or nothing where the picture is transparent.
struct Pixel {
    Rgb colour;
    bool opaque = true;
};
using Picture = std::function<Pixel(int x, int y, int size)>;

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The sixteen colours of a 4-bit Windows bitmap.
std::vector<Rgb> VgaPalette() {
    return {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
            {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
            {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
}

// 256 colours: the sixteen, the disc's green, then a 6 x 6 x 6 cube and greys.
std::vector<Rgb> Palette256() {
    std::vector<Rgb> palette = VgaPalette();
    palette.push_back(kGreen);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back(Rgb{static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                                      static_cast<std::uint8_t>(b * 51)});
    while (palette.size() < 256) {
        const auto grey = static_cast<std::uint8_t>(8 + (palette.size() - 233) * 10);
        palette.push_back({grey, grey, grey});
    }
    return palette;
}

int Nearest(const std::vector<Rgb>& palette, Rgb colour) {
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].r - colour.r, dg = palette[i].g - colour.g, db = palette[i].b - colour.b;
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

// A DIB as bitmaps and icons hold it: header, palette, rows bottom-up padded
// to four bytes, and for icons the 1-bit transparency mask after them.
Bytes Dib(const Picture& picture, int size, int bits, bool withMask) {
    const std::vector<Rgb> palette = bits == 4 ? VgaPalette() : bits == 8 ? Palette256() : std::vector<Rgb>{};
    const int stride = ((size * bits + 31) / 32) * 4;
    const int maskStride = ((size + 31) / 32) * 4;
    Bytes out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(size));
    Put32(out, static_cast<std::uint32_t>(withMask ? size * 2 : size));
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(bits));
    Put32(out, 0);  // BI_RGB
    Put32(out, static_cast<std::uint32_t>((stride + (withMask ? maskStride : 0)) * size));
    Put32(out, 2835);  // 72 dpi
    Put32(out, 2835);
    Put32(out, static_cast<std::uint32_t>(palette.size()));
    Put32(out, 0);
    for (const Rgb& c : palette) {
        out.insert(out.end(), {c.b, c.g, c.r, 0});
    }
    for (int y = size - 1; y >= 0; --y) {
        Bytes row(static_cast<std::size_t>(stride), 0);
        for (int x = 0; x < size; ++x) {
            const Pixel p = picture(x, y, size);
            const Rgb c = p.opaque ? p.colour : kBlack;  // black under a transparent mask bit
            if (bits == 24) {
                row[static_cast<std::size_t>(x * 3)] = c.b;
                row[static_cast<std::size_t>(x * 3 + 1)] = c.g;
                row[static_cast<std::size_t>(x * 3 + 2)] = c.r;
            } else if (bits == 8) {
                row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(Nearest(palette, c));
            } else {
                const int index = Nearest(palette, c);
                row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    if (withMask) {
        for (int y = size - 1; y >= 0; --y) {
            Bytes row(static_cast<std::size_t>(maskStride), 0);
            for (int x = 0; x < size; ++x) {
                if (!picture(x, y, size).opaque) row[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

Bytes BitmapFile(const Picture& picture, int size, int bits) {
    const Bytes dib = Dib(picture, size, bits, false);
    const std::uint32_t paletteBytes = bits <= 8 ? (1u << bits) * 4 : 0;
    Bytes out = {'B', 'M'};
    Put32(out, static_cast<std::uint32_t>(14 + dib.size()));
    Put32(out, 0);
    Put32(out, 14 + 40 + paletteBytes);
    out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

struct IconImage {
    int size;
    int bits;
};

Bytes IconFile(const Picture& picture, const std::vector<IconImage>& images) {
    std::vector<Bytes> dibs;
    for (const auto& image : images) dibs.push_back(Dib(picture, image.size, image.bits, true));
    Bytes out;
    Put16(out, 0);
    Put16(out, 1);  // icon
    Put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(images[i].size));
        out.push_back(static_cast<std::uint8_t>(images[i].size));
        out.push_back(images[i].bits == 4 ? 16 : 0);  // colours in the palette (0: 256 or more)
        out.push_back(0);
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(images[i].bits));
        Put32(out, static_cast<std::uint32_t>(dibs[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(dibs[i].size());
    }
    for (const auto& dib : dibs) out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

// The indicator: a disc in its colour with a white and then a black rim.
Picture Disc(Rgb fill) {
    return [fill](int x, int y, int) {
        const double d = std::hypot(x + 0.5 - 9.5, y + 0.5 - 9.5);
        if (d <= 6.5) return Pixel{fill};
        if (d <= 7.5) return Pixel{kWhite};
        if (d <= 8.6) return Pixel{kBlack};
        return Pixel{kMagenta};
    };
}

// The program's icon: an arrow going down into a device, on a blue tile.
Pixel Icon(int x, int y, int size) {
    const double u = (x + 0.5) / size, v = (y + 0.5) / size;  // 0..1 across the icon
    const double corner = 0.18;
    const double cx = std::clamp(u, corner, 1 - corner), cy = std::clamp(v, corner, 1 - corner);
    if (std::hypot(u - cx, v - cy) > corner) return {kBlack, false};
    if (v > 0.72 && v < 0.86 && u > 0.2 && u < 0.8) return {kGreen};                     // the device
    if (v > 0.14 && v < 0.42 && std::abs(u - 0.5) < 0.09) return {kWhite};               // the shaft
    if (v >= 0.42 && v < 0.66 && std::abs(u - 0.5) < (0.66 - v) * 1.1) return {kWhite};  // the head
    return {Rgb{0, 64, 160}};
}

bool Write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brivane-mkart DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool written =
        Write(dir + "/port_open.bmp", BitmapFile(Disc(kGreen), 19, 8)) &&
        Write(dir + "/port_closed.bmp", BitmapFile(Disc(kRed), 19, 4)) &&
        Write(dir + "/brivane.ico",
              IconFile(Icon, {{48, 4}, {32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {48, 24}, {32, 24}, {16, 24}})) &&
        Write(dir + "/small.ico", IconFile(Icon, {{32, 4}})) &&
        Write(dir + "/spare.ico", IconFile(Icon, {{32, 4}, {16, 4}}));
    if (!written) {
        std::fprintf(stderr, "brivane-mkart: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
