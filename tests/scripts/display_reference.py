"""Reference images of display scenes, drawn with PIL from the scene description alone (the
board draws the same description with displayio): groups place their children at
origin + scale * position and multiply the scale; a TileGrid's picture is its tiles laid out
cell by cell, mirrored by flip_x / flip_y, then transposed by transpose_xy, each pixel a
scale x scale block; later layers cover earlier ones except where their palette entry is
transparent; hidden groups show nothing. Colours are shown as the panel shows them."""

from PIL import Image


def rgb565_shown(c):
    r, g, b = (c >> 19) & 0x1F, (c >> 10) & 0x3F, (c >> 3) & 0x1F
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def rgb332_shown(c):
    r, g, b = (c >> 21) & 7, (c >> 13) & 7, (c >> 6) & 3
    return ((r << 5) | (r << 2) | (r >> 1), (g << 5) | (g << 2) | (g >> 1), b * 0x55)


def mono_shown(c):
    r, g, b = (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF
    v = 255 if (19 * r + 182 * g + 54 * b) // 255 >= 128 else 0
    return (v, v, v)


def converted(tg, v):
    """The colour of a raw value through a ColorConverter of the given input format."""
    kind = tg["converter"]
    if kind == "RGB565":
        return (((v >> 11) & 0x1F) << 19) | (((v >> 5) & 0x3F) << 10) | ((v & 0x1F) << 3)
    if kind == "L8":
        return (v & 0xFF) * 0x010101
    return v


def grid_picture(tg, shown):
    bw, bh = tg["bitmap"]["w"], tg["bitmap"]["h"]
    tw = tg.get("tile_width", bw)
    th = tg.get("tile_height", bh)
    width, height = tg.get("width", 1), tg.get("height", 1)
    pixels = tg["bitmap"]["pixels"]
    palette = tg.get("palette", ())
    clear = set(tg.get("transparent", ()))
    tiles = tg.get("tiles", [0] * (width * height))
    per_row = bw // tw
    pic = Image.new("RGBA", (width * tw, height * th), (0, 0, 0, 0))
    for cell in range(width * height):
        cx, cy = cell % width, cell // width
        tile = tiles[cell]
        sx, sy = (tile % per_row) * tw, (tile // per_row) * th
        for y in range(th):
            for x in range(tw):
                v = pixels[(sy + y) * bw + sx + x]
                if v in clear:
                    continue
                if "converter" in tg:
                    colour = converted(tg, v)
                elif v < len(palette):
                    colour = palette[v]
                else:
                    continue
                pic.putpixel((cx * tw + x, cy * th + y), shown(colour) + (255,))
    if tg.get("flip_x"):
        pic = pic.transpose(Image.Transpose.FLIP_LEFT_RIGHT)
    if tg.get("flip_y"):
        pic = pic.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    if tg.get("transpose_xy"):
        pic = pic.transpose(Image.Transpose.TRANSPOSE)
    return pic


def draw(image, node, ox, oy, scale, shown):
    if "group" in node:
        g = node["group"]
        if g.get("hidden"):
            return
        s = g.get("scale", 1)
        nx, ny = ox + scale * g.get("x", 0), oy + scale * g.get("y", 0)
        for child in node["children"]:
            draw(image, child, nx, ny, scale * s, shown)
        return
    tg = node["tilegrid"]
    pic = grid_picture(tg, shown)
    if scale != 1:
        pic = pic.resize((pic.width * scale, pic.height * scale), Image.Resampling.NEAREST)
    _paste_clipped(image, pic, ox + scale * tg.get("x", 0), oy + scale * tg.get("y", 0))


def _paste_clipped(image, pic, x, y):
    left, top = max(0, -x), max(0, -y)
    right, bottom = min(pic.width, image.width - x), min(pic.height, image.height - y)
    if right > left and bottom > top:
        image.alpha_composite(pic.crop((left, top, right, bottom)), (x + left, y + top))


def render(scene, kind="rgb565"):
    shown = {"rgb565": rgb565_shown, "rgb332": rgb332_shown, "mono": mono_shown}[kind]
    w, h = scene["size"]
    image = Image.new("RGBA", (w, h), (0, 0, 0, 255))
    draw(image, {"group": {}, "children": scene["layers"]}, 0, 0, 1, shown)
    return image.convert("RGB")


def differences(png_path, reference):
    """(number of differing pixels, first few (x, y, got, want)) between the panel's PNG and the
    reference image."""
    got = Image.open(png_path).convert("RGB")
    if got.size != reference.size:
        return (-1, [("size", got.size, reference.size)])
    w = got.width
    bad = [(i % w, i // w, a, b) for i, (a, b) in enumerate(zip(got.getdata(), reference.getdata())) if a != b]
    return (len(bad), bad[:5])
