#version 330 core
// Surface meshes: positions in the mesh's own space. u_WVP places them in the view,
// u_setMatrix carries them into the mesh set's coordinates, where the cut planes are tested,
// and u_normalView turns normals into view space for the lighting.
in vec3 a_pos;
in vec3 a_normal;

uniform mat4 u_WVP;
uniform mat4 u_setMatrix;
uniform mat4 u_normalView;

out vec3 v_setPos;
out vec3 v_normal;

void main()
{
    v_setPos = (u_setMatrix * vec4(a_pos, 1.0)).xyz;
    v_normal = mat3(u_normalView) * a_normal;
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
