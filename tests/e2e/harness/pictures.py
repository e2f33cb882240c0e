"""Pictures of windows and screens: xwd dumps, PNG files, and parts of
either."""

import struct
import zlib


class Picture:
    """What every picture offers besides pixel(x, y) -> (r, g, b)."""

    def crop(self, x, y, width, height):
        """The part of the picture at (x, y) of `width` x `height` (a view:
        nothing is copied)."""
        return Cropped(self, x, y, width, height)

    def save_png(self, path):
        """Writes the picture as a PNG (for looking at a failure)."""
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                rows.extend(self.pixel(x, y))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))

        with open(path, "wb") as handle:
            handle.write(b"\x89PNG\r\n\x1a\n")
            handle.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2,
                                                    0, 0, 0)))
            handle.write(chunk(b"IDAT", zlib.compress(bytes(rows), 6)))
            handle.write(chunk(b"IEND", b""))


class Cropped(Picture):
    def __init__(self, whole, x, y, width, height):
        self.whole, self.x, self.y = whole, x, y
        self.width, self.height = width, height

    def pixel(self, x, y):
        return self.whole.pixel(self.x + x, self.y + y)


class Image(Picture):
    """A decoded xwd dump (ZPixmap, true colour)."""

    def __init__(self, data):
        fields = struct.unpack(">25I", data[:100])
        self.header_size, self.byte_order = fields[0], fields[7]
        self.width, self.height = fields[4], fields[5]
        self.bits_per_pixel, self.bytes_per_line = fields[11], fields[12]
        self.masks = fields[14], fields[15], fields[16]
        self.data = data[self.header_size + fields[19] * 12:]

    def pixel(self, x, y):
        size = self.bits_per_pixel // 8
        offset = y * self.bytes_per_line + x * size
        value = int.from_bytes(self.data[offset:offset + size],
                               "little" if self.byte_order == 0 else "big")

        def channel(mask):
            return (value & mask) >> ((mask & -mask).bit_length() - 1)

        return tuple(channel(mask) for mask in self.masks)


class PixelImage(Picture):
    """Rows of 8-bit channels, red first (RGB, or RGBA of which alpha is
    ignored)."""

    def __init__(self, width, height, rowstride, channels, data):
        self.width, self.height = width, height
        self.rowstride, self.channels, self.data = rowstride, channels, data

    def pixel(self, x, y):
        offset = y * self.rowstride + x * self.channels
        return tuple(self.data[offset:offset + 3])

    @staticmethod
    def from_png(path):
        """A PNG file, such as a screenshot."""
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
        return PixelImage(pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride(),
                          pixbuf.get_n_channels(), pixbuf.get_pixels())
