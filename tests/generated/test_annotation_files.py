# A script moving a project's annotations out to files and back: each kind is seeded from a
# small file, exported, deleted, imported from the export and exported again (same count, same
# bytes but for HOC); the skeleton's adjacency files, annotations copied to another experiment,
# the count lists and filament graph of an HDF5 file written by h5py, and the mesh review table.
import json

import pytest

import pylumivox as p
from conftest import raised
from test_annotations import E, project  # noqa: F401 - the project fixture
from test_reader_classes import ims  # noqa: F401 - the HDF5 file fixture

CELL = "# a small cell\n1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 1 2\n4 3 2 -1 0 1 2\n"


def seed_skeleton(project, tmp_path):
    source = tmp_path / "cell.swc"
    source.write_text(CELL)
    return project.ImportSkeletonSWC(E, p.StringList([str(source)]))


def seeded_from(text, importer):
    def seed(project, tmp_path):
        source = tmp_path / "seed"
        source.write_text(text)
        return getattr(project, importer)(E, str(source))
    return seed


def with_paths(method):
    """The skeleton imports take a list of files."""
    return lambda project, e, path: getattr(project, method)(e, p.StringList([path]))


MEASUREMENTS = seeded_from("x1,y1,z1,...,xn,yn,zn\n1,2,3,4,6,3,4,6,15,\n", "ImportMeasurementCSV")
# Without the last line feed, which the CSV reader takes for a second, empty measurement.
ONE_MEASUREMENT = seeded_from("x1,y1,z1,...,xn,yn,zn\n1,2,3,4,6,3,4,6,15,", "ImportMeasurementCSV")
TRACES = seeded_from("series,frame,x,y,z\nRed,1,1.5,-2,3.25\nRed,2,2,2,2\nViolet,7,9,8,7\n", "ImportTraceCSV")
ONIONS = seeded_from("SERIES,COLOR,FRAME,X,Y,Z\n1,Violet,2,1.5,2,3\n2,Red,0,4,5,6\n", "ImportOnionSeriesCSV")

# kind: (seed, export, import, count, delete)
KINDS = {
    "measurement csv": (MEASUREMENTS, "ExportMeasurementCSV", "ImportMeasurementCSV", "GetNumberOfMeasurements",
                        "DeleteMeasurements"),
    "measurement json": (ONE_MEASUREMENT, "ExportMeasurementJSON", "ImportMeasurementJSON", "GetNumberOfMeasurements",
                         "DeleteMeasurements"),
    "trace csv": (TRACES, "ExportTraceCSV", "ImportTraceCSV", "GetNumberOfTraces", "DeleteTraces"),
    "trace json": (TRACES, "ExportTraceJSON", "ImportTraceJSON", "GetNumberOfTraces", "DeleteTraces"),
    "onion series csv": (ONIONS, "ExportOnionSeriesCSV", "ImportOnionSeriesCSV", "GetNumberOfOnionSeries",
                         "DeleteOnionSeries"),
    "skeleton hoc": (seed_skeleton, "ExportSkeletonHOC", with_paths("ImportSkeletonHOC"), "GetNumberOfSkeletonNodes",
                     "DeleteSkeletons"),
}


@pytest.mark.parametrize("kind", KINDS)
def test_annotation_file_round_trip(project, tmp_path, kind):
    seed, export, import_, count, delete = KINDS[kind]
    importer = import_ if callable(import_) else (lambda pr, e, path: getattr(pr, import_)(e, path))
    assert seed(project, tmp_path)
    before = getattr(project, count)(E)
    assert before > 0
    first, second = tmp_path / "first", tmp_path / "second"
    assert getattr(project, export)(E, str(first))
    getattr(project, delete)(E)
    assert getattr(project, count)(E) == 0
    assert importer(project, E, str(first))
    assert getattr(project, count)(E) == before
    assert getattr(project, export)(E, str(second))
    # A HOC file read back groups its sections anew; every other kind writes the same bytes.
    if kind != "skeleton hoc":
        assert second.read_bytes() == first.read_bytes()
    assert not getattr(project, export)("nope", str(tmp_path / "refused"))
    assert not (tmp_path / "refused").exists()


def test_adjacency_files_beside_the_path(project, tmp_path):
    assert seed_skeleton(project, tmp_path)
    assert project.ExportAdjacencyListCSV(E, str(tmp_path / "tree.swc.csv"))
    adjacency = (tmp_path / "tree.swc_adjacency.csv").read_text().splitlines()
    positions = (tmp_path / "tree.swc_positions.csv").read_text().splitlines()
    assert adjacency[0] == "Node ID, Adjacent Node IDs" and len(adjacency) == 5
    # One branch point touching the root and both leaves, each of which touches it alone.
    assert sorted(len(row.split(", ")) - 1 for row in adjacency[1:]) == [1, 1, 1, 3]
    assert positions[0] == "ID, X, Y, Z, Radius, Type" and len(positions) == 5


def test_annotations_copied_to_another_experiment(project, tmp_path):
    assert seed_skeleton(project, tmp_path)
    assert MEASUREMENTS(project, tmp_path)
    project.AddExperiment("copy")
    assert project.CopyAnnotations("swcVertices::", E, "copy")
    assert project.GetNumberOfSkeletonNodes("copy") == 4
    assert project.GetNumberOfMeasurements("copy") == 0


def test_count_lists_and_filament_graph_of_an_hdf5_file(project, ims):
    reader = p.HDF5Reader()
    reader.OpenFile(ims)
    # Two point sets (two points, one point); two filaments of three vertices each.
    assert project.ImportCountLists(reader.GetCounts())
    assert project.GetNumberOfCounts(E) == 3
    assert project.ImportSWCGraph(reader.GetSWCGraph())
    assert project.GetNumberOfSkeletonNodes(E) == 6


def test_mesh_review_round_trip(project, tmp_path):
    review = {"meshReview": [{"label": "cell 1", "grade": "Good", "reviewTime": "2026-01-02",
                              "pointMarkers": [{"color": 2, "x": 1.5, "y": 0, "z": 0}]},
                             {"label": "cell 2", "grade": "Bad", "reviewTime": "", "pointMarkers": None}],
              "note": "kept"}
    first, second = tmp_path / "review.json", tmp_path / "again.json"
    assert not project.ExportMeshReviewJSON(E, str(first))
    assert not first.exists()
    source = tmp_path / "source.json"
    source.write_text("// written by hand\n" + json.dumps(review))
    assert project.ImportMeshReviewJSON(E, str(source))
    assert project.ExportMeshReviewJSON(E, str(first))
    assert json.loads(first.read_text()) == review
    # A file without the table is taken and changes nothing; a broken or missing one is refused.
    (tmp_path / "other.json").write_text('{"other": 1}')
    (tmp_path / "broken.json").write_text('{"meshReview": [')
    assert project.ImportMeshReviewJSON(E, str(tmp_path / "other.json"))
    assert not project.ImportMeshReviewJSON(E, str(tmp_path / "broken.json"))
    assert not project.ImportMeshReviewJSON(E, str(tmp_path / "missing.json"))
    assert not project.ImportMeshReviewJSON("nope", str(source))
    assert project.ExportMeshReviewJSON(E, str(second))
    assert second.read_bytes() == first.read_bytes()


def csv_rows(path):
    lines = path.read_text().splitlines()
    assert lines[0] == "id,type,x,y,z,radius,parent_id"
    return [[float(v) for v in line.split(",")] for line in lines[1:]]


def test_skeleton_csv_one_file_per_tree(project, tmp_path):
    # The cell and a lone two-node tree beside it: two trees, two files.
    source = tmp_path / "two.swc"
    source.write_text(CELL + "5 2 9 9 9 1 -1\n6 2 10 9 9 1 5\n")
    assert project.ImportSkeletonSWC(E, p.StringList([str(source)]))
    assert project.ExportSkeletonCSV(E, str(tmp_path / "trees.csv"))
    trees = [csv_rows(tmp_path / "trees.csv"), csv_rows(tmp_path / "trees (1).csv")]
    assert sorted(len(rows) for rows in trees) == [2, 4]
    # Each tree has one root; every other node names a parent of its own tree.
    for rows in trees:
        ids = {row[0] for row in rows}
        assert [row[6] for row in rows].count(-1) == 1
        assert all(row[6] in ids for row in rows if row[6] != -1)
    assert not project.ExportSkeletonCSV("nope", str(tmp_path / "refused.csv"))


def test_skeleton_from_the_other_viewer_centred_and_flipped(project, tmp_path):
    source = tmp_path / "cell.swc"
    source.write_text(CELL)
    plain, flipped = tmp_path / "plain.csv", tmp_path / "flipped.csv"
    assert project.ImportSkeletonSWC(E, p.StringList([str(source)]))
    assert project.ExportSkeletonCSV(E, str(plain))
    project.DeleteSkeletons(E)
    assert project.ImportSkeletonSWCFromVaa3D(E, str(source), p.vec3(8, 8, 8))
    assert project.GetNumberOfSkeletonNodes(E) == 4
    assert project.ExportSkeletonCSV(E, str(flipped))
    a, b = sorted(csv_rows(plain)), sorted(csv_rows(flipped))
    # Differences between nodes: the same along x and z, opposite along y (its y axis runs
    # the other way).
    for axis, sign in ((2, 1), (3, -1), (4, 1)):
        assert [round(r[axis] - a[0][axis], 3) for r in a] == [round(sign * (r[axis] - b[0][axis]), 3) for r in b]
    assert not project.ImportSkeletonSWCFromVaa3D(E, str(tmp_path / "missing.swc"), p.vec3(8, 8, 8))
    assert raised(lambda: project.ImportSkeletonSWCFromVaa3D(E, str(source), None)) == (
        "ValueError", "invalid null reference in method 'Project_ImportSkeletonSWCFromVaa3D', argument 4 of type 'glm::vec3 const'")
