// Images: raster images (GS v 0), bit-image bands (ESC *) and the graphics buffer (GS ( L and
// GS 8 L), each placed by the justification in force.
#include "receipt/decoder.hpp"

namespace tv::receipt::detail {

// Appends an image of `rows` packed rows `width` dots wide.
void Decoder::image(int width, int rows, std::string bits, int sx, int sy, int atX) {
    Block b;
    b.kind = BlockKind::image;
    b.width = width;
    b.height = rows * sy;
    b.scaleX = sx;
    b.scaleY = sy;
    b.bits = std::move(bits);
    int shown = width * sx;
    b.x = margin + atX;
    if (align == "center") b.x += std::max(0, (area() - shown) / 2);
    if (align == "right") b.x += std::max(0, area() - shown);
    out.blocks.push_back(std::move(b));
}

// ESC *: a band of 8 or 24 dots on the current line, beside what is already on it.
bool Decoder::bitImage() {
    if (!need(5, "ESC *")) return false;
    unsigned m = at(2);
    int n = word(3);
    int dotsHigh = (m == 32 || m == 33) ? 24 : 8;
    std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(dotsHigh / 8);
    if (!need(5 + bytes, "ESC *")) return false;
    int stride = (n + 7) / 8;
    std::string bits(static_cast<std::size_t>(stride * dotsHigh), '\0');
    for (int col = 0; col < n; ++col)
        for (int row = 0; row < dotsHigh; ++row) {
            unsigned byte = at(5 + static_cast<std::size_t>(col * (dotsHigh / 8) + row / 8));
            if (byte & (0x80u >> (row % 8)))
                bits[static_cast<std::size_t>(row * stride + col / 8)] |=
                    static_cast<char>(0x80u >> (col % 8));
        }
    int sx = (m == 0 || m == 32) ? 2 : 1;
    int sy = dotsHigh == 8 ? 3 : 1;
    // A band sits on the current line; the line's feed covers it.
    image(n, dotsHigh, std::move(bits), sx, sy, x);
    x += n * sx;
    bandHeight = std::max(bandHeight, dotsHigh * sy);
    pos += 5 + bytes;
    return true;
}

// GS v 0: a raster image on a line of its own.
bool Decoder::rasterImage() {
    if (!need(8, "GS v 0")) return false;
    int sx = (at(3) & 1) ? 2 : 1, sy = (at(3) & 2) ? 2 : 1;
    std::size_t wBytes = static_cast<std::size_t>(word(4));
    std::size_t rows = static_cast<std::size_t>(word(6));
    std::size_t bytes = wBytes * rows;
    if (!need(8 + bytes, "GS v 0")) return false;
    endPartLine();
    image(static_cast<int>(wBytes * 8), static_cast<int>(rows),
          std::string(in.substr(pos + 8, bytes)), sx, sy, 0);
    pos += 8 + bytes;
    return true;
}

// GS ( L and GS 8 L: a graphics function with its parameters at head, len bytes of them.
bool Decoder::graphicsCommand(std::size_t head, std::size_t len) {
    if (len < 2) {
        pos += head + len;
        return true;
    }
    unsigned fn = at(head + 1);
    if (fn == 112 && len >= 10) { // store raster graphics in the buffer
        int sx = at(head + 3) == 2 ? 2 : 1;
        int sy = at(head + 4) == 2 ? 2 : 1;
        int w = word(head + 6), h = word(head + 8);
        std::size_t stride = static_cast<std::size_t>((w + 7) / 8);
        std::size_t want = stride * static_cast<std::size_t>(h);
        std::size_t have = len - 10;
        if (want > have) { // the picture claims more rows than the command carries
            note("se ha saltado una imagen mal formada");
            pos += head + len;
            return true;
        }
        Block b;
        b.width = w;
        b.height = h;
        b.scaleX = sx;
        b.scaleY = sy;
        b.bits = std::string(in.substr(pos + head + 10, want));
        graphics = std::move(b);
    } else if (fn == 2 || fn == 50) { // print the buffer
        if (graphics) {
            endPartLine();
            Block g = std::move(*graphics);
            graphics.reset();
            image(g.width, g.height, std::move(g.bits), g.scaleX, g.scaleY, 0);
        }
    } else if (fn == 67 || fn == 69 || fn == 83 || fn == 85) {
        note("las imágenes guardadas en la impresora no se muestran");
    }
    pos += head + len;
    return true;
}

} // namespace tv::receipt::detail
