// brivane-mkart DIR [PNGDIR]: draws the Windows window's pictures into DIR:
// the port indicator's two discs (19 x 19 bitmaps on magenta, which the form
// masks out) and the program's icons; with PNGDIR also the icon as PNGs for
// the Linux desktop (brivane-SIZE.png). Deterministic, so the committed files
// can be checked against it.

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

// Low byte first, as bitmap, icon and deflate fields need: 0x1234 becomes 34 12. Bits above the
// sixteenth are dropped.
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
    // The order is part of the format: a pixel stores its colour's position in this list, and the
    // same list is written into the file.
    return {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},  {0, 0, 128}, {128, 0, 128},
            {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
            {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
}

// 256 colours: the sixteen, the disc's green, then a 6 x 6 x 6 cube and greys.
std::vector<Rgb> Palette256() {
    std::vector<Rgb> palette = VgaPalette();
    // The cube holds this colour too (2 x 51, 5 x 51, 0), but Nearest keeps the first match, so
    // the green disc uses index 16.
    palette.push_back(kGreen);
    // Steps of 51 run from 0 to 255 exactly. The 216 cube colours bring the count from 17 to 233.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back(Rgb{static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                                      static_cast<std::uint8_t>(b * 51)});
    // Fills entries 233 to 255 with greys from 8 to 228 in steps of 10. The 233 is the count
    // reached above and must change with it.
    while (palette.size() < 256) {
        const auto grey = static_cast<std::uint8_t>(8 + (palette.size() - 233) * 10);
        palette.push_back({grey, grey, grey});
    }
    return palette;
}

// Smallest squared distance in RGB; on a tie the lower index wins. The -1 marks that nothing has
// been compared yet, and an empty palette would give 0.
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
    // 24-bit pixels carry their colour themselves, so their palette stays empty and its count in
    // the header is 0.
    const std::vector<Rgb> palette = bits == 4 ? VgaPalette() : bits == 8 ? Palette256() : std::vector<Rgb>{};
    // Bits per row rounded up to whole 32-bit words: 19 pixels at 8 bits are 152 bits, so 20
    // bytes; at 4 bits they are 76 bits, so 12 bytes.
    const int stride = ((size * bits + 31) / 32) * 4;
    const int maskStride = ((size + 31) / 32) * 4;
    Bytes out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(size));
    // Icons state double the height, because the colour rows and the mask rows are counted
    // together.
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
        // Palette entries are stored blue, green, red and a zero byte, the reverse of Rgb's order.
        out.insert(out.end(), {c.b, c.g, c.r, 0});
    }
    for (int y = size - 1; y >= 0; --y) {
        Bytes row(static_cast<std::size_t>(stride), 0);
        for (int x = 0; x < size; ++x) {
            const Pixel p = picture(x, y, size);
            // Windows ANDs the mask onto the screen and then XORs the colours, so only black
            // leaves the background unchanged where the mask is set.
            const Rgb c = p.opaque ? p.colour : kBlack;  // black under a transparent mask bit
            if (bits == 24) {
                row[static_cast<std::size_t>(x * 3)] = c.b;
                row[static_cast<std::size_t>(x * 3 + 1)] = c.g;
                row[static_cast<std::size_t>(x * 3 + 2)] = c.r;
            } else if (bits == 8) {
                row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(Nearest(palette, c));
            } else {
                const int index = Nearest(palette, c);
                // Two pixels share a byte, the left one in the high half. With an odd width such
                // as 19 the last low half stays 0.
                row[static_cast<std::size_t>(x / 2)] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    if (withMask) {
        for (int y = size - 1; y >= 0; --y) {
            Bytes row(static_cast<std::size_t>(maskStride), 0);
            for (int x = 0; x < size; ++x) {
                // A set bit means transparent, and the leftmost pixel takes the top bit: x = 10
                // sets 0x20 in byte 1.
                if (!picture(x, y, size).opaque) row[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
            }
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    return out;
}

Bytes BitmapFile(const Picture& picture, int size, int bits) {
    const Bytes dib = Dib(picture, size, bits, false);
    // Must agree with the palette Dib writes, since the pixel offset below depends on it. At 8
    // bits it is 1024 bytes, so pixels start at 14 + 40 + 1024 = 1078.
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

// All images are rendered first, because each directory entry holds its image's length and offset
// and the directory precedes the data.
Bytes IconFile(const Picture& picture, const std::vector<IconImage>& images) {
    std::vector<Bytes> dibs;
    for (const auto& image : images) dibs.push_back(Dib(picture, image.size, image.bits, true));
    Bytes out;
    Put16(out, 0);
    Put16(out, 1);  // icon
    Put16(out, static_cast<unsigned>(images.size()));
    // The first image follows the 6-byte header and a 16-byte entry per image: offset 22 for one
    // image, 150 for nine. The data is later appended in the same order as the entries.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Width and height have one byte each; the format reads 0 as 256.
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
    // Ignores the size argument: the centre is fixed at 9.5, the middle of a 19 x 19 picture.
    // Adding 0.5 measures from pixel centres, which keeps the disc symmetrical.
    return [fill](int x, int y, int) {
        const double d = std::hypot(x + 0.5 - 9.5, y + 0.5 - 9.5);
        if (d <= 6.5) return Pixel{fill};
        if (d <= 7.5) return Pixel{kWhite};
        if (d <= 8.6) return Pixel{kBlack};
        // Opaque on purpose: a plain bitmap has no mask, so the form needs to find real magenta
        // here.
        return Pixel{kMagenta};
    };
}

// The program's icon: an arrow going down into a device, on a blue tile.
Pixel Icon(int x, int y, int size) {
    // Working in fractions gives one drawing for all sizes. The tests below run in order and the
    // first match decides the colour.
    const double u = (x + 0.5) / size, v = (y + 0.5) / size;  // 0..1 across the icon
    const double corner = 0.18;
    // Clamping finds the nearest point of an inner square. Along the edges the distance never
    // exceeds the corner radius; near a corner it can, which rounds it: u = v = 0.01 lies about
    // 0.24 away and becomes transparent.
    const double cx = std::clamp(u, corner, 1 - corner), cy = std::clamp(v, corner, 1 - corner);
    if (std::hypot(u - cx, v - cy) > corner) return {kBlack, false};
    if (v > 0.72 && v < 0.86 && u > 0.2 && u < 0.8) return {kGreen};                     // the device
    if (v > 0.14 && v < 0.42 && std::abs(u - 0.5) < 0.09) return {kWhite};               // the shaft
    // The half-width shrinks from about 0.26 at v = 0.42 to 0 at v = 0.66, which makes the point
    // of the arrow.
    if (v >= 0.42 && v < 0.66 && std::abs(u - 0.5) < (0.66 - v) * 1.1) return {kWhite};  // the head
    return {Rgb{0, 64, 160}};
}

// PNG and zlib store numbers high byte first, unlike the bitmap and icon fields.
void Put32Big(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The CRC-32 that PNG requires, one bit at a time. 0 - (crc & 1) is all ones or all zeros, so the
// polynomial is applied only when the bit shifted out was 1.
std::uint32_t Crc32(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// The length counts the data alone, while the checksum covers type and data; that is why the two
// are joined first. The type must have at least four characters.
void Chunk(Bytes& png, const char* type, const Bytes& data) {
    Put32Big(png, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    png.insert(png.end(), typed.begin(), typed.end());
    Put32Big(png, Crc32(typed.data(), typed.size()));
}

// RGBA with transparency, deflated as stored blocks: no compressor needed,
// and icons this small stay small.
Bytes PngFile(const Picture& picture, int size) {
    Bytes raw;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < size; ++x) {
            const Pixel p = picture(x, y, size);
            raw.insert(raw.end(), {p.colour.r, p.colour.g, p.colour.b, static_cast<std::uint8_t>(p.opaque ? 255 : 0)});
        }
    }
    // The zlib header: deflate with a 32 KB window. Read as one big-endian number, the two bytes
    // must be a multiple of 31.
    Bytes zlib = {0x78, 0x01};
    for (std::size_t at = 0; at < raw.size() || at == 0;) {
        // A stored block holds at most 65535 bytes. The 256-pixel icon has 256 x 1025 = 262400 raw
        // bytes, so it takes four full blocks and a last one of 260.
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // Only the last block carries the final flag. The other bits are 0, which marks the block
        // as stored.
        zlib.push_back(at + n == raw.size() ? 1 : 0);
        Put16(zlib, static_cast<unsigned>(n));
        // The length is repeated with its bits inverted, as decoders check the pair.
        Put16(zlib, static_cast<unsigned>(~n & 0xFFFF));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
        if (n == 0) break;
    }
    // Adler-32 over the uncompressed bytes, filter bytes included, and not over the stored blocks.
    // Reducing at each step keeps both sums below 65521, so each fits its half of the result.
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32Big(zlib, (b << 16) | a);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Put32Big(header, static_cast<std::uint32_t>(size));
    Put32Big(header, static_cast<std::uint32_t>(size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", zlib);
    Chunk(png, "IEND", {});
    return png;
}

// Replaces an existing file but creates no directory: when the path cannot be opened the stream is
// already failed, the write does nothing and the result is false.
bool Write(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: brivane-mkart DIR [PNGDIR]\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The chain stops at the first file that fails, leaving those before it in place.
    const bool written =
        Write(dir + "/port_open.bmp", BitmapFile(Disc(kGreen), 19, 8)) &&
        Write(dir + "/port_closed.bmp", BitmapFile(Disc(kRed), 19, 4)) &&
        Write(dir + "/brivane.ico",
              IconFile(Icon, {{48, 4}, {32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {48, 24}, {32, 24}, {16, 24}})) &&
        Write(dir + "/small.ico", IconFile(Icon, {{32, 4}})) &&
        Write(dir + "/spare.ico", IconFile(Icon, {{32, 4}, {16, 4}}));
    bool pngsWritten = true;
    if (argc == 3) {
        for (const int size : {16, 32, 48, 64, 128, 256}) {
            // Testing pngsWritten first skips the remaining sizes once one has failed.
            pngsWritten = pngsWritten && Write(std::string(argv[2]) + "/brivane-" + std::to_string(size) + ".png",
                                               PngFile(Icon, size));
        }
    }
    if (!written || !pngsWritten) {
        std::fprintf(stderr, "brivane-mkart: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
