// Build-time tool: decodes a PNG into 8-bit RGBA rows (top to bottom, no
// padding) and writes them as a C++ array initialiser, so the program carries
// the default window icon as raw pixels and never decodes an image at run time.
//
//   halvenor_embed_icon INPUT.png OUTPUT.inc

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.png OUTPUT.inc\n", argv[0]);
        return 2;
    }
    GError* raw_error = nullptr;
    const std::unique_ptr<GdkPixbuf, Unref> owned(gdk_pixbuf_new_from_file(argv[1], &raw_error));
    const std::unique_ptr<GError, FreeError> error(raw_error);
    if (!owned) {
        std::fprintf(stderr, "cannot decode %s: %s\n", argv[1], error ? error->message : "?");
        return 1;
    }
    GdkPixbuf* pixbuf = owned.get();
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
        std::fprintf(stderr, "%s: expected 8-bit RGB or RGBA pixels\n", argv[1]);
        return 1;
    }
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);

    std::ofstream out(argv[2], std::ios::trunc);
    out << "// Generated from " << argv[1] << " by halvenor_embed_icon. Do not edit.\n";
    out << "inline constexpr unsigned default_window_icon_width = " << width << ";\n";
    out << "inline constexpr unsigned default_window_icon_height = " << height << ";\n";
    out << "inline constexpr unsigned char default_window_icon_rgba[] = {";
    int column = 0;
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const unsigned value = c < channels ? row[x * channels + c] : 255u;
                out << (column++ % 16 == 0 ? "\n    " : " ") << value << ",";
            }
        }
    }
    out << "\n};\n";
    return out.good() ? 0 : 1;
}
