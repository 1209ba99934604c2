#!/usr/bin/env python3
"""Checks of the --plot pictures of the three programs.

Each picture is parsed as XML: it must be a self-contained SVG 1.1 document
(no script, no external reference, the generic sans-serif font), every marker
must map back to its data point through the picture's own tick marks within
half a pixel, and the curves and the band must follow the model values just
as closely.  Then rsvg-convert draws it: the PNG must have the stated size
and must not be blank.

Usage: svg_test.py BUILD_DIR SOURCE_DIR
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

from order_statistics import percentile

BUILD = sys.argv[1]
SOURCE = sys.argv[2]
SVG = "{http://www.w3.org/2000/svg}"
L = 2.3026
HALF_PIXEL = 0.5


def run(program, args, cwd):
    env = dict(os.environ, FIT_CLOCK="13:45:30.25")
    done = subprocess.run([os.path.join(BUILD, "bin", program)] + args, cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True)
    assert done.returncode == 0 and done.stderr == b"", (done.returncode, done.stderr)
    return done.stdout.decode("latin-1")


def plateau(p1, p2, x):
    return p1 - math.log(1.0 + math.exp(L * (p2 - x))) / L


def calc_model(x1, x2, p=(8.16683, 3.11006, 1.08161, 6.81774)):
    a = math.exp(L * (x1 - 14.0))
    b = math.exp(L * -p[0])
    c = a * (b * math.exp(L * p[1]))
    d = math.exp(L * p[2]) * (x2 * b)
    e = math.exp(L * p[3]) * (a * (x2 * b))
    return -math.log(e + (d + (c + b))) / L


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_points(path):
    tokens = read_bytes(path).decode().split()
    return [(float(tokens[i]), float(tokens[i + 1])) for i in range(0, len(tokens), 2)]


class Axis:
    """The linear map value -> pixel that a panel's ticks show."""

    def __init__(self, pairs):
        assert len(pairs) >= 2, pairs
        n = len(pairs)
        mv = sum(v for v, _ in pairs) / n
        mp = sum(p for _, p in pairs) / n
        self.slope = sum((v - mv) * (p - mp) for v, p in pairs) / sum((v - mv) ** 2 for v, _ in pairs)
        self.offset = mp - self.slope * mv
        for v, p in pairs:  # the ticks themselves lie on one line
            assert abs(self.pixel(v) - p) < 0.02, (v, p)

    def pixel(self, value):
        return self.offset + self.slope * value


class PanelView:
    def __init__(self, group):
        self.group = group
        xs, ys = [], []
        for tick in group.iter(SVG + "g"):
            line, text = tick.find(SVG + "line"), tick.find(SVG + "text")
            if tick.get("class") == "xtick":
                xs.append((float(text.text), float(line.get("x1"))))
            elif tick.get("class") == "ytick":
                ys.append((float(text.text), float(line.get("y1"))))
        self.x, self.y = Axis(xs), Axis(ys)

    def elements(self, tag, cls):
        return [e for e in self.group.iter(SVG + tag) if e.get("class") == cls]

    def circles(self, cls):
        return [(float(c.get("cx")), float(c.get("cy"))) for c in self.elements("circle", cls)]


def vertices(element):
    return [tuple(map(float, pair.split(","))) for pair in element.get("points").split()]


class Picture:
    def __init__(self, test, path):
        self.bytes = read_bytes(path)
        self.root = ET.fromstring(self.bytes)
        self.test = test

    def panel(self, id):
        for g in self.root.iter(SVG + "g"):
            if g.get("id") == id:
                return PanelView(g)
        self.test.fail("no panel " + id)

    def check_document(self, title):
        t = self.test
        t.assertEqual(self.root.tag, SVG + "svg")
        t.assertEqual(self.root.get("version"), "1.1")
        t.assertEqual(self.root.get("font-family"), "sans-serif")
        t.assertIn(title, self.root.find(SVG + "title").text)
        for e in self.root.iter():
            t.assertNotIn(e.tag.replace(SVG, ""), ("script", "image", "foreignObject", "style"))
            for name, value in e.attrib.items():
                t.assertNotIn("href", name)
                t.assertNotIn("url(", value)
                t.assertFalse(name.startswith("on"), name)
                if name == "font-family":
                    t.assertEqual(value, "sans-serif")
        t.assertNotIn(b"<!DOCTYPE", self.bytes)

    def check_rendering(self, folder):
        width, height = int(self.root.get("width")), int(self.root.get("height"))
        png = os.path.join(folder, "picture.png")
        with open(os.path.join(folder, "picture.svg"), "wb") as f:
            f.write(self.bytes)
        subprocess.run(["rsvg-convert", "-o", png, os.path.join(folder, "picture.svg")],
                       check=True)
        size, pixels = decode_png(read_bytes(png))
        self.test.assertEqual(size, (width, height))
        inked = sum(1 for p in pixels if p[3] > 0 and min(p[:3]) < 200)
        self.test.assertGreater(inked, 0.01 * width * height)
        self.test.assertGreater(len(set(pixels)), 3)


def decode_png(data):
    """(width, height) and the RGBA pixels of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), header
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    pixels = []
    for row in rows:
        for x in range(0, stride, bpp):
            px = tuple(row[x:x + bpp])
            pixels.append(px if bpp == 4 else px + (255,))
    return (width, height), pixels


class Pictures(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        for ext in ("cst", "dat"):
            shutil.copy(os.path.join(SOURCE, "examples", "puromycin." + ext),
                        os.path.join(self.folder, "run." + ext))
        self.points = read_points(os.path.join(self.folder, "run.dat"))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def assertNear(self, actual, expected):
        self.assertLessEqual(abs(actual - expected), HALF_PIXEL, (actual, expected))

    def check_markers(self, view, cls, points):
        circles = view.circles(cls)
        self.assertEqual(len(circles), len(points))
        for (cx, cy), (x, y) in zip(circles, points):
            self.assertNear(cx, view.x.pixel(x))
            self.assertNear(cy, view.y.pixel(y))

    def check_curve(self, view, element, model, low, high):
        vs = vertices(element)
        self.assertGreaterEqual(len(vs), 200)
        self.assertNear(vs[0][0], view.x.pixel(low))
        self.assertNear(vs[-1][0], view.x.pixel(high))
        for px, py in vs:
            x = (px - view.x.offset) / view.x.slope
            self.assertNear(py, view.y.pixel(model(x)))
        return vs

    def check_fit_panels(self, picture, p1, p2):
        fit = picture.panel("fit")
        self.check_markers(fit, "point", self.points)
        xs = [x for x, _ in self.points]
        curve = fit.elements("polyline", "curve")
        self.assertEqual(len(curve), 1)
        self.check_curve(fit, curve[0], lambda x: plateau(p1, p2, x), min(xs), max(xs))
        residuals = picture.panel("residuals")
        self.assertNear(residuals.x.pixel(1.0), fit.x.pixel(1.0))  # one shared x axis
        self.check_markers(residuals, "residual",
                           [(x, y - plateau(p1, p2, x)) for x, y in self.points])
        zero = residuals.elements("line", "zero")[0]
        self.assertNear(float(zero.get("y1")), residuals.y.pixel(0.0))
        return fit

    def test_curvefit(self):
        out = run("curvefit", ["run", "--plot", "fit.svg"], self.folder)
        pars = [float(l.split()[2]) for l in out.split("\r\n") if l.startswith("par")]
        picture = Picture(self, os.path.join(self.folder, "fit.svg"))
        picture.check_document("curvefit: run")
        self.check_fit_panels(picture, pars[0], pars[1])
        legend = " ".join(t.text for t in picture.root.iter(SVG + "text"))
        self.assertIn("p1 = 2.30874E+0000", legend)
        self.assertIn("S = ", legend)
        again = run("curvefit", ["run", "--plot", "again.svg"], self.folder)
        self.assertEqual(read_bytes(os.path.join(self.folder, "again.svg")), picture.bytes)
        self.assertEqual(again, out)
        picture.check_rendering(self.folder)

    def fits(self):
        text = read_bytes(os.path.join(self.folder, "fits.csv")).decode()
        rows = [l.split(",") for l in text.split("\r\n") if l]
        return [list(map(float, r[1:-2])) + [r[-1].strip() == "1"] for r in rows[1:]]

    def test_bootfit(self):
        run("bootfit", ["run", "60", "--seed", "5", "--quiet", "--plot", "boot.svg", "--csv",
                        "fits.csv"], self.folder)
        fits = self.fits()
        full, replicates = fits[0], [f for f in fits[1:] if f[-1]]
        picture = Picture(self, os.path.join(self.folder, "boot.svg"))
        picture.check_document("bootfit: run")
        fit = self.check_fit_panels(picture, full[0], full[1])
        band = fit.elements("polygon", "band")
        self.assertEqual(len(band), 1)
        edge = vertices(band[0])
        self.assertEqual(len(edge) % 2, 0)
        lower, upper = edge[:len(edge) // 2], edge[len(edge) // 2:][::-1]
        for (px, low), (_, high) in zip(lower, upper):
            x = (px - fit.x.offset) / fit.x.slope
            values = [plateau(r[0], r[1], x) for r in replicates]
            self.assertNear(low, fit.y.pixel(percentile(values, 0.025)))
            self.assertNear(high, fit.y.pixel(percentile(values, 0.975)))
        scatter = picture.panel("replicates")
        self.check_markers(scatter, "replicate", [(r[1], r[0]) for r in replicates])
        self.check_markers(scatter, "full-fit", [(full[1], full[0])])
        picture.check_rendering(self.folder)

    def test_bootfit_one_parameter_histogram(self):
        # One parameter: the model then reads the objective slot as p2.
        one = os.path.join(SOURCE, "tests", "e2e", "cases", "curvefit_one_parameter", "files")
        for ext in ("cst", "dat"):
            shutil.copy(os.path.join(one, "p." + ext), os.path.join(self.folder, "run." + ext))
        run("bootfit", ["run", "40", "--seed", "3", "--quiet", "--plot", "boot.svg", "--csv",
                        "fits.csv"], self.folder)
        fitted = [f for f in self.fits()[1:] if f[-1]]
        picture = Picture(self, os.path.join(self.folder, "boot.svg"))
        view = picture.panel("replicates")
        total = 0.0
        for bar in view.elements("rect", "bin"):
            top, height = float(bar.get("y")), float(bar.get("height"))
            total += (view.y.pixel(0.0) - top) / -view.y.slope
            self.assertNear(top + height, view.y.pixel(0.0))
        self.assertAlmostEqual(total, len(fitted), delta=0.1)
        picture.check_rendering(self.folder)

    def test_bootfit_without_fitted_replicates(self):
        with open(os.path.join(self.folder, "run.cst"), "w") as f:
            f.write("1 1e-12 2 -1\r\n")
        run("bootfit", ["run", "3", "--plot", "boot.svg"], self.folder)
        picture = Picture(self, os.path.join(self.folder, "boot.svg"))
        self.assertEqual(picture.panel("fit").elements("polygon", "band"), [])
        texts = [t.text for t in picture.root.iter(SVG + "text")]
        self.assertIn("fewer than two fitted replicates", texts)

    def test_ranges_too_narrow_to_divide(self):
        # All x equal far beyond a widening by 1, or apart by a few denormals:
        # the axes are widened, and the markers still map back to their points.
        equal = "1e25 1\n1e25 2\n1e25 3\n"
        denormal = "0 1\n1e-4950 2\n"
        boot = ["run", "5", "--seed", "3", "--quiet"]
        for program, args, data in [("curvefit", ["run"], equal), ("bootfit", boot, equal),
                                    ("bootfit", boot, denormal)]:
            with self.subTest(program=program, data=data):
                for ext, text in (("cst", "5000\n1e-10\n2\n-1\n"), ("dat", data)):
                    with open(os.path.join(self.folder, "run." + ext), "w") as f:
                        f.write(text)
                run(program, args + ["--plot", "p.svg"], self.folder)
                picture = Picture(self, os.path.join(self.folder, "p.svg"))
                picture.check_document(program + ": run")
                self.assertNotRegex(picture.bytes, rb"(?i)nan|inf")
                self.check_markers(picture.panel("fit"), "point",
                                   read_points(os.path.join(self.folder, "run.dat")))

    def test_curvecalc(self):
        table = [(7, 0), (10, 0), (12, 0), (14, 0), (10, 0.001), (12.5, 0.001), (9, 0.001)]
        with open(os.path.join(self.folder, "calc.dat"), "w") as f:
            f.write("".join("%g %g\n" % p for p in table))
        run("curvecalc", ["calc", "--plot", "calc.svg"], self.folder)
        picture = Picture(self, os.path.join(self.folder, "calc.svg"))
        picture.check_document("curvecalc: calc")
        view = picture.panel("table")
        self.check_markers(view, "point", [(x1, calc_model(x1, x2)) for x1, x2 in table])
        curves = view.elements("polyline", "curve")
        self.assertEqual(len(curves), 2)
        self.check_curve(view, curves[0], lambda x: calc_model(x, 0), 7, 14)
        self.check_curve(view, curves[1], lambda x: calc_model(x, 0.001), 9, 12.5)
        picture.check_rendering(self.folder)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
