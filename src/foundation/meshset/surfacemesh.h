#pragma once
// SurfaceMesh is one surface mesh of a project: a name, a triangle list over its vertices (in
// the mesh's own coordinates, physical units of the volume), the vertex normals, a colour, the
// bounding box of the vertices and the mesh's own transformation. A mesh read from the store
// index before its geometry has arrived carries its stored sizes and box and no vertices.
//
// Thread safety: a plain value; a mesh handed to a MeshSet is read on the engine thread only.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

class SurfaceMesh
{
public:
    explicit SurfaceMesh(std::string name) : m_name(std::move(name)) {}

    std::string GetName() const { return m_name; }

    // Geometry: positions and unit normals, one each per vertex, three indices per triangle.
    std::vector<glm::vec3> vertices;
    std::vector<glm::vec3> normals;
    std::vector<uint32_t> indices;
    // The box of the vertices, or the stored box of a mesh whose geometry is not loaded.
    glm::vec3 boundsMin = glm::vec3(0.0f);
    glm::vec3 boundsMax = glm::vec3(0.0f);
    // Red, green, blue on a 0 to 255 scale.
    glm::vec3 color = glm::vec3(220.0f);
    // The stored vertex and triangle counts (the geometry's own counts once it is loaded).
    int32_t vertexCount = 0;
    int32_t triangleCount = 0;
    // The mesh's own transformation, applied between the set's alignment and transformation.
    glm::mat4 transform = glm::mat4(1.0f);

    // Sets the box and the counts from the geometry.
    void UpdateBounds();

private:
    std::string m_name;
};
