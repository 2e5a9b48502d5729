#!/usr/bin/env python3
"""lumivox-host --open PROJECT --import-mesh FILE ... --snapshot: mesh files stored and shown.

The mesh tests' generator (meshfixtures.py) writes a box with a red and yellow checker
texture, sized here to sit inside the small synthetic volume the host's own job converts. The
box is imported into the project before the window opens it: the host prints one line for it
(stored, with its vertices and 12 triangles) and the snapshot, read with PIL, shows both of the texture's colours where the snapshot of the volume
alone shows neither. A run that also names a missing file, a file of another kind, an OBJ
whose face names a missing vertex, a STEP file whose placement refers to a point the file
does not hold (the CAD kernel reads through null on it), a binary glTF triangle list without
indices (stored, three triangles), a binary glTF triangle strip (refused: strips are not
read) and a binary glTF file that requires Draco compression (refused naming the extension)
prints one line per file, the six refused saying why nothing was stored, still shows
the box, and ends with status 1 (not killed by a signal). FBX files whose models place their
meshes, or whose cube carries blend-shape targets, are stored with assimp's triangles and the
warnings that say what was not applied; a text FBX 6.1 file and a big-endian binary one are
refused naming the version and the byte order. A binary glTF triangle that two nodes show, one
of them moving it, is stored once with the warnings that say so, and a square of sparse
positions is stored with assimp's two triangles; the two again as "mesh.glb" from two folders are
two meshes, the second stored as "mesh.glb (2)" with a line saying the project holds a "mesh.glb". The box with its checker as a Targa image,
named with a blank after a map_Kd option, shows both colours, and a box whose texture file is
missing is stored saying so. --import-mesh without a file is refused with status 2.

usage: host_mesh_import_test.py HOST WORKDIR MESHFIXTURES   (run under an X server)
"""

import os
import re
import subprocess
import sys

from PIL import Image

from hostfixtures import PICTURE_WINDOW, fail, run, synthetic_project

STORED = re.compile(r"mesh (\S+): stored as \"([^\"]+)\" \((\d+) vertices, (\d+) triangles\)")
NOTHING = re.compile(r"mesh (\S+): nothing stored: (.*)")

# A wireframe whose axis placement names an origin, #12, that the file does not define.
DANGLING_STEP = """ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('a placement whose origin is missing'),'2;1');
FILE_NAME('dangling','2026-01-01T00:00:00',(''),(''),'','','');
FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));
ENDSEC;
DATA;
#1 = APPLICATION_CONTEXT('mechanical design');
#2 = SHAPE_DEFINITION_REPRESENTATION(#3,#10);
#3 = PRODUCT_DEFINITION_SHAPE('','',#4);
#4 = PRODUCT_DEFINITION('design','',#5,#8);
#5 = PRODUCT_DEFINITION_FORMATION('','',#6);
#6 = PRODUCT('part','part','',(#7));
#7 = PRODUCT_CONTEXT('',#1,'mechanical');
#8 = PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');
#10 = GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('',(#11,#15),#20);
#11 = AXIS2_PLACEMENT_3D('',#12,#13,#14);
#13 = DIRECTION('',(0.,0.,1.));
#14 = DIRECTION('',(1.,0.,0.));
#15 = GEOMETRIC_CURVE_SET('',(#16));
#16 = CARTESIAN_POINT('',(1.,2.,3.));
#20 = ( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#24))
  GLOBAL_UNIT_ASSIGNED_CONTEXT((#21,#22,#23)) REPRESENTATION_CONTEXT('',''));
#21 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );
#22 = ( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) );
#23 = ( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() );
#24 = UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#21,'distance_accuracy_value','');
ENDSEC;
END-ISO-10303-21;
"""


def colour_counts(png):
    """Pixels of the checker's two colours as lit by the mesh program: the red squares (255, 40,
    40) and the yellow ones (255, 220, 0), told apart by hue so that shading does not matter."""
    red = yellow = 0
    for r, g, b in Image.open(png).convert("RGB").getdata():
        if r < 60 or b > 0.3 * r:
            continue
        if g < 0.3 * r:
            red += 1
        elif 0.7 * r < g < 0.95 * r:
            yellow += 1
    return red, yellow


def snapshot(host, work, project, name, *imports):
    png = os.path.join(work, name + ".png")
    arguments = ["--open", project, "--out", os.path.join(work, "open-" + name), "--frames", "5", "--no-hud",
                 "--snapshot", png]
    for file in imports:
        arguments += ["--import-mesh", file]
    result = run(host, "--window", PICTURE_WINDOW, *arguments)
    if not os.path.isfile(png):
        fail("no snapshot written for the %s run" % name, result)
    return result, png


def main():
    host, work, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
    project = synthetic_project(host, work)
    models = os.path.join(work, "models")
    subprocess.run(["/usr/bin/python3", fixtures, models], check=True)
    # The generator's box sized to the 96 x 96 x 48 volume (voxels of 1 unit, from its corner).
    sys.path.insert(0, os.path.dirname(fixtures))
    import meshfixtures
    from pathlib import Path
    meshfixtures.write_textured_box(Path(models), (20.0, 20.0, 8.0), (76.0, 76.0, 40.0))
    box = os.path.join(models, "textured_box.obj")

    result, volume_png = snapshot(host, work, project, "volume")
    if result.returncode != 0:
        fail("the volume run failed", result)
    volume_red, volume_yellow = colour_counts(volume_png)
    print("the volume alone: %d red, %d yellow pixels" % (volume_red, volume_yellow))

    result, box_png = snapshot(host, work, project, "box", box)
    stored = STORED.findall(result.stdout)
    if result.returncode != 0 or len(stored) != 1 or stored[0][0] != box or stored[0][1] != "textured_box.obj":
        fail("the box was not stored with one line", result)
    vertices, triangles = int(stored[0][2]), int(stored[0][3])
    print("stored: %d vertices, %d triangles" % (vertices, triangles))
    if triangles != 12 or vertices < 8:
        fail("the box was stored with %d vertices and %d triangles" % (vertices, triangles), result)
    red, yellow = colour_counts(box_png)
    print("with the box: %d red, %d yellow pixels" % (red, yellow))
    if red < 500 + 2 * volume_red or yellow < 500 + 2 * volume_yellow:
        fail("the box's texture colours do not show in the snapshot", result)

    # The box again with its checker as a Targa image named with a blank after map_Kd's option
    # ("-s 1 1 1 checker one.tga"), as the binary glTF import reads its images: both colours show;
    # beside it a box whose texture file is missing is stored saying that its layer is left out.
    targa = Path(models) / "targa"
    targa.mkdir()
    meshfixtures.write_textured_box(targa, (20.0, 20.0, 8.0), (76.0, 76.0, 40.0))
    Image.open(targa / "checker.png").save(targa / "checker one.tga")
    (targa / "checker.png").unlink()
    (targa / "textured_box.mtl").write_text("newmtl checker\nmap_Kd -s 1 1 1 checker one.tga\n")
    unfound = Path(models) / "unfound"
    unfound.mkdir()
    meshfixtures.write_textured_box(unfound, (0.0, 0.0, 0.0), (1.0, 1.0, 1.0))
    (unfound / "textured_box.mtl").write_text("newmtl checker\nmap_Kd nowhere.png\n")
    (unfound / "textured_box.obj").rename(unfound / "unfound_box.obj")
    tga_box, unfound_box = str(targa / "textured_box.obj"), str(unfound / "unfound_box.obj")
    result, tga_png = snapshot(host, work, project, "tga", unfound_box, tga_box)
    stored = {file: int(triangles) for file, _, _, triangles in STORED.findall(result.stdout)}
    if result.returncode != 0 or stored != {unfound_box: 12, tga_box: 12}:
        fail("the box with a Targa texture was not stored", result)
    if "Mesh unfound_box.obj: its texture image nowhere.png is not found; its layer is left out" not in result.stdout:
        fail("the missing texture file is not said", result)
    red, yellow = colour_counts(tga_png)
    print("with the Targa box: %d red, %d yellow pixels" % (red, yellow))
    if red < 500 + 2 * volume_red or yellow < 500 + 2 * volume_yellow:
        fail("the box's Targa texture colours do not show in the snapshot", result)

    # One line per file; the files that stored nothing say why and fail the run, after the
    # window showed what was stored. A glTF triangle list without indices is stored with its
    # three triangles; a triangle strip is refused, the warning saying strips are not read.
    missing = os.path.join(models, "missing.obj")
    other = os.path.join(models, "three.mtl")
    broken = os.path.join(models, "bad_index.obj")
    dangling = os.path.join(models, "dangling.step")
    unindexed = os.path.join(models, "unindexed.glb")
    strip = os.path.join(models, "strip.glb")
    draco = os.path.join(models, "draco_required.glb")
    with open(dangling, "w") as file:
        file.write(DANGLING_STEP)
    # Meshes and CAD parts of formats the import does not read: STL, and IGES and BREP, which the
    # CAD kernel knows but the import does not hand it.
    unread = []
    for name, text in (("part.stl", "solid part\nendsolid part\n"), ("part.igs", " " * 72 + "S      1\n"),
                       ("part.brep", "DBRep_DrawableShape\n\nCASCADE Topology V1, (c) Matra-Datavision\n")):
        unread.append(os.path.join(models, name))
        with open(unread[-1], "w") as file:
            file.write(text)
    result, mixed_png = snapshot(host, work, project, "mixed", box, missing, other, broken, dangling, unindexed, strip,
                                 draco, *unread)
    lines = [line for line in result.stdout.splitlines() if re.search(r"mesh \S+: (stored|nothing stored)", line)]
    print("\n".join(lines))
    why = dict(NOTHING.findall(result.stdout))
    stored = {file: int(triangles) for file, _, _, triangles in STORED.findall(result.stdout)}
    if result.returncode != 1 or len(lines) != 11 or sorted(stored) != sorted([box, unindexed]):
        fail("the mixed run did not print one line per file and end with status 1", result)
    told = "a format the import does not read (it reads .fbx, .glb, .obj, .stp, .step and .ng)"
    if any(why.get(path) != told for path in [other] + unread):
        fail("a file of a format the import does not read was not refused in those words", result)
    for path in [other] + unread:
        if "Mesh import: %s is not read: \"%s\" is a format the import does not read (it reads FBX .fbx" % (
                path, os.path.splitext(path)[1]) not in result.stdout:
            fail("the engine did not say that it does not read " + path, result)
    if ("no such file" not in why.get(missing, "") or
            "unreadable" not in why.get(broken, "") or "unreadable" not in why.get(dangling, "") or
            "unreadable" not in why.get(strip, "") or "unreadable" not in why.get(draco, "")):
        fail("a file that stored nothing does not say why", result)
    if stored[unindexed] != 3:
        fail("the triangle list without indices was stored with %d triangles" % stored[unindexed], result)
    if "strip.glb ; no triangle lists: triangle strips and fans are not read" not in result.stdout:
        fail("the triangle strip's refusal does not say that strips are not read", result)
    if ("draco_required.glb ; the file requires the glTF extension KHR_draco_mesh_compression, which this reader "
            "does not implement" not in result.stdout):
        fail("the file that requires Draco compression is not refused naming the extension", result)
    refusals = [line for line in result.stdout.splitlines() if "STEP file %s is not read" % dangling in line]
    if len(refusals) != 1 or "its reader failed on it" not in refusals[0]:
        fail("the damaged STEP file was not refused in one line naming it", result)
    red, yellow = colour_counts(mixed_png)
    if red < 500 + 2 * volume_red or yellow < 500 + 2 * volume_yellow:
        fail("the stored box does not show in the mixed run's snapshot", result)

    # FBX files as other software writes them: models that place their meshes (stored in their
    # own coordinates, the geometry two models show once: assimp's 14 triangles, a warning saying
    # the transforms are not applied), Maya's cube with blend-shape targets without normals (its
    # base mesh stored, the targets said to be unused), and files refused for their true reason:
    # a text file of version 6.1 and a big-endian binary file.
    placed = os.path.join(models, "placed.fbx")
    shaped = os.path.join(models, "blendshapes_7700.fbx")
    old = os.path.join(models, "cube_6100_text.fbx")
    swapped = os.path.join(models, "cube_7400_big_endian.fbx")
    # Binary glTF alike: a triangle moved by its node and shown by a second one (stored once,
    # assimp's one triangle, the warnings saying so), and a square of sparse positions without a
    # view (assimp's two triangles).
    placed_glb = os.path.join(models, "placed.glb")
    sparse = os.path.join(models, "sparse.glb")
    # Two files of one name from two folders: two meshes, the second named apart, saying so.
    same = []
    for folder, source in (("a", placed_glb), ("b", sparse)):
        os.makedirs(os.path.join(models, folder))
        same.append(os.path.join(models, folder, "mesh.glb"))
        with open(source, "rb") as read, open(same[-1], "wb") as written:
            written.write(read.read())
    result, _ = snapshot(host, work, project, "fbx", placed, shaped, old, swapped, placed_glb, sparse, *same)
    stored = {file: int(triangles) for file, _, _, triangles in STORED.findall(result.stdout)}
    if result.returncode != 1 or stored != {placed: 14, shaped: 12, placed_glb: 1, sparse: 2, same[0]: 1, same[1]: 2}:
        fail("the placed, blend-shape and sparse files were not stored with assimp's triangles", result)
    names = {file: name for file, name, _, _ in STORED.findall(result.stdout)}
    if (names[same[0]], names[same[1]]) != ("mesh.glb", "mesh.glb (2)") or (
            'stored as "mesh.glb (2)" (4 vertices, 2 triangles): the project holds a mesh "mesh.glb" already'
            not in result.stdout):
        fail("the second file of one name was not stored apart, saying so", result)
    for said in ("placed.fbx: the models' transforms (translation, rotation, scaling) are not applied to 2 of its 2 "
                 "meshes: each mesh is stored in its own coordinates (apply the transforms before export)",
                 "blendshapes_7700.fbx: the 2 blend-shape target(s) of 1 mesh(es) are not used",
                 "cube_6100_text.fbx is not read: Unsupported FBX file format version. Minimum supported version is "
                 "6.2; the file's is 6.1 (6100)",
                 "cube_7400_big_endian.fbx is not read: Unsupported FBX byte order: the file is big-endian binary FBX",
                 "placed.glb: the nodes' transforms (matrix, translation, rotation, scale) are not applied to 1 of its "
                 "1 meshes",
                 "placed.glb: 1 of its 1 meshes are shown by more than one node: each is stored once"):
        if said not in result.stdout:
            fail("the console does not say: " + said, result)

    result = run(host, "--window", PICTURE_WINDOW, "--open", project, "--import-mesh")
    if result.returncode != 2 or "--import-mesh needs a file" not in result.stderr:
        fail("--import-mesh without a file was not refused", result)
    print("the imported box shows with its texture")


if __name__ == "__main__":
    main()
