#version 330 core
// Surface meshes: positions in the mesh's own space. u_WVP places them in the view, u_W in
// the scene (for the lighting), u_setMatrix carries them into the mesh set's coordinates,
// where the cut planes are tested. Normals arrive as signed bytes (unit normal x 127, not
// normalised); a textured mesh without vertex colours brings its material layer as the
// normal's fourth byte. Colours are bytes 0 to 255.
in vec3 a_pos;
in vec4 a_normal;
in vec3 a_color;
in vec2 a_uv;

uniform mat4 u_WVP;
uniform mat4 u_W;
uniform mat4 u_setMatrix;
uniform float u_hasColor;
uniform float u_hasTexture;

out vec3 v_setPos;
out vec3 v_worldPos;
out vec3 v_normal;
out vec3 v_vertexColor;
out vec3 v_uvLayer;

void main()
{
    v_setPos = (u_setMatrix * vec4(a_pos, 1.0)).xyz;
    v_worldPos = (u_W * vec4(a_pos, 1.0)).xyz;
    v_normal = mat3(u_W) * a_normal.xyz;
    v_vertexColor = u_hasColor > 0.5 ? a_color / 255.0 : vec3(1.0);
    // The slot byte is unsigned: the attribute reads it signed.
    float layer = (u_hasTexture > 0.5 && u_hasColor < 0.5) ? mod(a_normal.w + 256.0, 256.0) : 0.0;
    v_uvLayer = vec3(a_uv, layer);
    gl_Position = u_WVP * vec4(a_pos, 1.0);
}
