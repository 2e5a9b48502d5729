/*
 * Holds a complete Python program as one string constant, which the image-series test suite passes
 * to its shared-fixture helper before its tests run. The script takes the output folder as its
 * first argument and writes each image through PIL or, where PIL cannot produce the layout, byte
 * by byte with its own PNG chunk writer. The tests look files up by the names used here and
 * compare decoded planes with the matching raw files. File names, sizes (7 x 3, 6 x 4 and 9 x 5
 * planes) and channel counts are therefore repeated in the tests, and a change here needs the same
 * change there.
 */
#pragma once
// The Python script that writes the image-series fixtures (PNG and JPEG series) into a folder,
// beside "<name>.raw" files holding the voxels each plane must read as: packed rows, channels
// interleaved, 16-bit values little-endian. The expectations come from PIL reading the files
// back (or, for the bit depths PIL cannot write, from the values the script itself encoded).

namespace ImageSeriesFixtures
{

// The raw literal passes escapes such as \x00 to Python untouched; the script must not contain its
// closing delimiter. Grey below 8 bits is expected stretched to 0..255: 2-bit samples have m = 3,
// so 2 becomes 2 * 255 // 3 = 170. Rows are padded to whole bytes: seven 1-bit samples gain one
// zero bit. The s_ greys contain no 0, so black filling stands out from copied pixels. s_2 and s_3
// get no raw file because their planes are expected black. Plane t1_z01 starts at 110 and t2_z01
// at 210, exposing mixed time points. makedirs raises if timelapse already exists, so the folder
// must be fresh.
inline const char* kScript = R"PY(
import struct, sys, zlib, os
from PIL import Image

out = sys.argv[1]

def path(name):
    return os.path.join(out, name)

def chunk(kind, data):
    c = kind + data
    return struct.pack('>I', len(data)) + c + struct.pack('>I', zlib.crc32(c) & 0xffffffff)

def write_png(name, width, height, depth, colour, rows, palette=None):
    # rows: list of bytes objects, already packed for the bit depth
    raw = b''.join(b'\x00' + r for r in rows)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0))
    if palette is not None:
        data += chunk(b'PLTE', bytes(palette))
    data += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    open(path(name), 'wb').write(data)

def pack(samples, depth):
    bits = ''.join(format(s, '0%db' % depth) for s in samples)
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))

def expect(name, data):
    open(path(name + '.raw'), 'wb').write(data)

W, H = 7, 3
# Grey below 8 bits, written by hand (PIL writes only 1-bit grey).
for depth in (1, 2, 4):
    m = (1 << depth) - 1
    values = [[(x + 2 * y) % (m + 1) for x in range(W)] for y in range(H)]
    write_png('grey%d.png' % depth, W, H, depth, 0, [pack(r, depth) for r in values])
    expect('grey%d.png' % depth, bytes(v * 255 // m for r in values for v in r))

def pil(name, img):
    img.save(path(name))
    back = Image.open(path(name))
    back.load()
    return back

# 8-bit grey, grey+alpha, RGB, RGBA through PIL.
for mode in ('L', 'LA', 'RGB', 'RGBA'):
    n = len(mode)
    img = Image.frombytes(mode, (W, H), bytes((i * 37 + 11) % 256 for i in range(W * H * n)))
    back = pil('m%s.png' % mode, img)
    expect('m%s.png' % mode, back.tobytes())

# 16-bit grey: 0x0102 first, so that a byte-order slip reads 0x0201.
vals = [0x0102, 0xfe01, 0x8000, 0x00ff, 0x1234, 0xffff, 0] * H
img = Image.new('I;16', (W, H))
img.putdata(vals)
back = pil('grey16.png', img)
expect('grey16.png', b''.join(struct.pack('<H', v) for v in back.getdata()))
# 16-bit RGB by hand (big-endian samples in the file).
rgb16 = [[(x * 4099 + y * 257 + c * 13) & 0xffff for x in range(W) for c in range(3)] for y in range(H)]
write_png('rgb16.png', W, H, 16, 2, [b''.join(struct.pack('>H', s) for s in r) for r in rgb16])
expect('rgb16.png', b''.join(struct.pack('<H', s) for r in rgb16 for s in r))

# Palette, 8-bit through PIL.
img = Image.new('P', (W, H))
img.putpalette([10, 20, 30, 200, 100, 50, 1, 2, 3, 255, 0, 128])
img.putdata([(x + y) % 4 for y in range(H) for x in range(W)])
back = pil('pal8.png', img)
expect('pal8.png', back.convert('RGB').tobytes())
# Palette of 2 entries, 4-bit indices, some past the palette (black).
idx = [[(x + y) % 4 for x in range(W)] for y in range(H)]
pal = [9, 8, 7, 60, 70, 80]
write_png('pal4.png', W, H, 4, 3, [pack(r, 4) for r in idx], pal)
expect('pal4.png', bytes(b for r in idx for i in r for b in (pal[3 * i:3 * i + 3] if i < 2 else [0, 0, 0])))

# A series with faults: a smaller file, a file of another type, a broken file.
def grey(w, h, seed):
    return Image.frombytes('L', (w, h), bytes((seed + i * 5) % 256 for i in range(w * h)))
grey(6, 4, 1).save(path('s_0.png'))
grey(4, 6, 2).save(path('s_1.png'))
Image.new('RGB', (6, 4), (5, 6, 7)).save(path('s_2.png'))
open(path('s_3.png'), 'wb').write(b'\x89PNG\r\n\x1a\nbroken')
grey(8, 5, 3).save(path('s_4.png'))
for i in (0, 1, 4):
    expect('s_%d.png' % i, Image.open(path('s_%d.png' % i)).tobytes())

# JPEG: grey, RGB, CMYK (PIL writes Adobe's marker and inverted values), the same CMYK file
# without its marker, and one without image data. A CMYK file reads as the RGB PIL converts it to.
for mode in ('L', 'RGB', 'CMYK'):
    n = len(mode)
    img = Image.frombytes(mode, (W + 2, H + 2), bytes((i * 29 + 3) % 256 for i in range((W + 2) * (H + 2) * n)))
    img.save(path('j%s.jpg' % mode), quality=95)
    back = Image.open(path('j%s.jpg' % mode))
    back.load()
    expect('j%s.jpg' % mode, back.convert('RGB').tobytes() if mode == 'CMYK' else back.tobytes())
data = open(path('jCMYK.jpg'), 'rb').read()
app14 = data.find(b'\xff\xee')
assert app14 > 0 and data[app14 + 4:app14 + 9] == b'Adobe'
open(path('jCMYKplain.jpg'), 'wb').write(data[:app14] + data[app14 + 2 + int.from_bytes(data[app14 + 2:app14 + 4], 'big'):])
back = Image.open(path('jCMYKplain.jpg'))
assert back.mode == 'CMYK' and 'adobe' not in back.info
expect('jCMYKplain.jpg', back.convert('RGB').tobytes())
data = open(path('jRGB.jpg'), 'rb').read()
sos = data.find(b'\xff\xda')
open(path('jbroken.jpg'), 'wb').write(data[:sos] + b'\xff\xd9')

# A time-lapse export: t1_z01.png ... t2_z05.png in a folder of its own, every plane its own
# values, created so that the time points interleave whatever order the folder lists them in.
os.makedirs(path('timelapse'))
for z in range(5, 0, -1):
    for t in (2, 1):
        name = 'timelapse/t%d_z%02d.png' % (t, z)
        Image.frombytes('L', (W, H), bytes((t * 100 + z * 10 + i) % 256 for i in range(W * H))).save(path(name))
        expect(name, Image.open(path(name)).tobytes())
)PY";

} // namespace ImageSeriesFixtures
