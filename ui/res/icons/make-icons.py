#!/usr/bin/env python3
"""Draws the 16 x 16 list, column and tab icons of VostrelUI as 32-bit ICO
files: simple shapes in plain colours, made here so that no outside artwork
is needed. Run it again only to change a picture; the ICO files are kept."""
import math
import os
import struct

SIZE = 16


def circle(cx, cy, r):
    return lambda x, y: (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def diamond(cx, cy, r):
    return lambda x, y: abs(x + 0.5 - cx) + abs(y + 0.5 - cy) <= r


def triangle():
    return lambda x, y: y >= 2 and y <= 14 and abs(x + 0.5 - 8) <= (y - 1) * 0.55


def ring(cx, cy, r0, r1):
    def inside(x, y):
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        return r0 <= d <= r1
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


# name -> list of (shape, BGRA colour), painted in order.
def layers_for(name):
    white = (255, 255, 255, 255)
    dark = (60, 60, 60, 255)
    table = {
        "status-none": [(ring(8, 8, 5, 6.5), (160, 160, 160, 255))],
        "status-1": [(rect(3, 3, 13, 13), (200, 160, 90, 255))],
        "signature-valid": [(circle(8, 8, 7), (60, 170, 60, 255)),
                            (union(rect(4, 8, 7, 10), rect(6, 5, 8, 11), rect(7, 4, 12, 6)), white)],
        "signature-invalid": [(circle(8, 8, 7), (40, 40, 210, 255)),
                              (union(diamond(8, 8, 1.6), rect(4, 7, 12, 9)), white)],
        "status-4": [(rect(2, 4, 14, 12), (150, 110, 60, 255))],
        "file-missing": [(rect(3, 1, 13, 15), (200, 200, 200, 255)),
                         (rect(5, 6, 11, 10), (40, 40, 200, 255))],
        "status-6": [(diamond(8, 8, 7), (170, 120, 40, 255))],
        "rating-safe": [(circle(8, 8, 7), (50, 180, 50, 255)), (circle(8, 8, 3), white)],
        "rating-undetermined": [(circle(8, 8, 7), (170, 170, 170, 255)),
                                (rect(7, 4, 9, 12), white)],
        "rating-suspicious": [(triangle(), (0, 160, 240, 255)), (rect(7, 6, 9, 11), dark),
                              (rect(7, 12, 9, 14), dark)],
        "rating-malicious": [(circle(8, 8, 7), (30, 30, 220, 255)), (rect(4, 7, 12, 9), white)],
        "rating-header": [(union(diamond(8, 8, 4), rect(7, 1, 9, 15)), (0, 140, 220, 255))],
        "status-12": [(ring(8, 8, 3, 6), (120, 60, 160, 255))],
        "downloaded": [(rect(6, 2, 10, 9), (200, 120, 30, 255)), (triangle(), (0, 0, 0, 0)),
                       (minus(diamond(8, 10, 5), rect(0, 0, 16, 9)), (200, 120, 30, 255)),
                       (rect(3, 13, 13, 15), dark)],
        "tab-services": [(ring(8, 8, 3, 7), (130, 100, 60, 255)), (circle(8, 8, 2), (130, 100, 60, 255))],
        "tab-providers": [(rect(2, 2, 7, 7), (200, 120, 40, 255)), (rect(9, 2, 14, 7), (40, 160, 200, 255)),
                          (rect(2, 9, 7, 14), (60, 170, 60, 255)), (rect(9, 9, 14, 14), (180, 60, 160, 255))],
        "tab-startup-files": [(rect(2, 4, 14, 14), (60, 200, 240, 255)), (rect(2, 2, 8, 5), (60, 170, 220, 255))],
        "tab-all": [(rect(2, 2, 14, 14), (120, 120, 120, 255)), (rect(4, 4, 12, 6), white),
                    (rect(4, 7, 12, 9), white), (rect(4, 10, 12, 12), white)],
        "tab-drivers": [(rect(3, 4, 13, 12), (70, 90, 70, 255)), (rect(4, 2, 5, 14), (140, 160, 140, 255)),
                        (rect(11, 2, 12, 14), (140, 160, 140, 255))],
        "tab-explorer": [(rect(1, 3, 15, 13), (220, 140, 40, 255)), (rect(2, 5, 14, 12), white)],
        "tab-internet": [(circle(8, 8, 7), (220, 140, 40, 255)), (ring(8, 8, 3, 4), white)],
        "tab-winlogon": [(rect(3, 7, 13, 14), (80, 80, 200, 255)), (ring(8, 7, 2.5, 4), (80, 80, 200, 255))],
        "tab-general": [(circle(8, 8, 7), (70, 150, 70, 255)), (rect(7, 4, 9, 12), white),
                        (rect(4, 7, 12, 9), white)],
        "tab-scheduler": [(circle(8, 8, 7), (150, 90, 40, 255)), (circle(8, 8, 5.5), white),
                          (rect(7, 4, 9, 9), dark), (rect(8, 7, 12, 9), dark)],
        # Pages of the main tab strip.
        "page-autoruns": [(rect(2, 2, 14, 14), (70, 150, 70, 255)), (rect(4, 5, 12, 6), white),
                          (rect(4, 8, 12, 9), white), (rect(4, 11, 12, 12), white)],
        "page-events": [(rect(2, 2, 14, 14), (200, 130, 40, 255)), (rect(7, 4, 9, 9), white),
                        (rect(7, 10, 9, 12), white)],
        "page-quarantine": [(rect(2, 6, 14, 14), (40, 120, 200, 255)),
                            (ring(8, 6, 2.5, 4), (40, 120, 200, 255))],
        # Tool-bar commands.
        "tool-save-snapshot": [(rect(2, 2, 14, 14), (150, 80, 40, 255)), (rect(4, 2, 12, 7), white),
                               (rect(5, 10, 11, 14), (200, 200, 200, 255))],
        "tool-upload-snapshot": [(rect(3, 10, 13, 14), (150, 80, 40, 255)), (rect(7, 4, 9, 10), (60, 170, 60, 255)),
                                 (minus(diamond(8, 4, 4), rect(0, 5, 16, 16)), (60, 170, 60, 255))],
        "tool-find": [(ring(6, 6, 3, 5), (90, 90, 90, 255)),
                      (union(diamond(11, 11, 1.5), diamond(12, 12, 1.5), diamond(13, 13, 1.5)), (90, 90, 90, 255))],
        "tool-find-next": [(ring(6, 6, 3, 5), (90, 90, 90, 255)),
                           (union(diamond(11, 11, 1.5), diamond(12, 12, 1.5)), (90, 90, 90, 255)),
                           (rect(10, 2, 15, 4), (60, 170, 60, 255))],
        "tool-options": [(ring(8, 8, 3, 6.5), (120, 120, 120, 255)), (circle(8, 8, 1.5), (120, 120, 120, 255))],
        "tool-help": [(circle(8, 8, 7), (200, 110, 40, 255)), (rect(7, 11, 9, 13), white),
                      (rect(7, 7, 9, 10), white), (rect(6, 4, 11, 6), white)],
        "tool-jump": [(rect(2, 7, 10, 9), (200, 110, 40, 255)), (minus(diamond(10, 8, 5), rect(0, 0, 10, 16)), (200, 110, 40, 255))],
        "tool-quarantine": [(rect(2, 7, 14, 14), (30, 30, 200, 255)), (ring(8, 7, 2.5, 4), (30, 30, 200, 255))],
        "tool-restore-default": [(ring(8, 8, 4, 6.5), (60, 170, 60, 255)), (rect(1, 2, 8, 8), (0, 0, 0, 0)),
                                 (minus(diamond(4, 5, 3), rect(0, 6, 16, 16)), (60, 170, 60, 255))],
        "tool-undo-quarantine": [(rect(2, 7, 14, 14), (170, 170, 170, 255)), (ring(8, 7, 2.5, 4), (170, 170, 170, 255)),
                                 (rect(6, 9, 10, 12), (60, 170, 60, 255))],
        "tool-delete": [(union(diamond(5, 5, 2), diamond(6, 6, 2), diamond(7, 7, 2), diamond(8, 8, 2),
                               diamond(9, 9, 2), diamond(10, 10, 2), diamond(11, 11, 2),
                               diamond(11, 5, 2), diamond(10, 6, 2), diamond(9, 7, 2), diamond(7, 9, 2),
                               diamond(6, 10, 2), diamond(5, 11, 2)), (30, 30, 210, 255))],
        # The process information window: a page with a magnifying glass, and
        # a glass over a globe for the file-report lookup.
        "process-file": [(rect(2, 1, 11, 15), (235, 235, 235, 255)), (rect(3, 4, 9, 5), dark),
                         (rect(3, 6, 8, 7), dark), (ring(10, 9, 2.5, 4), (150, 90, 40, 255)),
                         (union(diamond(13, 12, 1.5), diamond(14, 13, 1.5)), (150, 90, 40, 255))],
        "lookup": [(circle(6, 6, 5), (200, 140, 50, 255)), (rect(1, 6, 11, 7), white),
                   (rect(6, 1, 7, 11), white), (ring(6, 6, 4, 5.2), (120, 70, 30, 255)),
                   (union(diamond(11, 11, 1.5), diamond(12, 12, 1.5), diamond(13, 13, 1.5)), (90, 90, 90, 255))],
        # Status-bar panes.
        "service-not-installed": [(circle(8, 8, 6.5), (160, 160, 160, 255)), (rect(4, 7, 12, 9), white)],
        "service-running": [(circle(8, 8, 6.5), (50, 180, 50, 255)),
                            (minus(diamond(7, 8, 4), rect(0, 0, 7, 16)), white)],
        "service-other": [(circle(8, 8, 6.5), (30, 30, 210, 255)), (rect(5, 5, 11, 11), white)],
        "location": [(rect(1, 3, 15, 13), (200, 140, 60, 255)), (rect(2, 5, 14, 12), white),
                     (rect(3, 7, 10, 8), dark), (rect(3, 9, 12, 10), dark)],
        "uploading-1": [(rect(7, 4, 9, 13), (60, 170, 60, 255)), (minus(diamond(8, 5, 4), rect(0, 6, 16, 16)), (60, 170, 60, 255))],
        "uploading-2": [(rect(7, 2, 9, 11), (60, 170, 60, 255)), (minus(diamond(8, 3, 4), rect(0, 4, 16, 16)), (60, 170, 60, 255)),
                        (rect(3, 13, 13, 15), dark)],
        "downloading-1": [(rect(7, 3, 9, 12), (200, 120, 30, 255)), (minus(diamond(8, 11, 4), rect(0, 0, 16, 11)), (200, 120, 30, 255))],
        "downloading-2": [(rect(7, 5, 9, 14), (200, 120, 30, 255)), (minus(diamond(8, 13, 4), rect(0, 0, 16, 13)), (200, 120, 30, 255)),
                          (rect(3, 1, 13, 3), dark)],
        "survey-done": [(circle(8, 8, 6.5), (60, 170, 60, 255)),
                        (union(rect(4, 8, 7, 10), rect(6, 5, 8, 11), rect(7, 4, 12, 6)), white)],
        "survey-unreachable": [(circle(8, 8, 6.5), (30, 120, 230, 255)), (rect(7, 4, 9, 9), white), (rect(7, 10, 9, 12), white)],
        "generating-1": [(rect(3, 2, 13, 14), (200, 200, 200, 255)), (rect(5, 4, 11, 5), dark), (rect(5, 7, 9, 8), dark)],
        "generating-2": [(rect(3, 2, 13, 14), (200, 200, 200, 255)), (rect(5, 4, 11, 5), dark), (rect(5, 7, 11, 8), dark),
                         (rect(5, 10, 9, 11), dark)],
        "progress-idle": [(ring(8, 8, 5, 6.5), (170, 170, 170, 255))],
        "evaluating-1": [(ring(8, 8, 4, 6.5), (170, 110, 40, 255)), (circle(8, 8, 1.5), (170, 110, 40, 255))],
        "evaluating-2": [(ring(8, 8, 4, 6.5), (170, 110, 40, 255)), (circle(8, 8, 2.5), (170, 110, 40, 255))],
        "evaluating-3": [(ring(8, 8, 4, 6.5), (170, 110, 40, 255)), (circle(8, 8, 3.5), (170, 110, 40, 255))],
        "console-link": [(ring(5, 8, 2, 3.5), (160, 90, 40, 255)), (ring(11, 8, 2, 3.5), (160, 90, 40, 255)),
                         (rect(5, 7, 11, 9), (160, 90, 40, 255))],
    }
    return table[name]


def ico(layers):
    pixels = [[(0, 0, 0, 0)] * SIZE for _ in range(SIZE)]
    for shape, colour in layers:
        for y in range(SIZE):
            for x in range(SIZE):
                if shape(x, y):
                    pixels[y][x] = colour
    xor = b"".join(bytes(pixels[y][x]) for y in reversed(range(SIZE)) for x in range(SIZE))
    mask_row = 4  # 16 bits padded to 32
    mask = b""
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            if pixels[y][x][3] == 0:
                bits |= 1 << (15 - x)
        mask += struct.pack(">H", bits) + b"\0" * (mask_row - 2)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22) + image


NAMES = ["status-none", "status-1", "signature-valid", "signature-invalid", "status-4", "file-missing",
         "status-6", "rating-safe", "rating-undetermined", "rating-suspicious", "rating-malicious",
         "rating-header", "status-12", "downloaded", "tab-services", "tab-providers", "tab-startup-files",
         "tab-all", "tab-drivers", "tab-explorer", "tab-internet", "tab-winlogon", "tab-general",
         "tab-scheduler", "page-autoruns", "page-events", "page-quarantine", "tool-save-snapshot",
         "tool-upload-snapshot", "tool-find", "tool-find-next", "tool-options", "tool-help", "tool-jump",
         "tool-quarantine", "tool-restore-default", "tool-undo-quarantine", "tool-delete",
         "service-not-installed", "service-running", "service-other", "location", "uploading-1",
         "uploading-2", "downloading-1", "downloading-2", "survey-done", "survey-unreachable",
         "generating-1", "generating-2", "progress-idle", "evaluating-1", "evaluating-2", "evaluating-3",
         "console-link", "process-file", "lookup"]

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name in NAMES:
        with open(os.path.join(here, name + ".ico"), "wb") as f:
            f.write(ico(layers_for(name)))
