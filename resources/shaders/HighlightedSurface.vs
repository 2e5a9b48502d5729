#version 330 core
// The highlight overlay of a surface mesh: u_mode 1 draws the mesh grown a little along its
// normals on screen (an outline around it), u_mode 0 draws it plainly (the caller puts that
// pass at the far plane so that the mesh itself covers the inside again).
in vec3 a_pos;
in vec4 a_normal;

uniform mat4 u_WVP;
uniform float u_mode;
uniform float u_instanced;

void main()
{
    vec4 position = u_WVP * vec4(a_pos, 1.0);
    vec4 tip = u_WVP * vec4(a_pos + 0.01 * normalize(a_normal.xyz + vec3(1e-6)), 1.0);
    vec2 screen = tip.xy / tip.w - position.xy / position.w;
    if (u_mode > 0.5 && length(screen) > 0.0)
        position.xy += normalize(screen) * 0.006 * position.w;
    gl_Position = position;
}
