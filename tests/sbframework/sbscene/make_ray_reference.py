"""Writes a random triangle soup, random rays, and what those rays hit, computed
independently in double precision with numpy, for the collision mesh's reference test.

Usage: make_ray_reference.py OUTDIR

Files (little-endian, no header):
  vertices.f32   n x 3 float32      indices.i32   m x 3 int32
  rays.f32       r x 6 float32 (origin, direction)
  expected.f64   r x 3 float64 (hit 0/1, nearest distance, hit count)
  clean.u8       r uint8: 1 when no triangle the ray passes lies within a margin of its
                 edges, its plane or the origin, so float and double must agree exactly
                 on hit and count
"""
import os
import sys

import numpy as np

MARGIN = 1e-4


def main(out):
    rng = np.random.default_rng(20261212)
    triangles = 2000
    centres = rng.uniform(-1.0, 1.0, (triangles, 1, 3))
    corners = centres + rng.uniform(-0.2, 0.2, (triangles, 3, 3))
    vertices = corners.reshape(-1, 3).astype(np.float32)
    indices = np.arange(triangles * 3, dtype=np.int32).reshape(-1, 3)

    rays = 500
    origins = rng.uniform(-2.0, 2.0, (rays, 3))
    targets = rng.uniform(-0.8, 0.8, (rays, 3))
    directions = (targets - origins) * rng.uniform(0.3, 2.0, (rays, 1))
    ray_data = np.hstack([origins, directions]).astype(np.float32)

    # The reference works on exactly the float32 values the engine sees, in float64.
    v = vertices.astype(np.float64).reshape(-1, 3, 3)
    a, b, c = v[:, 0], v[:, 1], v[:, 2]
    e1, e2 = b - a, c - a
    expected = np.zeros((rays, 3))
    clean = np.ones(rays, dtype=np.uint8)
    for i in range(rays):
        o = ray_data[i, :3].astype(np.float64)
        d = ray_data[i, 3:].astype(np.float64)
        p = np.cross(d, e2)
        det = np.einsum("ij,ij->i", e1, p)
        scale = np.linalg.norm(d) * np.linalg.norm(e1, axis=1) * np.linalg.norm(e2, axis=1)
        parallel = np.abs(det) <= MARGIN * scale
        with np.errstate(divide="ignore", invalid="ignore"):
            inv = 1.0 / det
            t = o - a
            u = np.einsum("ij,ij->i", t, p) * inv
            q = np.cross(t, e1)
            w = (q @ d) * inv
            dist = np.einsum("ij,ij->i", e2, q) * inv
        inside = (u >= 0) & (w >= 0) & (u + w <= 1)
        hit = ~parallel & inside & (dist >= 0)
        edge = np.minimum(np.minimum(np.abs(u), np.abs(w)), np.abs(1 - u - w)) < MARGIN
        near_origin = np.abs(dist) < MARGIN
        # Unclean: a triangle nearly parallel to the ray that the ray might pass through,
        # or one whose edge or plane the ray passes within the margin.
        doubtful = (parallel & (np.abs(det) > 0)) | (~parallel & ((edge & (dist >= -MARGIN)) | (inside & near_origin)))
        if np.any(doubtful):
            clean[i] = 0
        count = int(np.count_nonzero(hit))
        expected[i] = (1.0 if count else 0.0, float(dist[hit].min()) if count else 0.0, count)

    os.makedirs(out, exist_ok=True)
    vertices.tofile(os.path.join(out, "vertices.f32"))
    indices.tofile(os.path.join(out, "indices.i32"))
    ray_data.tofile(os.path.join(out, "rays.f32"))
    expected.astype("<f8").tofile(os.path.join(out, "expected.f64"))
    clean.tofile(os.path.join(out, "clean.u8"))


if __name__ == "__main__":
    main(sys.argv[1])
