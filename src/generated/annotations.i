// A project's annotations, meshes and structures moved in and out by scripts: counting
// points, measurements, traces, skeletons and onion series to and from files, the stored cut
// planes, and the mesh transfers that run on the project's mesh thread while the script polls.
// Every operation runs on an open project (the closed-project check of the project class).

LV_PROJECT_OPEN_CHECK(ProjectIO::Project)

namespace SWCP { struct Graph; }

%extend ProjectIO::Project {
    bool CopyAnnotations(std::string const & prefix, std::string const & source, std::string const & target) { return $self->CopyAnnotations(prefix, source, target); }
    std::vector< glm::vec4 > GetCutplanes(std::string const & experiment) { return $self->GetCutplanes(experiment); }
    bool ExportCountJSON(std::string const & experiment, std::string const & path) { return $self->ExportCountJSON(experiment, path); }
    bool ExportCountCSV(std::string const & experiment, std::string const & path) { return $self->ExportCountCSV(experiment, path); }
    bool ImportCountJSON(std::string const & experiment, std::string const & path) { return $self->ImportCountJSON(experiment, path); }
    bool ImportCountCSV(std::string const & experiment, std::string const & path) { return $self->ImportCountCSV(experiment, path); }
    bool ImportCountCSVFromVaa3D(std::string const & experiment, std::string const & path, glm::vec3 const extent) { return $self->ImportCountCSVFromVaa3D(experiment, path, extent); }
    bool ImportCountLists(std::vector< std::vector< glm::vec3 > > const & lists) { return $self->ImportCountLists(lists); }
    bool ExportMeasurementJSON(std::string const & experiment, std::string const & path) { return $self->ExportMeasurementJSON(experiment, path); }
    bool ExportMeasurementCSV(std::string const & experiment, std::string const & path) { return $self->ExportMeasurementCSV(experiment, path); }
    bool ImportMeasurementJSON(std::string const & experiment, std::string const & path) { return $self->ImportMeasurementJSON(experiment, path); }
    bool ImportMeasurementCSV(std::string const & experiment, std::string const & path) { return $self->ImportMeasurementCSV(experiment, path); }
    bool ExportTraceJSON(std::string const & experiment, std::string const & path) { return $self->ExportTraceJSON(experiment, path); }
    bool ExportTraceCSV(std::string const & experiment, std::string const & path) { return $self->ExportTraceCSV(experiment, path); }
    bool ImportTraceJSON(std::string const & experiment, std::string const & path) { return $self->ImportTraceJSON(experiment, path); }
    bool ImportTraceCSV(std::string const & experiment, std::string const & path) { return $self->ImportTraceCSV(experiment, path); }
    bool ExportSkeletonSWC(std::string const & experiment, std::string const & path) { return $self->ExportSkeletonSWC(experiment, path); }
    bool ExportSkeletonHOC(std::string const & experiment, std::string const & path) { return $self->ExportSkeletonHOC(experiment, path); }
    bool ExportSkeletonCSV(std::string const & experiment, std::string const & path) { return $self->ExportSkeletonCSV(experiment, path); }
    bool ExportAdjacencyListCSV(std::string const & experiment, std::string const & path) { return $self->ExportAdjacencyListCSV(experiment, path); }
    bool ImportSkeletonSWC(std::string const & experiment, std::vector< std::string > const & paths) { return $self->ImportSkeletonSWC(experiment, paths); }
    bool ImportSkeletonSWCFromVaa3D(std::string const & experiment, std::string const & path, glm::vec3 const extent) { return $self->ImportSkeletonSWCFromVaa3D(experiment, path, extent); }
    bool ImportSkeletonHOC(std::string const & experiment, std::vector< std::string > const & paths) { return $self->ImportSkeletonHOC(experiment, paths); }
    bool ImportSWCGraph(SWCP::Graph & graph) { return $self->ImportSWCGraph(graph); }
    int GetNumberOfSkeletonNodes(std::string const & experiment) { return $self->GetNumberOfSkeletonNodes(experiment); }
    bool ExportOnionSeriesCSV(std::string const & experiment, std::string const & path) { return $self->ExportOnionSeriesCSV(experiment, path); }
    bool ImportOnionSeriesCSV(std::string const & experiment, std::string const & path) { return $self->ImportOnionSeriesCSV(experiment, path); }
    int GetNumberOfOnionSeries(std::string const & experiment) { return $self->GetNumberOfOnionSeries(experiment); }
    void DeleteOnionSeries(std::string const & experiment) { $self->DeleteOnionSeries(experiment); }

    // Mesh transfers: one at a time on the project's mesh thread; scripts poll the progress.
    bool ImportMeshOBJs(std::string const & experiment, std::string const & paths) { return $self->ImportMeshOBJs(experiment, paths); }
    bool ImportMeshOBJsSync(std::string const & experiment, std::vector< boost::filesystem::path > const & paths) {
        std::vector<std::string> texts;
        for (const auto& path : paths)
            texts.push_back(path.string());
        return $self->ImportMeshOBJsSync(experiment, texts);
    }
    bool ExportMeshOBJs(std::string const & experiment, std::string const & names, std::string const & paths) { return $self->ExportMeshOBJs(experiment, names, paths); }
    void CancelMeshIO() { $self->CancelMeshIO(); }
    float GetMeshIOPercentage() { return $self->GetMeshIOPercentage(); }
    std::string GetMeshIOName() { return $self->GetMeshIOName(); }
    std::pair< int, int > GetMeshIOItemizedProgress() { return $self->GetMeshIOItemizedProgress(); }
}

%clear ProjectIO::Project *self;
%clear ProjectIO::Project const *self;
