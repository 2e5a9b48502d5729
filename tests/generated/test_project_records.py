# The mesh, tag, label, structure and region records of a project from a script: the
# listings come back as maps and lists of the module, and a failed selection gives the
# failure values.
import pylumivox as p


def new_project(tmp_path):
    return p.CreateProject(p.path(str(tmp_path / "records")), "records")


def test_mesh_tag_label_and_structure_records(tmp_path):
    project = new_project(tmp_path)
    e = "default"
    # Without a mesh a rename creates nothing; colours and tags work on names alone.
    project.RenameMesh(e, "ghost", "other")
    assert dict(project.GetMeshNamesAndSizes(e)) == {}
    assert project.SetMeshColor(e, "m", 0x12345678)
    assert dict(project.GetMeshColors(e)) == {"m": -(0x100000000 - 0xFF345678)}
    table = [
        (lambda: project.CreateTag(e, "red"), True),
        (lambda: project.CreateTag(e, "red"), False),
        (lambda: project.AddTagToMesh(e, "green", "m"), False),
        (lambda: project.AddTagToMesh(e, "red", "m"), True),
        (lambda: project.DeleteTag(e, "red"), True),
        (lambda: project.RemoveTagFromMesh(e, "blue", "m"), False),
        (lambda: project.CreateLabel(e, "A"), True),
        (lambda: project.CreateLabel(e, "B"), True),
        (lambda: project.DeleteLabel(e, "B"), True),
        (lambda: project.SetPDB(e, "1abc", project.GetSWCTransform()), True),
        (lambda: project.DeletePDB(e, "none"), True),
    ]
    for index, (call, expected) in enumerate(table):
        assert call() is expected, index
    project.SetTagOpacity(e, "red", 0.5)
    assert list(project.GetTags(e)) == []
    assert list(project.GetMeshTags(e, "m")) == ["red"]
    assert list(project.GetLabels(e)) == ["A"]
    assert list(project.GetPDBs(e)) == ["1abc"]
    assert project.RandomizeMeshColors(e)
    project.DeleteAllMeshes(e)
    assert dict(project.GetMeshColors(e)) == {}
    project.Close()


def test_regions_and_an_unknown_experiment(tmp_path):
    project = new_project(tmp_path)
    assert not project.GetMaskRaster("default", p.ivec3(4, 4, 4), 3).Valid()
    corner = project.GetMinROIPoint("default", 3)
    assert (corner.x, corner.y, corner.z) == (0.0, 0.0, 0.0)
    # An experiment that does not exist: failure values, nothing written.
    assert dict(project.GetMeshNamesAndSizes("nope")) == {}
    assert not project.CreateTag("nope", "t")
    assert list(project.GetLabels("nope")) == []
    assert list(project.GetTags("default")) == []
    project.Close()
