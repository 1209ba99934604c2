#!/usr/bin/env python3
"""Checks of the --plot pictures of the three programs.

Without a renderer argument, each picture is parsed as XML: it must be a
self-contained SVG 1.1 document (no script, no external reference, the
generic sans-serif font) that stays flat (one group per panel, no class
attributes, rotated text by its own transform), every marker must map back
to its data point through the picture's own tick marks within half a pixel,
and the curves, the band, the frame of the replicate cloud with its outliers
on the edge, and the histograms (their bars add up to the fitted replicates)
must follow the numbers of the run just as closely.

With a renderer (rsvg, imagemagick or chromium), the pictures are drawn by
it: the PNG must have the stated size, must not be blank, and the pixels at
a few markers, at the curve, at a rotated label and at the marks drawn after
2000 replicates must be drawn.  A renderer that is not installed skips the
test (exit status 77).

Usage: svg_test.py BUILD_DIR SOURCE_DIR [RENDERER]
"""
import csv
import io
import json
import math
import os
import re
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
RENDERER = sys.argv[3] if len(sys.argv) > 3 else None
SKIPPED = 77
SVG = "{http://www.w3.org/2000/svg}"
L = 2.3026
HALF_PIXEL = 0.5
# The estimates of the label sizes that the pictures thin their ticks by.
TICK_FONT_SIZE = 12
TICK_CHARACTER_WIDTH = 7

# Sixteen points of a saturation curve, five of them on the plateau: a
# replicate that draws none of the five fits a straight line, and its p1 runs
# off (about 0.25 % of the replicates).
OUTLYING_CST = "5000\n1e-12\n0.5\n0.1\n"
OUTLYING_DAT = """-3.00 -2.5804\n-2.85 -2.4806\n-2.70 -2.2909\n-2.55 -2.1212\n-2.40 -2.0217
-2.25 -1.8524\n-2.10 -1.6784\n-1.95 -1.5698\n-1.80 -1.3968\n-1.65 -1.2796\n-1.50 -1.0835
1.00 0.3486\n1.30 0.3788\n1.60 0.4092\n1.90 0.3846\n2.20 0.4123\n"""


def run(program, args, cwd, threads=None):
    env = dict(os.environ, FIT_CLOCK="13:45:30.25")
    if threads is not None:
        env["BOOTFIT_THREADS"] = str(threads)
    done = subprocess.run([os.path.join(BUILD, "bin", program)] + args, cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True)
    assert done.returncode == 0 and done.stderr == b"", (done.returncode, done.stderr)
    return done.stdout.decode("latin-1")


def run_status(program, args, cwd):
    """A run that may end with any status (a grouped run's 9): its stdout."""
    env = dict(os.environ, FIT_CLOCK="13:45:30.25")
    done = subprocess.run([os.path.join(BUILD, "bin", program)] + args, cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True)
    assert done.returncode in (0, 9) and done.stderr == b"", (done.returncode, done.stderr)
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


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def read_points(path):
    tokens = read_bytes(path).decode().split()
    return [(float(tokens[i]), float(tokens[i + 1])) for i in range(0, len(tokens), 2)]


def numbered(group, tag, name):
    """The elements of `tag` with id NAME-N, as (N, element), in document order."""
    pattern = re.compile(r"^%s-(\d+)$" % re.escape(name))
    found = []
    for e in group.iter(SVG + tag):
        m = pattern.match(e.get("id") or "")
        if m:
            found.append((int(m.group(1)), e))
    return found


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

    def value(self, pixel):
        return (pixel - self.offset) / self.slope


class PanelView:
    def __init__(self, group):
        self.group = group
        self.id = group.get("id")
        frame = self.element("rect", self.id + "-frame")
        self.left, self.top = float(frame.get("x")), float(frame.get("y"))
        self.right = self.left + float(frame.get("width"))
        self.bottom = self.top + float(frame.get("height"))
        self.xticks, self.yticks = self.ticks("x"), self.ticks("y")
        labelled = lambda ticks: [(v, p) for v, p, _ in ticks if v is not None]
        self.x = Axis(labelled(self.xticks)) if len(labelled(self.xticks)) >= 2 else None
        self.y = Axis(labelled(self.yticks)) if len(labelled(self.yticks)) >= 2 else None

    def ticks(self, axis):
        """(value or None, pixel, label) of every tick of the axis."""
        found = []
        for _, line in numbered(self.group, "line", "%s-%stick" % (self.id, axis)):
            label = self.element("text", line.get("id") + "-label", required=False)
            pixel = float(line.get("x1" if axis == "x" else "y1"))
            text = label.text if label is not None else None
            found.append((float(text) if text is not None else None, pixel, text))
        return found

    def element(self, tag, id, required=True):
        for e in self.group.iter(SVG + tag):
            if e.get("id") == id:
                return e
        assert not required, "no %s %s" % (tag, id)
        return None

    def circles(self, name):
        return [(n, float(c.get("cx")), float(c.get("cy")))
                for n, c in numbered(self.group, "circle", name)]

    def bars(self, name):
        """(bin, x, y, width, height, outside) of every bar of a histogram."""
        bars = []
        for e in self.group.iter(SVG + "rect"):
            m = re.match(r"^%s-bin-(\d+)(-outside)?$" % re.escape(name), e.get("id") or "")
            if m:
                bars.append((int(m.group(1)), float(e.get("x")), float(e.get("y")),
                             float(e.get("width")), float(e.get("height")), bool(m.group(2))))
        return bars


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

    def by_id(self, id):
        for e in self.root.iter():
            if e.get("id") == id:
                return e
        return None

    def texts(self):
        return [t.text for t in self.root.iter(SVG + "text")]

    def check_document(self, title, area=None):
        t = self.test
        t.assertEqual(self.root.tag, SVG + "svg")
        t.assertEqual(self.root.get("version"), "1.1")
        t.assertEqual(self.root.get("font-family"), "sans-serif")
        t.assertEqual(self.root.find(SVG + "title").text, title)
        t.assertEqual(self.by_id("title").text, title)
        ids = []
        for e in self.root.iter():
            t.assertNotIn(e.tag.replace(SVG, ""), ("script", "image", "foreignObject", "style"))
            t.assertNotIn("class", e.attrib)  # ImageMagick's renderer gives up on them
            for name, value in e.attrib.items():
                t.assertNotIn("href", name)
                t.assertNotIn("url(", value)
                t.assertNotIn("opacity", name)  # ignored by ImageMagick's renderer
                t.assertFalse(name.startswith("on"), name)
                if name == "font-family":
                    t.assertEqual(value, "sans-serif")
            if e.get("id"):
                ids.append(e.get("id"))
            if e.tag.replace(SVG, "") in ("rect", "circle", "line", "polyline", "polygon"):
                t.assertIn("stroke", e.attrib)  # else ImageMagick's renderer edges it black
            if e.tag == SVG + "text" and e.get("transform"):
                # A turned text carries its place in its own transform.
                t.assertRegex(e.get("transform"), r"^translate\([-\d.]+ [-\d.]+\) rotate\(-90\)$")
                t.assertIsNone(e.get("x"))
        t.assertEqual(len(ids), len(set(ids)))
        # Flat: the groups are the panels, right under the document.
        for g in self.root.iter(SVG + "g"):
            t.assertIn(g, list(self.root))
            t.assertEqual(list(g.iter(SVG + "g")), [g])
        t.assertNotIn(b"<!DOCTYPE", self.bytes)
        t.assertNotRegex(self.bytes, rb"(?i)nan|inf")
        self.check_layout(area)

    def check_layout(self, area):
        t = self.test
        panels = [PanelView(g) for g in self.root.iter(SVG + "g")]
        # The title stands over the plotting area: the panels' frames, or the
        # columns of `area` (left, right) where a panel gave way to a note.
        left, right = area or (min(p.left for p in panels), max(p.right for p in panels))
        centre = (left + right) / 2
        t.assertLessEqual(abs(float(self.by_id("title").get("x")) - centre), HALF_PIXEL)
        for p in panels:
            for axis, ticks in (("x", p.xticks), ("y", p.yticks)):
                labelled = [(pixel, text) for _, pixel, text in ticks if text is not None]
                widest = max([len(text) for _, text in labelled] + [0])
                needed = TICK_FONT_SIZE + (TICK_CHARACTER_WIDTH * widest if axis == "x"
                                           else TICK_FONT_SIZE)
                for (a, _), (b, _) in zip(labelled, labelled[1:]):
                    t.assertGreaterEqual(abs(b - a), needed - 0.01, (p.id, axis, labelled))


def decode_png(data):
    """(width, height) and the RGBA pixels (rows of tuples) of an 8-bit RGB or RGBA PNG."""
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
        line = []
        for x in range(0, stride, bpp):
            px = tuple(row[x:x + bpp])
            px = px if bpp == 4 else px + (255,)
            # On white, as a page shows it.
            a = px[3] / 255
            line.append(tuple(round(c * a + 255 * (1 - a)) for c in px[:3]))
        pixels.append(line)
    return (width, height), pixels


class Folder:
    """A fresh folder with the Puromycin example as run.cst and run.dat."""

    def __init__(self, test):
        self.test = test

    def __enter__(self):
        self.path = tempfile.mkdtemp()
        for ext in ("cst", "dat"):
            shutil.copy(os.path.join(SOURCE, "examples", "puromycin." + ext),
                        os.path.join(self.path, "run." + ext))
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path)


def fits(folder):
    """The rows of fits.csv: p1..pn, objective, and whether it fitted."""
    text = read_bytes(os.path.join(folder, "fits.csv")).decode()
    rows = [l.split(",") for l in text.split("\r\n") if l]
    return [list(map(float, r[1:-2])) + [r[-1].strip() == "1"] for r in rows[1:]]


def write_outlying(folder):
    write_text(os.path.join(folder, "run.cst"), OUTLYING_CST)
    write_text(os.path.join(folder, "run.dat"), OUTLYING_DAT)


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

    def check_markers(self, view, name, points, xaxis=None):
        xaxis = xaxis or view.x
        circles = view.circles(name)
        self.assertEqual([n for n, _, _ in circles], list(range(1, len(points) + 1)))
        for (_, cx, cy), (x, y) in zip(circles, points):
            self.assertNear(cx, xaxis.pixel(x))
            self.assertNear(cy, view.y.pixel(y))

    def check_curve(self, view, element, model, low, high, xaxis=None):
        xaxis = xaxis or view.x
        vs = vertices(element)
        self.assertGreaterEqual(len(vs), 200)
        self.assertNear(vs[0][0], xaxis.pixel(low))
        self.assertNear(vs[-1][0], xaxis.pixel(high))
        for px, py in vs:
            self.assertNear(py, view.y.pixel(model(xaxis.value(px))))
        return vs

    def check_fit_panels(self, picture, p1, p2, points=None):
        points = points or self.points
        fit, residuals = picture.panel("fit"), picture.panel("residuals")
        # One x axis: the fit panel has the marks, the residuals the labels.
        self.assertIsNone(fit.x)
        self.assertEqual([round(p, 2) for _, p, _ in fit.xticks],
                         [round(p, 2) for _, p, _ in residuals.xticks])
        self.assertEqual((fit.left, fit.right), (residuals.left, residuals.right))
        self.check_markers(fit, "point", points, residuals.x)
        xs = [x for x, _ in points]
        curve = fit.element("polyline", "curve")
        self.check_curve(fit, curve, lambda x: plateau(p1, p2, x), min(xs), max(xs), residuals.x)
        self.check_markers(residuals, "residual", [(x, y - plateau(p1, p2, x)) for x, y in points])
        zero = residuals.element("line", "zero")
        self.assertNear(float(zero.get("y1")), residuals.y.pixel(0.0))
        # No dead gap: the residuals right under the fit, the labels between.
        self.assertLessEqual(residuals.top - fit.bottom, 10)
        self.check_legend_hides_no_marker(fit, "point")
        return fit, residuals

    def check_legend_hides_no_marker(self, view, name):
        box = view.element("rect", "legend")
        x0, y0 = float(box.get("x")), float(box.get("y"))
        x1, y1 = x0 + float(box.get("width")), y0 + float(box.get("height"))
        for n, cx, cy in view.circles(name):
            self.assertFalse(x0 - 3 <= cx <= x1 + 3 and y0 - 3 <= cy <= y1 + 3, (name, n))

    def test_curvefit(self):
        out = run("curvefit", ["run", "--plot", "fit.svg"], self.folder)
        pars = [float(l.split()[2]) for l in out.split("\r\n") if l.startswith("par")]
        picture = Picture(self, os.path.join(self.folder, "fit.svg"))
        picture.check_document("curvefit: run")
        self.check_fit_panels(picture, pars[0], pars[1])
        texts = picture.texts()
        # Each parameter with its asymptotic standard error and its profile
        # interval (R's confint on this fit: [2.24972, 2.37082] and
        # [-1.44293, -1.12521]), the data and the curve named.
        for line in ("data (12 points)", "fitted curve, S = 0.0316289",
                     "p1 = 2.309 \u00b1 0.027 [2.250, 2.371]",
                     "p2 = -1.277 \u00b1 0.069 [-1.443, -1.125]",
                     "\u00b1 asymptotic standard error; [ ] 95 % profile interval"):
            self.assertIn(line, texts)
        self.assertEqual(picture.by_id("residuals-xaxis").text, "x")
        self.assertEqual(picture.by_id("fit-yaxis").text, "y")
        again = run("curvefit", ["run", "--plot", "again.svg"], self.folder)
        self.assertEqual(read_bytes(os.path.join(self.folder, "again.svg")), picture.bytes)
        self.assertEqual(again, out)

    def test_texts_of_the_user(self):
        # Any UTF-8, escaped for XML; the same words in every program.
        title = "Puromycin <treated> & \"untreated\" \u00b5M \u6fc3\u5ea6 \U0001F9EA"
        xlabel = "log\u2081\u2080 concentration (ppm)"
        ylabel = "log\u2081\u2080 rate (counts/min\u00b2)"
        texts = ["--title", title, "--xlabel=" + xlabel, "--ylabel", ylabel]
        write_text(os.path.join(self.folder, "calc.dat"), "7 0\n10 0\n")
        for program, args, x in [("curvefit", ["run"], "residuals-xaxis"),
                                 ("bootfit", ["run", "20", "--seed", "1", "--quiet"],
                                  "residuals-xaxis"),
                                 ("curvecalc", ["calc"], "table-xaxis")]:
            with self.subTest(program=program):
                run(program, args + ["--plot", "p.svg"] + texts, self.folder)
                picture = Picture(self, os.path.join(self.folder, "p.svg"))
                picture.check_document(title)
                self.assertEqual(picture.by_id(x).text, xlabel)
                y = "table-yaxis" if program == "curvecalc" else "fit-yaxis"
                self.assertEqual(picture.by_id(y).text, ylabel)
                self.assertIn("&lt;treated&gt; &amp; &quot;untreated&quot;".encode(),
                              picture.bytes)
                self.assertIn(title.encode()[-4:], picture.bytes)  # a four-byte character
        # Bytes that are not UTF-8, control characters (C0 and C1) and a
        # bidirectional override that the text leaves open show as '?', in
        # the title and in both labels.
        for given, shown in [("a\udcff\tb", "a??b"), ("a\u0085b\u009b", "a?b?"),
                             ("x \u202egnp.exe", "x ?gnp.exe"),
                             ("\u202eab\u202c \u2067c\u2069", "\u202eab\u202c \u2067c\u2069")]:
            with self.subTest(text=ascii(given)):
                run("curvefit", ["run", "--plot", "p.svg", "--title", given, "--xlabel", given,
                                 "--ylabel", given], self.folder)
                picture = Picture(self, os.path.join(self.folder, "p.svg"))
                for element in ("title", "residuals-xaxis", "fit-yaxis"):
                    self.assertEqual(picture.by_id(element).text, shown, element)
                self.assertEqual(picture.root.find(SVG + "title").text, shown)

    def test_a_long_stem_is_the_stem_the_run_used(self):
        # The stem is cut to 60 bytes to name the files: the default title
        # and the JSON's stem show the same cut stem.
        stem = "s" * 60
        for ext in ("cst", "dat"):
            shutil.copy(os.path.join(self.folder, "run." + ext),
                        os.path.join(self.folder, stem + "." + ext))
        for program, args in [("curvefit", []), ("bootfit", ["20", "--seed", "1", "--quiet"]),
                              ("curvecalc", [])]:
            with self.subTest(program=program):
                json_args = [] if program == "curvecalc" else ["--json", "out.json"]
                run(program, [stem + "tail"] + args + ["--plot", "p.svg"] + json_args,
                    self.folder)
                picture = Picture(self, os.path.join(self.folder, "p.svg"))
                self.assertEqual(picture.by_id("title").text, program + ": " + stem)
                if json_args:
                    with open(os.path.join(self.folder, "out.json"), encoding="utf-8") as f:
                        self.assertEqual(json.load(f)["stem"], stem)

    def check_cloud_axis(self, margin, values, full, frame, along):
        """A margin histogram: bars adding up to the values, the interval and
        the full-data fit marked, over the scatter's axis of that parameter."""
        bars = margin.bars(margin.id.split("-")[0])
        # The count axis: the frame's edge is 0, one labelled tick the largest bin.
        (count, pixel, _), = [t for t in (margin.yticks if along else margin.xticks)]
        base = margin.bottom if along else margin.left
        per_count = (pixel - base) / count
        heights = [(h if along else w) / abs(per_count) for _, _, _, w, h, _ in bars]
        self.assertAlmostEqual(sum(heights), len(values), delta=0.05 * len(bars) + 0.01)
        bins = {}
        for (k, _, _, _, _, _), h in zip(bars, heights):
            bins[k] = bins.get(k, 0) + h
        self.assertAlmostEqual(max(bins.values()), count, delta=0.05)
        tail = (1 - 0.95) / 2
        for name, value in (("interval-low", percentile(values, tail)),
                            ("interval-high", percentile(values, 1 - tail)), ("full", full)):
            line = margin.element("line", margin.id.split("-")[0] + "-" + name)
            self.assertNear(float(line.get("x1" if along else "y1")), frame.pixel(value))
        return sum(heights)

    def check_cloud(self, picture, replicates, numbers, full):
        """The scatter of p1 against p2: the frame from the bulk, the markers
        inside it, every replicate beyond it on the edge, and the margins."""
        scatter = picture.panel("replicates")
        frames = []
        for k in (0, 1):
            values = [r[k] for r in replicates]
            low = min(percentile(values, 0.005), full[k])
            high = max(percentile(values, 0.995), full[k])
            frames.append((low - (high - low) / 10, high + (high - low) / 10))
        (y0, y1), (x0, x1) = frames
        self.assertNear(scatter.left, scatter.x.pixel(x0))
        self.assertNear(scatter.right, scatter.x.pixel(x1))
        self.assertNear(scatter.bottom, scatter.y.pixel(y0))
        self.assertNear(scatter.top, scatter.y.pixel(y1))
        inside = [(n, r) for n, r in zip(numbers, replicates)
                  if x0 <= r[1] <= x1 and y0 <= r[0] <= y1]
        outside = [(n, r) for n, r in zip(numbers, replicates)
                   if not (x0 <= r[1] <= x1 and y0 <= r[0] <= y1)]
        circles = scatter.circles("replicate")
        self.assertEqual([n for n, _, _ in circles], [n for n, _ in inside])
        for (_, cx, cy), (_, r) in zip(circles, inside):
            self.assertNear(cx, scatter.x.pixel(r[1]))
            self.assertNear(cy, scatter.y.pixel(r[0]))
        diamonds = numbered(scatter.group, "polygon", "outside")
        self.assertEqual([n for n, _ in diamonds], [n for n, _ in outside])
        for (_, diamond), (_, r) in zip(diamonds, outside):
            vs = vertices(diamond)
            cx, cy = sum(v[0] for v in vs) / 4, sum(v[1] for v in vs) / 4
            self.assertNear(cx, scatter.x.pixel(min(max(r[1], x0), x1)))
            self.assertNear(cy, scatter.y.pixel(min(max(r[0], y0), y1)))
            on_edge = min(abs(cx - scatter.left), abs(cx - scatter.right),
                          abs(cy - scatter.top), abs(cy - scatter.bottom))
            self.assertLessEqual(on_edge, HALF_PIXEL)
        note = "%d replicate%s outside the frame" % (len(outside), "" if len(outside) == 1 else "s")
        if outside:
            self.assertIn(note, picture.texts())
        else:
            self.assertFalse([t for t in picture.texts() if "outside the frame" in t])
        marker = scatter.element("circle", "full-fit")
        self.assertNear(float(marker.get("cx")), scatter.x.pixel(full[1]))
        self.assertNear(float(marker.get("cy")), scatter.y.pixel(full[0]))
        self.check_cloud_axis(picture.panel("p2-margin"), [r[1] for r in replicates], full[1],
                              scatter.x, True)
        self.check_cloud_axis(picture.panel("p1-margin"), [r[0] for r in replicates], full[0],
                              scatter.y, False)
        self.assertIn("%d fitted replicates" % len(replicates), picture.texts())
        return outside

    def run_bootfit(self, count, seed):
        out = run("bootfit", ["run", str(count), "--seed", str(seed), "--quiet", "--plot",
                              "boot.svg", "--csv", "fits.csv"], self.folder)
        rows = fits(self.folder)
        full = rows[0]
        numbers = [n for n, r in enumerate(rows) if n > 0 and r[-1]]
        return out, full, [rows[n] for n in numbers], numbers

    def test_bootfit(self):
        out, full, replicates, numbers = self.run_bootfit(60, 5)
        picture = Picture(self, os.path.join(self.folder, "boot.svg"))
        picture.check_document("bootfit: run")
        fit, _ = self.check_fit_panels(picture, full[0], full[1])
        band = fit.element("polygon", "band")
        edge = vertices(band)
        self.assertEqual(len(edge) % 2, 0)
        lower, upper = edge[:len(edge) // 2], edge[len(edge) // 2:][::-1]
        xaxis = picture.panel("residuals").x
        for (px, low), (_, high) in zip(lower, upper):
            x = xaxis.value(px)
            values = [plateau(r[0], r[1], x) for r in replicates]
            self.assertNear(low, fit.y.pixel(percentile(values, 0.025)))
            self.assertNear(high, fit.y.pixel(percentile(values, 0.975)))
        self.check_cloud(picture, replicates, numbers, full)
        # The legend: the band named, every parameter with its spread (the
        # console's, U+00B1) and its percentile interval in the same digits.
        texts = picture.texts()
        self.assertIn("95 %% pointwise band of %d fitted replicates" % len(replicates), texts)
        self.assertIn("\u00b1 bootstrap spread; [ ] 95 % percentile interval", texts)
        spreads = [float(l.split()[4]) for l in out.split("\r\n") if l.startswith("par")]
        for k in (0, 1):
            line = [t for t in texts if t.startswith("p%d = " % (k + 1))][0]
            m = re.match(r"^p\d = (\S+) \u00b1 (\S+) \[(\S+), (\S+)\]$", line)
            self.assertTrue(m, line)
            value, spread, low, high = map(float, m.groups())
            digits = len(m.group(2).split(".")[1]) if "." in m.group(2) else 0
            unit = 10.0 ** -digits
            self.assertLessEqual(abs(value - full[k]), unit / 2 + 1e-12)
            self.assertLessEqual(abs(spread - spreads[k]), unit / 2 + 1e-12)
            self.assertEqual(len(("%.*f" % (digits, spreads[k])).replace("0.", "").lstrip("0")), 2)
            values = [r[k] for r in replicates]
            self.assertLessEqual(abs(low - percentile(values, 0.025)), unit / 2 + 1e-12)
            self.assertLessEqual(abs(high - percentile(values, 0.975)), unit / 2 + 1e-12)

    def test_outlying_replicates_on_the_frame(self):
        write_outlying(self.folder)
        _, full, replicates, numbers = self.run_bootfit(2000, 1)
        picture = Picture(self, os.path.join(self.folder, "boot.svg"))
        picture.check_document("bootfit: run")
        outside = self.check_cloud(picture, replicates, numbers, full)
        # The same bytes on one thread as on all of them.
        run("bootfit", ["run", "2000", "--seed", "1", "--quiet", "--plot", "one.svg"],
            self.folder, threads=1)
        self.assertEqual(read_bytes(os.path.join(self.folder, "one.svg")), picture.bytes)
        # The run-off replicate (p1 about 11) is among them; the frame stays on the cloud.
        self.assertGreaterEqual(len(outside), 2)
        self.assertTrue(any(r[0] > 5 for _, r in outside))
        scatter = picture.panel("replicates")
        self.assertLess(scatter.y.value(scatter.top), 0.5)

    def test_bootfit_one_parameter_histogram(self):
        # One parameter: the model then reads the objective slot as p2.
        one = os.path.join(SOURCE, "tests", "e2e", "cases", "curvefit_one_parameter", "files")
        for ext in ("cst", "dat"):
            shutil.copy(os.path.join(one, "p." + ext), os.path.join(self.folder, "run." + ext))
        _, full, replicates, _ = self.run_bootfit(40, 3)
        picture = Picture(self, os.path.join(self.folder, "boot.svg"))
        picture.check_document("bootfit: run")
        # Four points, one in every corner of the fit panel: the legend goes
        # above them.
        self.check_fit_panels(picture, full[0], full[1],
                              read_points(os.path.join(self.folder, "run.dat")))
        view = picture.panel("replicates")
        total = 0.0
        for _, _, top, _, height, _ in view.bars("p1"):
            total += (view.y.pixel(0.0) - top) / -view.y.slope - \
                (view.y.pixel(0.0) - top - height) / -view.y.slope
        self.assertAlmostEqual(total, len(replicates), delta=0.1)
        values = [r[0] for r in replicates]
        for name, value in (("interval-low", percentile(values, 0.025)),
                            ("interval-high", percentile(values, 0.975)), ("full", full[0])):
            self.assertNear(float(view.element("line", "p1-" + name).get("x1")),
                            view.x.pixel(value))

    def test_bootfit_without_fitted_replicates(self):
        write_text(os.path.join(self.folder, "run.cst"), "1 1e-12 2 -1\r\n")
        run("bootfit", ["run", "3", "--plot", "boot.svg"], self.folder)
        picture = Picture(self, os.path.join(self.folder, "boot.svg"))
        # The note stands where the cloud would, which reaches to x = 940.
        picture.check_document("bootfit: run", (picture.panel("fit").left, 940))
        self.assertIsNone(picture.panel("fit").element("polygon", "band", required=False))
        texts = picture.texts()
        self.assertIn("fewer than two fitted replicates", texts)
        # No spread and no interval to show: the values alone.
        self.assertIn("p1 = 2", [t[:6] for t in texts])
        self.assertFalse([t for t in texts if "\u00b1" in t])

    def test_ranges_too_narrow_to_divide(self):
        # All x equal far beyond a widening by 1, or apart by a few denormals:
        # the axes are widened, and the markers still map back to their points.
        equal = "1e25 1\n1e25 2\n1e25 3\n"
        denormal = "0 1\n1e-4950 2\n"
        boot = ["run", "5", "--seed", "3", "--quiet"]
        for program, args, data in [("curvefit", ["run"], equal), ("bootfit", boot, equal),
                                    ("bootfit", boot, denormal)]:
            with self.subTest(program=program, data=data):
                write_text(os.path.join(self.folder, "run.cst"), "5000\n1e-10\n2\n-1\n")
                write_text(os.path.join(self.folder, "run.dat"), data)
                run(program, args + ["--plot", "p.svg"], self.folder)
                picture = Picture(self, os.path.join(self.folder, "p.svg"))
                picture.check_document(program + ": run")
                self.check_markers(picture.panel("fit"), "point",
                                   read_points(os.path.join(self.folder, "run.dat")),
                                   picture.panel("residuals").x)

    def test_curvecalc(self):
        table = [(7, 0), (10, 0), (12, 0), (14, 0), (10, 0.001), (12.5, 0.001), (9, 0.001),
                 (8, 0.01), (11, 0.01)]
        write_text(os.path.join(self.folder, "calc.dat"), "".join("%g %g\n" % p for p in table))
        out = run("curvecalc", ["calc", "--plot", "calc.svg", "--csv", "calc.csv"], self.folder)
        self.assertEqual(out, run("curvecalc", ["calc"], self.folder))
        picture = Picture(self, os.path.join(self.folder, "calc.svg"))
        picture.check_document("curvecalc: calc")
        view = picture.panel("table")
        self.check_markers(view, "point", [(x1, calc_model(x1, x2)) for x1, x2 in table])
        self.check_legend_hides_no_marker(view, "point")
        curves = [e for _, e in numbered(view.group, "polyline", "curve")]
        self.assertEqual(len(curves), 3)
        self.check_curve(view, curves[0], lambda x: calc_model(x, 0), 7, 14)
        self.check_curve(view, curves[1], lambda x: calc_model(x, 0.001), 9, 12.5)
        self.check_curve(view, curves[2], lambda x: calc_model(x, 0.01), 8, 11)
        # A colour and a dash of its own per curve, its points in its colour,
        # and the legend naming each by its second column.
        styles = [(c.get("stroke"), c.get("stroke-dasharray")) for c in curves]
        self.assertEqual(len(set(s for s, _ in styles)), 3)
        self.assertEqual(len(set(d for _, d in styles)), 3)
        circles = dict(numbered(view.group, "circle", "point"))
        for n, (_, x2) in enumerate(table, 1):
            k = [0, 0.001, 0.01].index(x2)
            self.assertEqual(circles[n].get("fill"), styles[k][0])
        texts = picture.texts()
        for name in ("x2 = 0", "x2 = 0.001", "x2 = 0.01", "p1 = 8.16683"):
            self.assertIn(name, texts)
        # The table: every point with its model value, 21 significant digits.
        lines = read_bytes(os.path.join(self.folder, "calc.csv")).decode().split("\r\n")
        self.assertEqual(lines[0], "point,x1,x2,value")
        self.assertEqual(lines[-1], "")
        rows = [l.split(",") for l in lines[1:-1]]
        self.assertEqual([int(r[0]) for r in rows], list(range(1, len(table) + 1)))
        for r, (x1, x2) in zip(rows, table):
            self.assertEqual((float(r[1]), float(r[2])), (x1, x2))
            self.assertAlmostEqual(float(r[3]), calc_model(x1, x2), places=9)
            for field in r[1:]:
                self.assertRegex(field, r"^-?\d\.\d{20}e[-+]\d+$")

    def check_group_picture(self, picture, table, title):
        """Every group's points, curve and residuals where the numbers put
        them, each group in a colour and shape of its own, one legend line
        per group."""
        picture.check_document(title)
        fit, residuals = picture.panel("fit"), picture.panel("residuals")
        self.assertIsNone(fit.x)
        self.assertEqual((fit.left, fit.right), (residuals.left, residuals.right))
        data = read_bytes(os.path.join(self.folder, "groups.csv")).decode().split()[1:]
        styles = []
        for g, row in enumerate(table, 1):
            points = [(float(r.split(",")[0]), float(r.split(",")[1])) for r in data
                      if r.split(",")[2] == row["group"]]
            vm, k = float(row["Vm"]), float(row["K"])
            markers = group_markers(fit, "point", g)
            self.assertEqual([n for n, _ in markers], list(range(1, len(points) + 1)))
            for (_, e), (x, y) in zip(markers, points):
                cx, cy = marker_centre(e)
                self.assertNear(cx, residuals.x.pixel(x))
                self.assertNear(cy, fit.y.pixel(y))
            for (_, e), (x, y) in zip(group_markers(residuals, "residual", g), points):
                cx, cy = marker_centre(e)
                self.assertNear(cx, residuals.x.pixel(x))
                self.assertNear(cy, residuals.y.pixel(y - michaelis_menten(vm, k, x)))
            curve = fit.element("polyline", "curve-%d" % g)
            xs = [x for x, _ in points]
            self.check_curve(fit, curve, lambda x: michaelis_menten(vm, k, x), min(xs), max(xs),
                             residuals.x)
            shape = marker_shape(markers[0][1])
            fill = markers[0][1].get("fill")
            self.assertTrue(all((marker_shape(e), e.get("fill")) == (shape, fill)
                                for _, e in markers))
            self.assertEqual(curve.get("stroke"), fill)
            styles.append((shape, fill, curve.get("stroke-dasharray")))
        return styles

    def test_curvefit_groups(self):
        write_grouped_puromycin(self.folder)
        run_status("curvefit", GROUP_ARGS + ["--plot", "g.svg", "--table", "t.csv"], self.folder)
        table = list(csv.DictReader(io.StringIO(read_bytes(
            os.path.join(self.folder, "t.csv")).decode(), newline="")))
        picture = Picture(self, os.path.join(self.folder, "g.svg"))
        styles = self.check_group_picture(picture, table, "curvefit: groups.csv")
        self.assertEqual(len(set(styles)), 2)
        self.assertEqual(len(set(s[0] for s in styles)), 2)  # circles and squares
        texts = picture.texts()
        # S of each group as R's nls gives it: 1195.449 and 859.6043.
        for line in ("treated (12 points), S = 1195.45", "untreated (11 points), S = 859.604"):
            self.assertIn(line, texts)

    def test_bootfit_groups_show_each_full_data_fit(self):
        write_grouped_puromycin(self.folder)
        run_status("bootfit", GROUP_ARGS + ["20", "--seed", "1", "--quiet", "--plot", "g.svg",
                                            "--table", "t.csv"], self.folder)
        table = list(csv.DictReader(io.StringIO(read_bytes(
            os.path.join(self.folder, "t.csv")).decode(), newline="")))
        picture = Picture(self, os.path.join(self.folder, "g.svg"))
        self.check_group_picture(picture, table, "bootfit: groups.csv")

    def test_many_groups_cycle_the_styles_and_are_counted(self):
        write_grouped_puromycin(self.folder, copies=6)
        run_status("curvefit", GROUP_ARGS + ["--plot", "g.svg"], self.folder)
        picture = Picture(self, os.path.join(self.folder, "g.svg"))
        picture.check_document("curvefit: groups.csv")
        fit = picture.panel("fit")
        styles = [(marker_shape(group_markers(fit, "point", g)[0][1]),
                   group_markers(fit, "point", g)[0][1].get("fill"),
                   fit.element("polyline", "curve-%d" % g).get("stroke-dasharray"))
                  for g in range(1, 13)]
        # Seven colours, five shapes, four dashes: no two of the first seven
        # groups alike in colour, and group 8 takes group 1's colour again.
        self.assertEqual(len(set(s[1] for s in styles[:7])), 7)
        self.assertEqual(styles[7][1], styles[0][1])
        self.assertEqual(len(set(s[0] for s in styles[:5])), 5)
        self.assertEqual(len(set(styles)), 12)
        texts = picture.texts()
        self.assertIn("untreated-5 (11 points), S = 859.604", texts)
        self.assertNotIn("treated-6 (12 points), S = 1195.45", texts)
        self.assertIn("and 2 more groups", texts)

    def test_many_curves_are_counted_in_the_legend(self):
        table = [(x1, x2 / 1000) for x2 in range(13) for x1 in (8, 12)]
        write_text(os.path.join(self.folder, "calc.dat"), "".join("%g %g\n" % p for p in table))
        run("curvecalc", ["calc", "--plot", "calc.svg"], self.folder)
        picture = Picture(self, os.path.join(self.folder, "calc.svg"))
        picture.check_document("curvecalc: calc")
        texts = picture.texts()
        self.assertIn("x2 = 0.009", texts)
        self.assertNotIn("x2 = 0.01", texts)
        self.assertIn("and 3 more curves", texts)


def marker_centre(element):
    """The centre of a marker of any shape: a circle's, a square's, the
    middle of a polygon's bounding box (a triangle's lies 0.75 px above)."""
    tag = element.tag.replace(SVG, "")
    if tag == "circle":
        return float(element.get("cx")), float(element.get("cy"))
    if tag == "rect":
        return (float(element.get("x")) + float(element.get("width")) / 2,
                float(element.get("y")) + float(element.get("height")) / 2)
    vs = vertices(element)
    xs, ys = [x for x, _ in vs], [y for _, y in vs]
    middle = (min(ys) + max(ys)) / 2
    if len(vs) == 3:  # a triangle: its apex 4 px from the centre, its base 2.5
        middle = vs[0][1] + (4 if vs[0][1] < vs[1][1] else -4)
    return (min(xs) + max(xs)) / 2, middle


def group_markers(view, kind, group):
    """The markers KIND-GROUP-N of one group in order: (N, element)."""
    pattern = re.compile(r"^%s-%d-(\d+)$" % (kind, group))
    return [(int(m.group(1)), e) for e in view.group.iter()
            for m in [pattern.match(e.get("id") or "")] if m]


def marker_shape(element):
    """A marker's shape: its tag, and for a polygon its corners and whether
    its first points up."""
    tag = element.tag.replace(SVG, "")
    if tag != "polygon":
        return tag
    vs = vertices(element)
    return "polygon-%d-%s" % (len(vs), "up" if vs[0][1] < vs[1][1] else "down")


def michaelis_menten(vm, k, x):
    return vm * x / (k + x)


def write_grouped_puromycin(folder, copies=1):
    """examples/puromycin.csv, its groups repeated `copies` times with names
    of their own ("treated", "treated-2", ...)."""
    rows = read_bytes(os.path.join(SOURCE, "examples", "puromycin.csv")).decode().split()
    out = [rows[0]]
    for copy in range(copies):
        suffix = "" if copy == 0 else "-%d" % (copy + 1)
        out += [r + suffix for r in rows[1:]]
    write_text(os.path.join(folder, "groups.csv"), "\n".join(out) + "\n")


GROUP_ARGS = ["--data", "groups.csv", "--x", "conc", "--y", "rate", "--group", "state",
              "--model", "michaelis-menten"]


def label_place(text):
    """The point a turned label is centred on: its translation, or its x and y."""
    m = re.match(r"translate\(([-\d.]+) ([-\d.]+)\)", text.get("transform") or "")
    return tuple(map(float, m.groups())) if m else (float(text.get("x")), float(text.get("y")))


def inked(pixel):
    """Drawn, not the white background."""
    return min(pixel) < 235


def is_imagemagick(path):
    """The program at path is ImageMagick's convert (it names itself so)."""
    try:
        done = subprocess.run([path, "-version"], capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return b"ImageMagick" in done.stdout


def short_temporary_folder():
    """A new folder of this test's own with a short path: under /tmp when it
    can be made there, else in the usual temporary folder."""
    try:
        return tempfile.mkdtemp(prefix="fit-", dir="/tmp")
    except OSError:
        return tempfile.mkdtemp(prefix="fit-")


class Renderer:
    """Draws an SVG file into a PNG of the stated size, or is missing."""

    def __init__(self, name):
        self.name = name
        self.tools = {"rsvg": ["rsvg-convert"], "imagemagick": ["convert"],
                      "chromium": ["chromium"]}[name]
        self.path = shutil.which(self.tools[0])
        if name == "imagemagick" and self.path and not is_imagemagick(self.path):
            self.path = None  # a "convert" of another kind draws no SVG

    def draw(self, svg, png, size):
        if self.name == "rsvg":
            subprocess.run([self.path, "-o", png, svg], check=True, capture_output=True)
        elif self.name == "imagemagick":
            # ImageMagick's own renderer, named explicitly (msvg:), on white,
            # written as an 8-bit RGB picture.
            subprocess.run([self.path, "-density", "96", "msvg:" + svg, "-background", "white",
                            "-flatten", "-depth", "8", "PNG24:" + png], check=True,
                           capture_output=True)
        else:
            # Chromium keeps its sockets in TMPDIR, and a socket's path may
            # not be longer than 107 bytes: under a deep build folder it
            # aborts.  It gets a short folder of its own as TMPDIR (its
            # profile inside), which goes with everything Chromium left in it.
            own = short_temporary_folder()
            try:
                profile = os.path.join(own, "profile")
                args = [self.path, "--headless", "--disable-gpu", "--disable-quic",
                        "--no-first-run", "--disable-background-networking",
                        "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                        "--force-device-scale-factor=1", "--user-data-dir=" + profile,
                        "--screenshot=" + png, "--window-size=%d,%d" % size,
                        "file://" + os.path.abspath(svg)]
                if os.geteuid() == 0:
                    args.insert(1, "--no-sandbox")
                subprocess.run(args, check=True, capture_output=True, stdin=subprocess.DEVNULL,
                               env=dict(os.environ, TMPDIR=own))
            finally:
                shutil.rmtree(own, ignore_errors=True)


class Rendering(unittest.TestCase):
    renderer = None

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        for ext in ("cst", "dat"):
            shutil.copy(os.path.join(SOURCE, "examples", "puromycin." + ext),
                        os.path.join(self.folder, "run." + ext))

    def tearDown(self):
        shutil.rmtree(self.folder)

    def draw(self, name):
        picture = Picture(self, os.path.join(self.folder, name))
        size = (int(picture.root.get("width")), int(picture.root.get("height")))
        png = os.path.join(self.folder, name + ".png")
        self.renderer.draw(os.path.join(self.folder, name), png, size)
        drawn, pixels = decode_png(read_bytes(png))
        self.assertEqual(drawn, size)
        ink = sum(1 for row in pixels for p in row if inked(p))
        self.assertGreater(ink, 0.01 * size[0] * size[1])
        self.assertGreater(len(set(p for row in pixels for p in row)), 3)
        return picture, pixels

    def assertInkNear(self, pixels, x, y, reach=1, test=inked, what=""):
        x, y = int(round(x)), int(round(y))
        found = [pixels[j][i] for j in range(y - reach, y + reach + 1)
                 for i in range(x - reach, x + reach + 1)
                 if 0 <= j < len(pixels) and 0 <= i < len(pixels[0])]
        self.assertTrue(any(test(p) for p in found), "%s at %d,%d: %s" % (what, x, y, found[:3]))

    def check_marks(self, picture, pixels):
        """A few markers, the curve, and a turned axis label are drawn."""
        for id in ("point-1", "point-6", "residual-3"):
            c = picture.by_id(id)
            self.assertInkNear(pixels, float(c.get("cx")), float(c.get("cy")), what=id)
        curve = vertices(picture.by_id("curve"))
        for k in (20, 120, 220):
            self.assertInkNear(pixels, *curve[k], what="curve vertex %d" % k)
        # "residual", turned: ink along its height, not only on one line.
        label = picture.by_id("residuals-yaxis")
        x, y = label_place(label)
        reach = 3.5 * len(label.text)
        for part in (-1, 1):
            found = [pixels[int(y + part * d)][int(x + dx)] for d in range(6, int(reach * 0.8))
                     for dx in range(-10, 2)]
            self.assertTrue(any(inked(p) for p in found), "turned label, side %d" % part)

    def test_curvefit(self):
        run("curvefit", ["run", "--plot", "fit.svg"], self.folder)
        picture, pixels = self.draw("fit.svg")
        self.check_marks(picture, pixels)

    def check_cloud_drawn(self, picture, pixels):
        # After 2000 semi-transparent markers: the full-data fit in vermillion,
        # a bar of each margin, and the key's text.
        full = picture.by_id("full-fit")
        vermillion = lambda p: p[0] > p[1] + 60 and p[0] > p[2] + 60
        self.assertInkNear(pixels, float(full.get("cx")), float(full.get("cy")), test=vermillion,
                           what="full-data fit")
        replicates = [e for e in picture.root.iter(SVG + "circle")
                      if (e.get("id") or "").startswith("replicate-")]
        self.assertGreater(len(replicates), 1900)
        for c in replicates[-3:]:
            self.assertInkNear(pixels, float(c.get("cx")), float(c.get("cy")), what=c.get("id"))
        for margin in ("p1", "p2"):
            bars = [e for e in picture.root.iter(SVG + "rect")
                    if re.match(r"^%s-bin-\d+$" % margin, e.get("id") or "")]
            tallest = max(bars, key=lambda e: float(e.get("width")) * float(e.get("height")))
            self.assertInkNear(pixels, float(tallest.get("x")) + float(tallest.get("width")) / 2,
                               float(tallest.get("y")) + float(tallest.get("height")) / 2,
                               what=tallest.get("id"))
        x, y = label_place(picture.by_id("replicates-yaxis"))
        self.assertInkNear(pixels, x - 4, y, reach=4, what="the turned label p1")

    def test_bootfit_of_2000_replicates(self):
        run("bootfit", ["run", "2000", "--seed", "1", "--quiet", "--plot", "boot.svg"],
            self.folder)
        picture, pixels = self.draw("boot.svg")
        self.check_marks(picture, pixels)
        self.check_cloud_drawn(picture, pixels)

    def test_outlying_replicates(self):
        write_outlying(self.folder)
        run("bootfit", ["run", "2000", "--seed", "1", "--quiet", "--plot", "boot.svg"],
            self.folder)
        picture, pixels = self.draw("boot.svg")
        self.check_cloud_drawn(picture, pixels)
        for e in picture.root.iter(SVG + "polygon"):
            if (e.get("id") or "").startswith("outside-"):
                vs = vertices(e)
                # The diamond's black outline, half a diagonal from its centre.
                self.assertInkNear(pixels, vs[1][0] - 0.5, vs[1][1], what=e.get("id"))

    def test_curvefit_groups(self):
        write_grouped_puromycin(self.folder)
        run_status("curvefit", GROUP_ARGS + ["--plot", "g.svg"], self.folder)
        picture, pixels = self.draw("g.svg")
        fit = picture.panel("fit")
        for g in (1, 2):
            for _, e in group_markers(fit, "point", g)[::4]:
                self.assertInkNear(pixels, *marker_centre(e), what=e.get("id"))
            curve = vertices(picture.by_id("curve-%d" % g))
            for k in (20, 120, 220):
                self.assertInkNear(pixels, *curve[k], what="curve %d vertex %d" % (g, k))

    def test_curvecalc(self):
        write_text(os.path.join(self.folder, "calc.dat"), "7 0\n10 0\n14 0\n9 0.001\n12 0.001\n")
        run("curvecalc", ["calc", "--plot", "calc.svg"], self.folder)
        picture, pixels = self.draw("calc.svg")
        for n in range(1, 6):
            c = picture.by_id("point-%d" % n)
            self.assertInkNear(pixels, float(c.get("cx")), float(c.get("cy")), what=c.get("id"))
        for k in (1, 2):
            curve = vertices(picture.by_id("curve-%d" % k))
            self.assertInkNear(pixels, *curve[len(curve) // 2], reach=2, what="curve %d" % k)


if __name__ == "__main__":
    if RENDERER is None:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Pictures)
    else:
        Rendering.renderer = Renderer(RENDERER)
        if Rendering.renderer.path is None:
            print("%s is not installed: skipped" % Rendering.renderer.tools[0])
            sys.exit(SKIPPED)
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Rendering)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
